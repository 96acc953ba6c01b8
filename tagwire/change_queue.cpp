// The change queue's ring of entries and the host calls that take them.
// Locks: queueLock (the ring, the entries' states, the stores of item
// fields), then the take lock (which entry host calls hand over next). A
// host call never waits for queueLock while it holds the take lock, so the
// delivery, which takes queueLock alone, and the host never wait for each
// other in a circle.
#include "tagwire/change_queue.h"

#include <new>

#include "tagwire/tracked_item.h"

namespace {

// A waiter spins this often before it blocks: the delivery holds queueLock
// for one chunk of a callback's items, a host call for one batch, both a few
// microseconds, and a blocked wait costs tens of them under Wine.
constexpr DWORD kQueueLockSpin = 4000;

}  // namespace

ChangeQueue::ChangeQueue() noexcept : lock_(kQueueLockSpin), takeLock_(kQueueLockSpin) {}

ChangeQueue::~ChangeQueue() { delete[] slots_; }  // the slots hold no heap values

unsigned ChangeQueue::nextSlot(unsigned slot) const {
    return slot + 1 == static_cast<unsigned>(capacity_) ? 0 : slot + 1;
}

void ChangeQueue::dropAll() {
    ++epoch_;  // the items of the dropped entries keep their flags
    const unsigned end = pushed_.load(std::memory_order_relaxed);
    claimed_.store(end, std::memory_order_relaxed);
    batchStart_ = end;
    ringAtTake_ = 0;
    handedOver_.store(end, std::memory_order_release);
    pushedSlot_ = 0;
    claimedSlot_ = 0;
    handedSlot_ = 0;
}

void ChangeQueue::resize(int itemCount) {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    dropAll();
    delete[] slots_;
    capacity_ = itemCount < 0 ? 1 : itemCount + 1;
    // Without slots the queue refuses every item, which is what a failed
    // allocation leaves behind.
    slots_ = new (std::nothrow) Slot[static_cast<size_t>(capacity_)];
}

bool ChangeQueue::resizeKeepingEntries(int itemCount) {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    const int newCapacity = itemCount < 0 ? 1 : itemCount + 1;
    const unsigned first = handedOver_.load(std::memory_order_relaxed);
    const unsigned end = pushed_.load(std::memory_order_relaxed);
    if (end - first >= static_cast<unsigned>(newCapacity)) return false;
    Slot* fresh = new (std::nothrow) Slot[static_cast<size_t>(newCapacity)];
    if (fresh == nullptr) return false;
    // Every waiting entry keeps its position and moves to the front of the
    // new ring; the taken ones are back in the ring, their states as the
    // items have them.
    unsigned slot = handedSlot_;
    const unsigned count = end - first;
    for (unsigned i = 0; i < count; ++i, slot = nextSlot(slot)) {
        const Slot& from = slots_[slot];
        Slot& to = fresh[i];
        from.item->entrySlot_ = i;
        if (from.mark.load(std::memory_order_relaxed) == Slot::kChanged) {
            store(to, from.item);
            to.position = from.position;
            continue;
        }
        to.item = from.item;
        to.path = from.path;
        to.position = from.position;
        to.valueHeld = from.valueHeld;
        to.quality = from.quality;
        to.readResult = from.readResult;
        to.writeResult = from.writeResult;
        to.timestamp = from.timestamp;
        to.value = from.value;
    }
    delete[] slots_;
    slots_ = fresh;
    capacity_ = newCapacity;
    claimed_.store(first, std::memory_order_relaxed);
    batchStart_ = first;
    ringAtTake_ = 0;
    handedSlot_ = 0;
    claimedSlot_ = 0;
    pushedSlot_ = count;
    return true;
}

void ChangeQueue::reset() {
    toolkit::LockGuard guard(lock_);
    toolkit::LockGuard taken(takeLock_);
    dropAll();
    delete[] slots_;
    slots_ = nullptr;
    capacity_ = 0;
}

