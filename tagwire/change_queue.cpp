// The change queue's ring and the entries host calls have taken from it.
// Locks: queueLock (the ring, the stores of item fields), then the take lock
// (the taken entries); a host call never waits for queueLock while it holds
// the take lock, so the delivery, which takes queueLock alone, and the host
// never wait for each other in a circle.
#include "tagwire/change_queue.h"

#include <new>

#include "tagwire/tracked_item.h"
#include "toolkit/values.h"

namespace {

// A waiter spins this often before it blocks: the delivery holds queueLock
// for one chunk of a callback's items, a host call for one batch of copies,
// both a few microseconds, and a blocked wait costs tens of them under Wine.
constexpr DWORD kQueueLockSpin = 4000;

// Copies of a changed item made without queueLock before a host call makes
// one, writes the outputs and hands the entry over all under queueLock.
constexpr int kLockFreeAttempts = 2;

void clearValue(EntryState& entry) {
    if (toolkit::variantIsFlat(&entry.value)) {
        entry.value.vt = VT_EMPTY;
    } else {
        toolkit::variantClear(&entry.value);
    }
}

}  // namespace

ChangeQueue::ChangeQueue() : lock_(kQueueLockSpin), takeLock_(kQueueLockSpin) {}

ChangeQueue::~ChangeQueue() {
    for (EntryState& entry : taken_) clearValue(entry);
    delete[] slots_;
}

void ChangeQueue::dropSlots() {
    delete[] slots_;
    slots_ = nullptr;
    readIndex_ = 0;
    writeIndex_ = 0;
    ringCount_.store(0, std::memory_order_release);
}

void ChangeQueue::dropTaken() {
    const int count = takenWaiting_.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        EntryState& entry = taken_[(takenFirst_ + i) % kTakenBatch];
        clearValue(entry);
        entry.item = nullptr;
    }
    takenFirst_ = 0;
    takenWaiting_.store(0, std::memory_order_release);
}

void ChangeQueue::resize(int itemCount) {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    dropTaken();
    dropSlots();
    capacity_ = itemCount < 0 ? 1 : itemCount + 1;
    // Without slots the queue refuses every item, which is what a failed
    // allocation leaves behind.
    slots_ = new (std::nothrow) TrackedItem*[static_cast<size_t>(capacity_)]();
}

bool ChangeQueue::resizeKeepingEntries(int itemCount) {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    const int newCapacity = itemCount < 0 ? 1 : itemCount + 1;
    const int inRing = ringCount_.load(std::memory_order_relaxed);
    const int takenCount = takenWaiting_.load(std::memory_order_relaxed);
    const int count = inRing + takenCount;
    if (count >= newCapacity) return false;
    TrackedItem** fresh = new (std::nothrow) TrackedItem*[static_cast<size_t>(newCapacity)]();
    if (fresh == nullptr) return false;
    // The taken entries are the oldest: they go first, back into the ring.
    for (int i = 0; i < takenCount; ++i) {
        TrackedItem* item = taken_[(takenFirst_ + i) % kTakenBatch].item;
        item->markQueued();
        fresh[i] = item;
    }
    dropTaken();
    for (int i = 0; i < inRing; ++i) fresh[takenCount + i] = slots_[(readIndex_ + i) % capacity_];
    delete[] slots_;
    slots_ = fresh;
    capacity_ = newCapacity;
    readIndex_ = 0;
    writeIndex_ = count % newCapacity;
    ringCount_.store(count, std::memory_order_release);
    return true;
}

void ChangeQueue::reset() {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    dropTaken();
    dropSlots();
    capacity_ = 0;
}

int ChangeQueue::push(TrackedItem* item) {
    if (item == nullptr) return 0;
    switch (item->entryPlace()) {
    case TrackedItem::kNoEntry:
        break;
    case TrackedItem::kTaken:
        // The host call may be handing the entry over right now: then the
        // item has no entry any more, and this change needs a new one.
        item->noteStore();
        if (item->entryPlace() != TrackedItem::kNoEntry) return 0;
        break;
    default:
        return 0;
    }
    if (slots_ == nullptr) return 0;
    const int count = ringCount_.load(std::memory_order_relaxed);
    if (count >= capacity_) {
        // Full: the oldest entry gives way. Its item must be able to queue
        // again, or it would never reach the host after this.
        slots_[readIndex_]->clearQueued();
        readIndex_ = (readIndex_ + 1) % capacity_;
    }
    slots_[writeIndex_] = item;
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    if (count < capacity_) ringCount_.store(count + 1, std::memory_order_release);
    item->markQueued();
    return 1;
}

