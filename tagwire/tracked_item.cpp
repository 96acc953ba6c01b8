// TrackedItem's setters: change test, then queueLock around the push and the
// store, so that OPCreadQueue, which reads the item under the same lock,
// always sees one consistent state. A whole update (updateCache) holds
// queueLock from its first setter to its last.
#include "tagwire/tracked_item.h"

#include <new>

#include "tagwire/change_queue.h"
#include "toolkit/values.h"

TrackedItem::TrackedItem(toolkit::OpcGroup* parent, ChangeQueue* queue, const std::atomic<int>* filterMode)
    : toolkit::OpcItem(parent), queue_(queue), filterMode_(filterMode) {}

TrackedItem::~TrackedItem() = default;

bool TrackedItem::resultPasses(HRESULT incoming, HRESULT stored, int mode) const {
    switch (mode) {
    case 1: return incoming != S_OK;       // only results other than 0
    case 2: return incoming != stored;     // only changes
    case 3: return true;                   // stored, never queued
    default: return false;                 // neither stored nor queued
    }
}

template <class Store>
void TrackedItem::storeResult(HRESULT result, HRESULT stored, Store store) {
    const int mode = filterMode_->load(std::memory_order_relaxed);
    if (!resultPasses(result, stored, mode)) return;
    if (mode == 3) {
        store(result);  // a single 32-bit store, no entry
        return;
    }
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->push(this);
    store(result);
}

void TrackedItem::beginUpdate() { queue_->queueLock().lock(INFINITE); }

void TrackedItem::endUpdate() { queue_->queueLock().unlock(); }

int TrackedItem::setReadResult(HRESULT result) {
    storeResult(result, getReadResult(), [this](HRESULT r) { storeReadResult(r); });
    return 1;
}

int TrackedItem::setWriteResult(HRESULT result) {
    storeResult(result, getWriteResult(), [this](HRESULT r) { storeWriteResult(r); });
    return 1;
}

int TrackedItem::setQuality(WORD quality) {
    if (quality == getQuality()) return 1;
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->push(this);
    storeQuality(quality);
    return 1;
}

int TrackedItem::setTimeStamp(const FILETIME* timestamp) {
    if (timestamp == nullptr) return 1;
    const FILETIME stored = getTimeStamp();
    if (CompareFileTime(&stored, timestamp) == 0) return 1;
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->push(this);
    storeTimeStamp(timestamp);
    return 1;
}

int TrackedItem::setValue(const VARIANT* value) {
    if (value == nullptr) return 1;
    // A string or array value lives on the heap, and another delivery thread
    // (a synchronous read beside a data-change callback) may be replacing it:
    // the comparison holds objectLock, and lets it go before queueLock is
    // taken, so the lock order stays queueLock before objectLock.
    {
        toolkit::LockGuard cacheGuard(objectLock());
        if (toolkit::variantEquals(&cachedValue(), value)) return 1;
    }
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->push(this);
    storeValue(value);  // takes objectLock inside queueLock
    return 1;
}

TrackedItemCreator::TrackedItemCreator(ChangeQueue* queue, const std::atomic<int>* filterMode)
    : queue_(queue), filterMode_(filterMode) {}

TrackedItemCreator::~TrackedItemCreator() = default;

toolkit::OpcItem* TrackedItemCreator::createItem(toolkit::OpcGroup* group) {
    TrackedItem* item = new (std::nothrow) TrackedItem(group, queue_, filterMode_);
    if (item == nullptr) throw toolkit::ToolkitError::outOfMemory();
    return item;
}