ChangeQueue::Place ChangeQueue::placeOf(const TrackedItem* item) const {
    if (!item->hasEntry_.load(std::memory_order_relaxed)) return Place::none;
    if (item->entryEpoch_ != epoch_ || slots_ == nullptr) return Place::stale;
    // An entry handed over leaves its item's record as it was: its position
    // lies behind the ones that may wait, or (2^32 entries later) its slot
    // holds another entry. The slot is read only for a position that may
    // wait, so the usual case, an entry handed over long ago, touches no
    // memory the host calls write.
    const unsigned pos = item->entryPosition_;
    const unsigned end = pushed_.load(std::memory_order_relaxed);
    const unsigned claimed = claimed_.load(std::memory_order_relaxed);
    const bool inRing = pos - claimed < end - claimed;
    if (!inRing && pos - batchStart_ >= claimed - batchStart_) return Place::none;
    if (item->entrySlot_ >= static_cast<unsigned>(capacity_)) return Place::none;
    const Slot& slot = slots_[item->entrySlot_];
    if (slot.item != item || slot.position != pos) return Place::none;
    if (inRing) return Place::ring;
    return slot.mark.load(std::memory_order_acquire) != Slot::kHandedOver ? Place::taken : Place::none;
}

bool ChangeQueue::hasEntry(const TrackedItem* item) const { return placeOf(item) != Place::none; }

void ChangeQueue::store(Slot& slot, TrackedItem* item) const {
    slot.item = item;
    slot.path = item->path_.get();
    slot.quality = item->getQuality();
    slot.readResult = item->getReadResult();
    slot.writeResult = item->getWriteResult();
    slot.timestamp = item->cachedTimeStamp();
    slot.valueHeld = item->valueIsFlat();
    if (slot.valueHeld) {
        slot.value = item->cachedValue();
    } else {
        slot.value.vt = VT_EMPTY;
    }
}

int ChangeQueue::push(TrackedItem* item) {
    if (item == nullptr) return 0;
    switch (placeOf(item)) {
    case Place::ring:
        store(slots_[item->entrySlot_], item);
        return 0;
    case Place::taken: {
        unsigned char mark = Slot::kAsStored;
        if (slots_[item->entrySlot_].mark.compare_exchange_strong(mark, Slot::kChanged, std::memory_order_acq_rel) ||
            mark == Slot::kChanged) {
            return 0;
        }
        break;  // handed over meanwhile: the change needs an entry of its own
    }
    case Place::stale:
        return 0;
    case Place::none:
        break;
    }
    if (slots_ == nullptr) return 0;
    const unsigned capacity = static_cast<unsigned>(capacity_);
    const unsigned pos = pushed_.load(std::memory_order_relaxed);
    // Every position before batchStart_ was handed over, so the ring has
    // room if it has counting from there; only then is the host calls'
    // count read.
    if (pos - batchStart_ >= capacity && pos - handedOver_.load(std::memory_order_acquire) >= capacity) {
        // Full: the oldest entry gives way, unless a host call has taken it.
        // Its item must be able to queue again, or it would never reach the
        // host after this.
        toolkit::LockGuard taken(takeLock_);
        const unsigned oldest = handedOver_.load(std::memory_order_relaxed);
        if (pos - oldest >= capacity) {
            if (claimed_.load(std::memory_order_relaxed) != oldest) return 0;
            slots_[handedSlot_].item->clearQueued();
            claimed_.store(oldest + 1, std::memory_order_relaxed);
            batchStart_ = oldest + 1;
            handedOver_.store(oldest + 1, std::memory_order_release);
            handedSlot_ = nextSlot(handedSlot_);
            claimedSlot_ = handedSlot_;
        }
    }
    Slot& slot = slots_[pushedSlot_];
    slot.position = pos;
    item->entrySlot_ = pushedSlot_;
    pushedSlot_ = nextSlot(pushedSlot_);
    item->entryPosition_ = pos;
    item->entryEpoch_ = epoch_;
    item->hasEntry_.store(true, std::memory_order_relaxed);
    store(slot, item);
    slot.mark.store(Slot::kAsStored, std::memory_order_relaxed);
    pushed_.store(pos + 1, std::memory_order_release);
    return 1;
}

void ChangeQueue::refresh(TrackedItem* item) {
    switch (placeOf(item)) {
    case Place::ring:
        store(slots_[item->entrySlot_], item);
        break;
    case Place::taken: {
        unsigned char mark = Slot::kAsStored;
        slots_[item->entrySlot_].mark.compare_exchange_strong(mark, Slot::kChanged, std::memory_order_acq_rel);
        break;
    }
    case Place::none:
        item->clearQueued();  // handed over: the next store needs no lock
        break;
    case Place::stale:
        break;
    }
}

