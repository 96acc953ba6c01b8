// TrackedItem's setters: change test, then queueLock around the store and
// the push, which writes the item's state into its entry, so that
// OPCreadQueue, which reads entries (and, for a changed one, the item) under
// the same lock, always sees one consistent state. A whole update
// (updateCache) is one pass that holds queueLock from its first store to its
// push.
#include "tagwire/tracked_item.h"

#include <new>

#include "tagwire/change_queue.h"
#include "tagwire/paths.h"
#include "toolkit/toolkit_error.h"
#include "toolkit/values.h"

const toolkit::ToolkitText& ItemPathText::of(toolkit::OpcItem* item, char delimiter) {
    // The names of a configured item, its group and its server do not change
    // while the item lives; only the delimiter can.
    if (!made_ || delimiter_ != delimiter) {
        made_ = false;
        makeItemPath(text_, item);
        delimiter_ = delimiter;
        made_ = true;
    }
    return text_;
}

TrackedItem::TrackedItem(toolkit::OpcGroup* parent, ChangeQueue* queue, const std::atomic<int>* filterMode)
    : toolkit::OpcItem(parent), queue_(queue), filterMode_(filterMode), path_(new (std::nothrow) ItemPathText) {
    if (!path_) throw toolkit::ToolkitError::outOfMemory();
}

TrackedItem::~TrackedItem() = default;

bool TrackedItem::isQueued() const { return queue_->hasEntry(this); }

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

bool TrackedItem::resultPasses(HRESULT incoming, HRESULT stored, int mode) const {
    switch (mode) {
    case 1: return incoming != S_OK;       // only results other than 0
    case 2: return incoming != stored;     // only changes
    case 3: return true;                   // stored, never queued
    default: return false;                 // neither stored nor queued
    }
}

void TrackedItem::refreshEntry(bool lockHeld) {
    // Without an entry there is nothing to bring up to date. The flag is read
    // without the lock: an entry that another thread makes at this very
    // moment may miss the result just stored, which then shows with the
    // item's next entry, as if it had been stored just after.
    if (!hasEntry_.load(std::memory_order_relaxed)) return;
    if (lockHeld) {
        queue_->refresh(this);
        return;
    }
    toolkit::LockGuard guard(queue_->queueLock());
    queue_->refresh(this);
}

template <class Store>
void TrackedItem::storeResult(HRESULT result, HRESULT stored, Store store) {
    const int mode = filterMode_->load(std::memory_order_relaxed);
    if (!resultPasses(result, stored, mode)) return;
    if (mode == 3) {
        store(result);  // a single 32-bit store, no entry
        refreshEntry(queue_->queueLock().heldByCurrentThread());
        return;
    }
    toolkit::LockGuard guard(queue_->queueLock());
    store(result);
    queue_->push(this);
}

void TrackedItem::applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) {
    const int mode = filterMode_->load(std::memory_order_relaxed);
    const HRESULT storedRead = getReadResult();
    // Under mode 3 a result equal to the stored one changes nothing when
    // stored again (modes 1 and 2 decide themselves).
    const bool storeRead = resultPasses(readResult, storedRead, mode) && !(mode == 3 && readResult == storedRead);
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
            // queueLock is taken (queueLock comes first). A number replaced
            // by a number is stored without objectLock; a comparison that
            // meets it half-replaced decides as if it had run just before or
            // just after that store, and frees nothing.
            toolkit::LockGuard cacheGuard(objectLock());
            compare();
        }
        changed = changed || newQuality || newTime || newValue;
    }
    if (!changed) {
        if (storeRead) {  // mode 3: stored without an entry
            storeReadResult(readResult);
            refreshEntry(delivering);
        }
        return;
    }
    if (!delivering) lock.lock(INFINITE);
    if (storeRead) storeReadResult(readResult);
    if (newQuality) storeQuality(quality);
    if (newTime || newValue) storeTimeStampAndValue(newTime ? timestamp : nullptr, newValue ? value : nullptr);
    queue_->push(this);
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
    storeQuality(quality);
    queue_->push(this);
    return 1;
}

int TrackedItem::setTimeStamp(const FILETIME* timestamp) {
    if (timestamp == nullptr) return 1;
    const FILETIME stored = getTimeStamp();
    if (CompareFileTime(&stored, timestamp) == 0) return 1;
    toolkit::LockGuard guard(queue_->queueLock());
    storeTimeStamp(timestamp);
    queue_->push(this);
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
    storeValue(value);  // takes objectLock inside queueLock
    queue_->push(this);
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
