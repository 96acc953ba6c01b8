// OPCreadValue and OPCwriteValue: one item, named by its path, read or written
// through its group. Their outcomes reach the host through the change queue.
#include <windows.h>
#include <oleauto.h>

#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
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

// Clears the VARIANT however the call ends.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&value_); }
    ~ScopedVariant() { toolkit::variantClear(&value_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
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
        ScopedVariant value;
        toolkit::variantFromText(value.get(), writeText);
        ItemReference item(findItemByPath(itemPath));
        if (!item.get()) return 0;
        // A text that does not convert is written as text: the server decides.
        const VARTYPE canonical = item.get()->getCanonicalDataType();
        if (canonical != VT_EMPTY) toolkit::changeDataType(value.get(), canonical, LOCALE_SYSTEM_DEFAULT);
        if (FAILED(item.get()->setWriteValue(value.get()))) return 0;
        return accepted(item.get()->writeItem());
    } catch (...) {
        return 0;
    }
}