TrackedItem* ChangeQueue::pop() {
    toolkit::LockGuard taken(takeLock_);
    const unsigned oldest = handedOver_.load(std::memory_order_relaxed);
    if (slots_ == nullptr || oldest == pushed_.load(std::memory_order_relaxed)) return nullptr;
    if (claimed_.load(std::memory_order_relaxed) == oldest) {  // in the ring: taken and handed over at once
        batchStart_ = oldest;
        claimed_.store(oldest + 1, std::memory_order_relaxed);
        claimedSlot_ = nextSlot(claimedSlot_);
        ringAtTake_ = 0;
    }
    Slot& slot = slots_[handedSlot_];
    TrackedItem* item = slot.item;
    slot.mark.store(Slot::kHandedOver, std::memory_order_release);
    handedOver_.store(oldest + 1, std::memory_order_release);
    handedSlot_ = nextSlot(handedSlot_);
    item->clearQueued();
    item->addRef();
    return item;
}

// The entries still waiting after one was handed over (under the take lock).
// While taken entries are left, the ring is counted as it was when they were
// taken: it has at least that many, and the count, which the setters write at
// every new entry, is read once per batch instead of once per call.
int ChangeQueue::waitingAfterHandOver() const {
    const unsigned claimed = claimed_.load(std::memory_order_relaxed);
    const unsigned taken = claimed - handedOver_.load(std::memory_order_relaxed);
    const unsigned ring = taken > 0 ? ringAtTake_ : pushed_.load(std::memory_order_acquire) - claimed;
    return static_cast<int>(taken + ring);
}

// Under both locks: the oldest entry, its state read from its item.
int ChangeQueue::handOverFromItem(Slot& slot, EntryWriter write, void* context) {
    EntryState entry;
    entry.item = slot.item;
    entry.path = slot.path;
    if (!slot.item->copyState(entry)) return -1;
    try {
        write(context, entry);
    } catch (...) {
        return -1;  // the entry stays the oldest
    }
    slot.mark.store(Slot::kHandedOver, std::memory_order_release);
    slot.item->clearQueued();
    handedOver_.store(handedOver_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    handedSlot_ = nextSlot(handedSlot_);
    return waitingAfterHandOver();
}

int ChangeQueue::takeEntry(EntryWriter write, void* context) {
    // The first test takes no lock; while taken entries are left it does not
    // read the ring's count either, which the setters write at every entry.
    const unsigned claimedNow = claimed_.load(std::memory_order_acquire);
    if (claimedNow == handedOver_.load(std::memory_order_acquire) &&
        pushed_.load(std::memory_order_acquire) == claimedNow) {
        return 0;
    }
    toolkit::LockGuard host(takeLock_);
    for (bool fromItem = false;; fromItem = true) {
        if (fromItem || handedOver_.load(std::memory_order_relaxed) == claimed_.load(std::memory_order_relaxed)) {
            // queueLock comes before the take lock: let the take lock go first.
            takeLock_.unlock();
            toolkit::LockGuard guard(lock_);
            takeLock_.lock(INFINITE);
            const unsigned oldest = handedOver_.load(std::memory_order_relaxed);
            if (oldest == claimed_.load(std::memory_order_relaxed)) {
                const unsigned ring = pushed_.load(std::memory_order_relaxed) - oldest;
                if (ring == 0 || slots_ == nullptr) return -1;
                const unsigned take = ring < kTakenBatch ? ring : kTakenBatch;
                batchStart_ = oldest;
                claimed_.store(oldest + take, std::memory_order_release);
                claimedSlot_ += take;  // take < capacity: one wrap at most
                if (claimedSlot_ >= static_cast<unsigned>(capacity_)) claimedSlot_ -= static_cast<unsigned>(capacity_);
                ringAtTake_ = ring - take;
            }
            Slot& front = slots_[handedSlot_];
            if (fromItem || !front.valueHeld || front.mark.load(std::memory_order_relaxed) == Slot::kChanged) {
                return handOverFromItem(front, write, context);
            }
        }
        Slot& front = slots_[handedSlot_];
        // A string or array value, or an item changed since: read under
        // queueLock from the item.
        if (!front.valueHeld || front.mark.load(std::memory_order_acquire) == Slot::kChanged) continue;
        EntryState entry;
        entry.item = front.item;
        entry.path = front.path;
        entry.value = front.value;
        entry.timestamp = front.timestamp;
        entry.readResult = front.readResult;
        entry.writeResult = front.writeResult;
        entry.quality = front.quality;
        try {
            write(context, entry);
        } catch (...) {
            return -1;  // the entry stays the oldest
        }
        unsigned char mark = Slot::kAsStored;
        if (front.mark.compare_exchange_strong(mark, Slot::kHandedOver, std::memory_order_acq_rel)) {
            handedOver_.store(handedOver_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            handedSlot_ = nextSlot(handedSlot_);
            return waitingAfterHandOver();
        }
        // The item changed while the outputs were written: again, from it.
    }
}