TrackedItem* ChangeQueue::pop() {
    const int count = ringCount_.load(std::memory_order_relaxed);
    if (count <= 0 || slots_ == nullptr) return nullptr;
    TrackedItem* item = slots_[readIndex_];
    slots_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) % capacity_;
    ringCount_.store(count - 1, std::memory_order_release);
    item->clearQueued();
    item->addRef();
    return item;
}

// Under both locks, with no entry taken: takes the ring's oldest entries, each
// with a copy of its item's state. A string or array value is copied for one
// entry of a batch at most (it allocates, and queueLock is held). The number
// taken; 0 when the ring is empty or that copy failed.
int ChangeQueue::takeFromRing() {
    const int count = ringCount_.load(std::memory_order_relaxed);
    if (count <= 0 || slots_ == nullptr) return 0;
    takenFirst_ = 0;
    int taken = 0;
    bool heapCopied = false;
    while (taken < count && taken < kTakenBatch) {
        TrackedItem* item = slots_[readIndex_];
        const bool flat = item->valueIsFlat();
        if (!flat && heapCopied) break;
        EntryState& entry = taken_[taken];
        if (!item->copyState(entry)) break;
        heapCopied = heapCopied || !flat;
        entry.item = item;
        item->markTaken();
        readIndex_ = (readIndex_ + 1) % capacity_;
        ++taken;
    }
    ringCountAtTake_ = count - taken;
    ringCount_.store(count - taken, std::memory_order_release);
    takenWaiting_.store(taken, std::memory_order_release);
    return taken;
}

// Under both locks: the item of a taken entry changed; its state again.
bool ChangeQueue::copyAgain(EntryState& entry) {
    if (!entry.item->copyState(entry)) return false;
    entry.item->markTaken();
    return true;
}

// Under the take lock: the oldest taken entry was handed over.
void ChangeQueue::handedOver() {
    EntryState& entry = taken_[takenFirst_];
    clearValue(entry);
    entry.item = nullptr;
    takenFirst_ = (takenFirst_ + 1) % kTakenBatch;
    takenWaiting_.store(takenWaiting_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

// The entries still waiting after one was handed over (under the take lock).
// While taken entries are left, the ring is counted as it was when they were
// taken: it has at least that many, and the count, which the delivery writes
// at every push, is read once per batch instead of once per call.
int ChangeQueue::waitingAfterHandOver() const {
    const int taken = takenWaiting_.load(std::memory_order_relaxed);
    return taken + (taken > 0 ? ringCountAtTake_ : ringCount_.load(std::memory_order_acquire));
}

int ChangeQueue::takeEntry(EntryWriter write, void* context) {
    if (takenWaiting_.load(std::memory_order_acquire) <= 0 && ringCount_.load(std::memory_order_acquire) <= 0) {
        return 0;
    }
    toolkit::LockGuard host(takeLock_);
    for (int attempt = 0;; ++attempt) {
        const bool none = takenWaiting_.load(std::memory_order_relaxed) == 0;
        if (none || attempt >= kLockFreeAttempts ||
            taken_[takenFirst_].item->entryPlace() == TrackedItem::kTakenChanged) {
            // queueLock comes before the take lock: let the take lock go first.
            takeLock_.unlock();
            toolkit::LockGuard guard(lock_);
            takeLock_.lock(INFINITE);
            if (takenWaiting_.load(std::memory_order_relaxed) == 0) {
                if (takeFromRing() == 0) return -1;
            } else if (taken_[takenFirst_].item->entryPlace() != TrackedItem::kTaken ||
                       attempt >= kLockFreeAttempts) {
                if (!copyAgain(taken_[takenFirst_])) return -1;
            }
            if (attempt >= kLockFreeAttempts) {
                // The item keeps changing: this time nothing but a result
                // stored without an entry can come between the copy and the
                // hand-over.
                EntryState& entry = taken_[takenFirst_];
                try {
                    write(context, entry);
                } catch (...) {
                    return -1;
                }
                entry.item->dropEntry();
                handedOver();
                return waitingAfterHandOver();
            }
        }
        EntryState& entry = taken_[takenFirst_];
        if (entry.item->entryPlace() == TrackedItem::kTakenChanged) continue;
        try {
            write(context, entry);
        } catch (...) {
            return -1;  // the entry stays the oldest
        }
        if (entry.item->handOver()) break;
        // A field was stored while the outputs were written: again, with the
        // new state.
    }
    handedOver();
    return waitingAfterHandOver();
}
