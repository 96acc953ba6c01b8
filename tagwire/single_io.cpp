// OPCreadValue and OPCwriteValue: one item, named by its path, read or written
// through its group. Their outcomes reach the host through the change queue.
#include <windows.h>
#include <oleauto.h>

#include "toolkit/held.h"
#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
#include "tagwire/tree_gate.h"
#include "tagwire/write_value.h"
#include "toolkit/toolkit.h"

namespace {

// The request counts as accepted on every success code: S_OK, S_FALSE, and
// the item's own success codes (OPC_S_CLAMP: written, but clamped).
int accepted(HRESULT result) { return SUCCEEDED(result) ? 1 : 0; }

}  // namespace

extern "C" int __stdcall OPCreadValue(const char* itemPath, int fromCache) {
    const TreeUse use;
    try {
        toolkit::Held<toolkit::OpcItem> item(findItemByPath(itemPath));
        if (!item.get()) return 0;
        const DWORD maxAge = (fromCache & 0xFF) ? toolkit::kMaxAgeCache : toolkit::kMaxAgeDevice;
        return accepted(item.get()->readItem(maxAge));
    } catch (...) {
        return 0;
    }
}

extern "C" int __stdcall OPCwriteValue(const char* itemPath, const char* writeText) {
    const TreeUse use;
    try {
        toolkit::Held<toolkit::OpcItem> item(findItemByPath(itemPath));
        if (!item.get()) return 0;
        tagwire::ScopedVariant value;
        if (tagwire::setWriteValueFromText(item.get(), writeText, value.get()) != tagwire::WritePreparation::ready)
            return 0;
        // The request carries the value: a write of the same item on another
        // thread cannot replace it before it is sent.
        return accepted(item.get()->writeItem(*value.get()));
    } catch (...) {
        return 0;
    }
}
