// TrackedItem's setters: change test, then queueLock around the push and the
// store, so that OPCreadQueue, which copies the item's state under the same
// lock, always sees one consistent state. A whole update (updateCache) is one
// pass that holds queueLock from its push to its last store.
#include "tagwire/tracked_item.h"

#include <new>

#include "tagwire/change_queue.h"
#include "tagwire/paths.h"
#include "toolkit/values.h"

TrackedItem::TrackedItem(toolkit::OpcGroup* parent, ChangeQueue* queue, const std::atomic<int>* filterMode)
    : toolkit::OpcItem(parent), queue_(queue), filterMode_(filterMode) {}

TrackedItem::~TrackedItem() = default;

void TrackedItem::clearQueued() {
    unsigned char inRing = kInRing;
    place_.compare_exchange_strong(inRing, kNoEntry, std::memory_order_acq_rel);
}

void TrackedItem::noteStore() {
    unsigned char taken = kTaken;
    place_.compare_exchange_strong(taken, kTakenChanged, std::memory_order_acq_rel);
}

bool TrackedItem::handOver() {
    unsigned char taken = kTaken;
    return place_.compare_exchange_strong(taken, kNoEntry, std::memory_order_acq_rel);
}

bool TrackedItem::copyState(EntryState& entry) const {
    const VARIANT& value = cachedValue();
    if (toolkit::variantIsFlat(&value) && toolkit::variantIsFlat(&entry.value)) {
        entry.value = value;
    } else if (FAILED(VariantCopy(&entry.value, const_cast<VARIANT*>(&value)))) {
        return false;
    }
    entry.timestamp = cachedTimeStamp();
    entry.readResult = getReadResult();
    entry.writeResult = getWriteResult();
    entry.quality = getQuality();
    return true;
}

bool TrackedItem::valueIsFlat() const { return toolkit::variantIsFlat(&cachedValue()); }

const toolkit::ToolkitText& TrackedItem::pathText(char delimiter) {
    // The names of a configured item, its group and its server do not change
    // while the item lives; only the delimiter can.
    if (path_.empty() || pathDelimiter_ != delimiter) {
        makeItemPath(path_, this);
        pathDelimiter_ = delimiter;
    }
    return path_;
}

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
        noteStore();    // after it: a taken entry copied again shows it
        return;
    }
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->push(this);
    store(result);
}

void TrackedItem::applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) {
    const int mode = filterMode_->load(std::memory_order_relaxed);
    const bool storeRead = resultPasses(readResult, getReadResult(), mode);
    bool changed = storeRead && mode != 3;
    bool newQuality = false, newTime = false, newValue = false;
    toolkit::RecursiveLock& lock = queue_->queueLock();
    // Inside a delivery the toolkit holds queueLock (the delivery lock), and
    // every store of these fields is made under it: the tests need no cache
    // lock then, and the lock is not taken again.
    const bool delivering = lock.heldByCurrentThread();
    if (SUCCEEDED(readResult)) {
        newQuality = quality != getQuality();
        auto compare = [&] {
            newTime = timestamp != nullptr && CompareFileTime(&cachedTimeStamp(), timestamp) != 0;
            newValue = value != nullptr && !toolkit::variantEquals(&cachedValue(), value);
        };
        if (delivering) {
            compare();
        } else {
            // Another delivery thread may be replacing a string or array
            // value: the comparison holds objectLock and lets it go before
            // queueLock is taken (queueLock comes first).
            toolkit::LockGuard cacheGuard(objectLock());
            compare();
        }
        changed = changed || newQuality || newTime || newValue;
    }
    if (!changed) {
        if (storeRead) {  // mode 3: stored without an entry
            storeReadResult(readResult);
            noteStore();
        }
        return;
    }
    if (!delivering) lock.lock(INFINITE);
    queue_->push(this);
    if (storeRead) storeReadResult(readResult);
    if (newQuality) storeQuality(quality);
    if (newTime || newValue) storeTimeStampAndValue(newTime ? timestamp : nullptr, newValue ? value : nullptr);
    if (!delivering) lock.unlock();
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
