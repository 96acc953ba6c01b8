// OpcItem: an item's identity and its one-item reads and writes.
#include <new>

#include "toolkit/connections.h"

namespace toolkit {

// The nothrow allocation yields null on failure, so callers see a ToolkitError rather than
// std::bad_alloc. The parent is stored here without an addRef; getParent adds one for its caller.
OpcItem::OpcItem(OpcGroup* parent) : fields_(new (std::nothrow) Fields) {
    if (!fields_) throw ToolkitError::outOfMemory();
    fields_->parent = parent;
}

OpcItem::~OpcItem() = default;

void OpcItem::setItemId(const char* itemId) { fields_->itemId.assign(itemId ? itemId : ""); }

void OpcItem::setAccessPath(const char* accessPath) { fields_->accessPath.assign(accessPath ? accessPath : ""); }

void OpcItem::setRequestedType(VARTYPE type) { fields_->requestedType = type; }

// Both limits are accepted; 100.5 returns false and leaves the earlier deadband and its flag as
// they were.
bool OpcItem::setItemDeadband(float percent) {
    if (!(percent >= 0.0f && percent <= 100.0f)) return false;  // NaN too
    fields_->deadband = percent;
    fields_->hasDeadband = true;
    return true;
}

const char* OpcItem::getItemId() const { return fields_->itemId.c_str(); }

const char* OpcItem::getAccessPath() const { return fields_->accessPath.c_str(); }

VARTYPE OpcItem::getRequestedType() const { return fields_->requestedType; }

VARTYPE OpcItem::getCanonicalDataType() const { return fields_->canonicalType; }

DWORD OpcItem::getAccessRights() const { return fields_->accessRights; }

// The caller owns the added reference and must release it; an item without a parent gives null.
OpcGroup* OpcItem::getParent() const {
    OpcGroup* parent = fields_->parent;
    if (parent) parent->addRef();
    return parent;
}

namespace {

// One entry of this item through its group; S_FALSE (some item failed)
// replaced by the item's own result.
template <class AddEntry>
HRESULT transferOne(OpcGroup* parent, DWORD maxAge, bool write, AddEntry addEntry) {
    if (!parent) return E_FAIL;
    try {
        ObjectList list;
        // The list takes its own reference to the item and drops it when the try block ends, so
        // the item stays alive throughout the transfer.
        addEntry(list);
        HRESULT own = S_OK;
        const HRESULT hr = transferItems(*parent, list, maxAge, write, &own);
        // If the group answers S_FALSE and own holds E_FAIL, E_FAIL is returned; with any other
        // group result, own is ignored.
        return hr == S_FALSE ? own : hr;
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

HRESULT OpcItem::readItem(DWORD maxAge) {
    return transferOne(fields_->parent, maxAge, false, [this](ObjectList& list) { list.add(this); });
}

HRESULT OpcItem::writeItem() {
    return transferOne(fields_->parent, 0, true, [this](ObjectList& list) { list.add(this); });
}

HRESULT OpcItem::writeItem(const VARIANT& value) {
    // Capturing by reference is enough: the lambda runs before transferOne returns, and add makes
    // its own copy of the value.
    return transferOne(fields_->parent, 0, true, [this, &value](ObjectList& list) { list.add(this, value); });
}

}  // namespace toolkit
