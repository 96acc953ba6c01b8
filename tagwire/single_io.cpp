// OPCreadValue and OPCwriteValue: one item, named by its path, read or written
// through its group. Their outcomes reach the host through the change queue.
#include <windows.h>
#include <oleauto.h>

#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
#include "tagwire/write_value.h"
#include "toolkit/toolkit.h"

namespace {

// The item's group request counts as accepted on S_OK and S_FALSE.
int accepted(HRESULT result) { return (result == S_OK || result == S_FALSE) ? 1 : 0; }

// Holds one reference for the length of a call.
class ItemReference {
public:
    explicit ItemReference(toolkit::OpcItem* item) : item_(item) {}
    ~ItemReference() {
        if (item_) item_->release();
    }
    ItemReference(const ItemReference&) = delete;
    ItemReference& operator=(const ItemReference&) = delete;
    toolkit::OpcItem* get() const { return item_; }

private:
    toolkit::OpcItem* item_;
};

}  // namespace

extern "C" int __stdcall OPCreadValue(const char* itemPath, int fromCache) {
    try {
        ItemReference item(findItemByPath(itemPath));
        if (!item.get()) return 0;
        const DWORD maxAge = (fromCache & 0xFF) ? toolkit::kMaxAgeCache : toolkit::kMaxAgeDevice;
        return accepted(item.get()->readItem(maxAge));
    } catch (...) {
        return 0;
    }
}

extern "C" int __stdcall OPCwriteValue(const char* itemPath, const char* writeText) {
    try {
        ItemReference item(findItemByPath(itemPath));
        if (!item.get()) return 0;
        tagwire::ScopedVariant value;
        if (FAILED(tagwire::setWriteValueFromText(item.get(), writeText, value.get()))) return 0;
        return accepted(item.get()->writeItem());
    } catch (...) {
        return 0;
    }
}
