// OpcItem: an item's identity and its one-item reads and writes.
#include "toolkit/connections.h"

namespace toolkit {

OpcItem::OpcItem(OpcGroup* parent) : parent_(parent) {}

OpcItem::~OpcItem() = default;

void OpcItem::setItemId(const char* itemId) { itemId_.assign(itemId ? itemId : ""); }

void OpcItem::setAccessPath(const char* accessPath) { accessPath_.assign(accessPath ? accessPath : ""); }

void OpcItem::setRequestedType(VARTYPE type) { requestedType_ = type; }

bool OpcItem::setItemDeadband(float percent) {
    if (!(percent >= 0.0f && percent <= 100.0f)) return false;  // NaN too
    deadband_ = percent;
    hasDeadband_ = true;
    return true;
}

OpcGroup* OpcItem::getParent() const {
    if (parent_) parent_->addRef();
    return parent_;
}

HRESULT OpcItem::readItem(DWORD maxAge) {
    if (!parent_) return E_FAIL;
    try {
        ObjectList list;
        list.add(this);
        HRESULT own = S_OK;
        const HRESULT hr = parent_->transfer(list, maxAge, false, &own);
        return hr == S_FALSE ? own : hr;
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpcItem::writeItem() {
    if (!parent_) return E_FAIL;
    try {
        ObjectList list;
        list.add(this);
        HRESULT own = S_OK;
        const HRESULT hr = parent_->transfer(list, 0, true, &own);
        return hr == S_FALSE ? own : hr;
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace toolkit
