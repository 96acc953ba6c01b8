// Reference counting, the object factory, object lists and property records.
#include <new>

#include "toolkit/teardown.h"

namespace toolkit {

// The count starts at 1: that reference belongs to whoever created the object, who gives it back
// with release instead of delete.
OpcObject::OpcObject() : refs_(1), state_(kStateDisconnected), targetState_(kStateDisconnected) { countObject(1); }

OpcObject::~OpcObject() { countObject(-1); }

long OpcObject::addRef() { return refs_.fetch_add(1) + 1; }

long OpcObject::release() {
    // fetch_sub returns the count before the decrement: from 2 it leaves 1, from 1 it leaves 0 and
    // deletes. The local copy is returned because the members are gone after the delete.
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

ObjectCreator::ObjectCreator() = default;
ObjectCreator::~ObjectCreator() = default;

OpcServer* ObjectCreator::createServer(OpcRoot* root) {
    OpcServer* server = new (std::nothrow) OpcServer(root);
    if (!server) throw ToolkitError::outOfMemory();
    return server;
}

OpcGroup* ObjectCreator::createGroup(OpcServer* server) {
    OpcGroup* group = new (std::nothrow) OpcGroup(server);
    if (!group) throw ToolkitError::outOfMemory();
    return group;
}

OpcItem* ObjectCreator::createItem(OpcGroup* group) {
    // Null covers only the item's own allocation; the constructor throws the same ToolkitError
    // when its fields cannot be allocated.
    OpcItem* item = new (std::nothrow) OpcItem(group);
    if (!item) throw ToolkitError::outOfMemory();
    return item;
}

ObjectList::~ObjectList() { clear(); }

void ObjectList::clear() {
    for (Entry& entry : entries_) {
        if (entry.hasValue) VariantClear(&entry.value);
        // This may be the last reference and delete the item, so the entry must not be used
        // afterwards.
        entry.item->release();
    }
    entries_.clear();
}

void ObjectList::add(OpcItem* item) {
    if (!item) return;
    Entry entry{item, {}, false};
    VariantInit(&entry.value);
    try {
        entries_.push_back(entry);
    } catch (...) {
        throw ToolkitError::outOfMemory();
    }
    // Counted only once the entry is stored: a failed push_back then has no reference to undo.
    item->addRef();
}

// References and values move with their entries, so no counts change.
void ObjectList::swap(ObjectList& other) { entries_.swap(other.entries_); }

void ObjectList::add(OpcItem* item, const VARIANT& value) {
    if (!item) return;
    Entry entry{item, {}, true};
    VariantInit(&entry.value);
    // A deep copy, so the caller may change or clear its own value as soon as add returns.
    if (FAILED(VariantCopy(&entry.value, const_cast<VARIANT*>(&value)))) throw ToolkitError::outOfMemory();
    try {
        entries_.push_back(entry);
    } catch (...) {
        // The list did not take the entry, and an Entry is not cleared automatically, so the copy
        // has to be freed here.
        VariantClear(&entry.value);
        throw ToolkitError::outOfMemory();
    }
    item->addRef();
}

ItemProperty::ItemProperty() { VariantInit(&value); }

ItemProperty::~ItemProperty() { VariantClear(&value); }

ItemProperty::ItemProperty(const ItemProperty& other)
    : id(other.id), dataType(other.dataType), description(other.description), error(other.error) {
    // VariantCopy clears its target first, so the new record's value must be initialised before
    // the copy.
    VariantInit(&value);
    if (FAILED(VariantCopy(&value, const_cast<VARIANT*>(&other.value)))) throw ToolkitError::outOfMemory();
}

ItemProperty& ItemProperty::operator=(const ItemProperty& other) {
    if (this == &other) return *this;
    id = other.id;
    dataType = other.dataType;
    description = other.description;
    error = other.error;
    // No VariantClear is needed beforehand: VariantCopy frees the old value itself.
    if (FAILED(VariantCopy(&value, const_cast<VARIANT*>(&other.value)))) throw ToolkitError::outOfMemory();
    return *this;
}

}  // namespace toolkit
