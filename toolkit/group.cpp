// OpcGroup: a group's settings, its items, and its multi-item requests.
#include <new>

#include "toolkit/connections.h"

namespace toolkit {

OpcGroup::OpcGroup(OpcServer* parent) : parent_(parent) {
    connection_ = new (std::nothrow) GroupConnection(this);
    if (!connection_) throw ToolkitError::outOfMemory();
}

OpcGroup::~OpcGroup() {
    for (OpcItem* item : items_.takeAll()) {
        item->parent_ = nullptr;
        item->release();
    }
    delete connection_;
}

bool OpcGroup::setName(const char* name) {
    if (!name || !*name) return false;
    if (parent_) {
        ChildList<OpcGroup>::Walk walk(parent_->groupList());
        for (OpcGroup* other : walk) {
            if (other != this && other->name_ == name) return false;
        }
    }
    name_.assign(name);
    return true;
}

bool OpcGroup::setDeadband(float percent) {
    if (!(percent >= 0.0f && percent <= 100.0f)) {  // NaN too
        hasDeadband_ = false;
        deadband_ = 0.0f;
        return false;
    }
    deadband_ = percent;
    hasDeadband_ = true;
    return true;
}

OpcItem* OpcGroup::addItem(const char* itemId, VARTYPE requestedType, const char* accessPath) {
    OpcRoot* root = parent_ ? parent_->getParent() : nullptr;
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
        if (creator) creator->release();
        throw;
    }
    if (creator) creator->release();
    item->parent_ = this;
    item->setItemId(itemId);
    item->setRequestedType(requestedType);
    item->setAccessPath(accessPath);
    try {
        items_.append(item);
    } catch (...) {
        item->release();
        throw;
    }
    return item;
}

OpcServer* OpcGroup::getParent() const {
    if (parent_) parent_->addRef();
    return parent_;
}

HRESULT OpcGroup::readItems(ObjectList& items, DWORD maxAge) {
    try {
        return transfer(items, maxAge, false, nullptr);
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpcGroup::writeItems(ObjectList& items) {
    try {
        return transfer(items, 0, true, nullptr);
    } catch (const ToolkitError&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OpcGroup::transfer(ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult) {
    if (items.empty()) return S_OK;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->parent_ != this) return E_INVALIDARG;
    }
    if (!parent_) return E_FAIL;
    return connection_->transfer(items, maxAge, write, itemResult);
}

}  // namespace toolkit
