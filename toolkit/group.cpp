// OpcGroup: a group's settings, its items, and its multi-item requests.
#include <new>

#include "toolkit/connections.h"

namespace toolkit {

// Both allocations end as ToolkitError::outOfMemory, so callers have one exception type to catch.
// The connections list owns the GroupConnection; the atomic connection field only holds its raw
// pointer.
OpcGroup::OpcGroup(OpcServer* parent) : fields_(new (std::nothrow) Fields) {
    if (!fields_) throw ToolkitError::outOfMemory();
    fields_->parent = parent;
    try {
        fields_->connections.push_back(std::make_shared<GroupConnection>(this));
    } catch (...) {
        throw ToolkitError::outOfMemory();
    }
    fields_->connection.store(fields_->connections.back().get());
}

OpcGroup::~OpcGroup() {
    // A connected group is held by its server's connection, so what is left
    // here is disconnected (or abandoned, and kept alive by its worker).
    fields_->connection.store(nullptr);
    // Comes after the null store, so the raw pointer never refers to a destroyed connection.
    fields_->connections.clear();
    for (OpcItem* item : fields_->items.takeAll()) {
        // An item that others still reference outlives the group, so its back pointer is cleared
        // before the release.
        fieldsOf(*item).parent = nullptr;
        item->release();
    }
}

// Refuses null, empty and a sibling's name, leaving the old name in place. Without a parent no
// siblings are checked.
bool OpcGroup::setName(const char* name) {
    if (!name || !*name) return false;
    if (fields_->parent) {
        ChildList<OpcGroup>::Walk walk(fields_->parent->groupList());
        for (OpcGroup* other : walk) {
            if (other != this && fieldsOf(*other).name == name) return false;
        }
    }
    fields_->name.assign(name);
    return true;
}

const char* OpcGroup::getGroupName() const { return fields_->name.c_str(); }

// AddGroup asks the server for this rate, while cyclic reads treat anything below 10 as 10: a rate
// of 3 polls every 10 ms.
void OpcGroup::setUpdateRate(DWORD ms) { fields_->updateRate = ms; }

DWORD OpcGroup::getUpdateRate() const { return fields_->updateRate; }

void OpcGroup::setTimeBias(LONG minutes) {
    fields_->timeBias = minutes;
    // The flag tells a bias of 0 from none: without it connect passes AddGroup a null pointer.
    fields_->hasTimeBias = true;
}

bool OpcGroup::setDeadband(float percent) {
    if (!(percent >= 0.0f && percent <= 100.0f)) {  // NaN too
        // A refused value also discards the earlier one: after 5 and then 150, no deadband is set.
        fields_->hasDeadband = false;
        fields_->deadband = 0.0f;
        return false;
    }
    fields_->deadband = percent;
    fields_->hasDeadband = true;
    return true;
}

void OpcGroup::setLocaleId(LCID locale) {
    fields_->locale = locale;
    fields_->hasLocale = true;
}

void OpcGroup::setKeepAlive(DWORD ms) {
    fields_->keepAlive = ms;
    fields_->hasKeepAlive = true;
}

void OpcGroup::setFlags(DWORD flags) { fields_->flags = flags; }

DWORD OpcGroup::flags() const { return fields_->flags; }

// connect adds a private group for 1, looks up a public one for 2, and fails with E_INVALIDARG for
// other kinds.
void OpcGroup::setGroupKind(BYTE kind) { fields_->groupKind = kind; }

BYTE OpcGroup::groupKind() const { return fields_->groupKind; }

// 1 subscribes to data changes and 2 reads cyclically at the update rate.
void OpcGroup::setRetrievalMode(BYTE mode) { fields_->retrievalMode = mode; }

BYTE OpcGroup::retrievalMode() const { return fields_->retrievalMode; }

ChildList<OpcItem>& OpcGroup::itemList() { return fields_->items; }

const ChildList<OpcItem>& OpcGroup::itemList() const { return fields_->items; }

OpcItem* OpcGroup::addItem(const char* itemId, VARTYPE requestedType, const char* accessPath) {
    OpcRoot* root = fields_->parent ? fields_->parent->getParent() : nullptr;
    ObjectCreator* creator = root ? root->getCreator() : nullptr;
    if (root) root->release();
    OpcItem* item = nullptr;
    try {
        if (creator) {
            item = creator->createItem(this);
        } else {
            item = new (std::nothrow) OpcItem(this);
            if (!item) throw ToolkitError::outOfMemory();
        }
    } catch (...) {
        // The creator's reference is given back on this path too, before the exception goes on.
        if (creator) creator->release();
        throw;
    }
    if (creator) creator->release();
    fieldsOf(*item).parent = this;
    item->setItemId(itemId);
    item->setRequestedType(requestedType);
    item->setAccessPath(accessPath);
    try {
        // Until append succeeds the new item belongs to this method, hence the release on failure.
        // The caller gets the pointer without an extra addRef.
        fields_->items.append(item);
    } catch (...) {
        item->release();
        throw;
    }
    return item;
}

// Adds a reference that the caller must release; null when the group has no server.
OpcServer* OpcGroup::getParent() const {
    OpcServer* parent = fields_->parent;
    if (parent) parent->addRef();
    return parent;
}

HRESULT OpcGroup::readItems(ObjectList& items, DWORD maxAge) {
    try {
        return transferItems(*this, items, maxAge, false, nullptr);
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpcGroup::writeItems(ObjectList& items) {
    try {
        return transferItems(*this, items, 0, true, nullptr);
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT transferItems(OpcGroup& group, ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult) {
    if (items.empty()) return S_OK;
    for (size_t i = 0; i < items.size(); ++i) {
        // Checked for the whole list before anything is transferred, so one foreign item refuses
        // the entire request.
        if (fieldsOf(*items[i]).parent != &group) return E_INVALIDARG;
    }
    auto& fields = fieldsOf(group);
    if (!fields.parent) return E_FAIL;
    return connectionOf(group).transfer(items, maxAge, write, itemResult);
}

}  // namespace toolkit
