// The change queue: a ring of items whose value, quality, timestamp or
// read/write result changed since the host last took them. Each item has at
// most one entry (its queued flag), so a burst of changes coalesces into one
// entry and the ring, sized once per configuration, never has to grow: the
// data path allocates nothing.
#pragma once

#include <atomic>

#include "toolkit/toolkit.h"

class TrackedItem;

class ChangeQueue {
public:
    // No slots, capacity 0; push refuses every item until resize.
    ChangeQueue() noexcept;
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // Under queueLock: drops the slots and every entry, then makes
    // itemCount + 1 empty slots. If the slots cannot be allocated the queue
    // keeps the capacity but no slots, and refuses every item.
    void resize(int itemCount);

    // Under queueLock: makes itemCount + 1 slots and moves the waiting entries
    // into them, oldest first, so that nothing the host has not read yet is
    // lost. False (queue unchanged) when the slots cannot be allocated or the
    // entries would not fit.
    bool resizeKeepingEntries(int itemCount);

    // Calls visit(item) for every waiting entry, oldest first; the caller
    // holds queueLock.
    template <class Visit>
    void forEachEntry(Visit visit) const {
        const int count = entryCount_.load(std::memory_order_relaxed);
        for (int i = 0; i < count && slots_ != nullptr; ++i) visit(slots_[(readIndex_ + i) % capacity_]);
    }

    // Under queueLock: drops the slots and every entry; capacity 0. The
    // dropped items are not touched (they may be gone already), so their
    // queued flags stay set; see TrackedItem::clearQueued.
    void reset();

    // Enters an item that is not queued yet; the caller holds queueLock.
    // 1 when entered, 0 when refused (queued already, or no slots). Takes no
    // reference. A full ring (which the sizing rules out) replaces its oldest
    // entry and clears that item's flag so that its next change queues again.
    int push(TrackedItem* item);

    // The oldest entry with one reference added for the caller (who releases
    // it), its queued flag cleared; null when empty. The caller holds queueLock.
    TrackedItem* pop();

    // Entries waiting; a plain 32-bit read that takes no lock.
    int entryCount() const { return entryCount_.load(std::memory_order_acquire); }
    int capacity() const { return capacity_; }
    // True while the ring has slots to queue into.
    bool hasSlots() const { return slots_ != nullptr; }

    // Guards the ring and the stores of changed item fields. Taken before an
    // item cache's objectLock, never after it.
    toolkit::RecursiveLock& queueLock() { return lock_; }

private:
    void dropSlots();

    int capacity_ = 0;
    int readIndex_ = 0;
    int writeIndex_ = 0;
    std::atomic<int> entryCount_{0};
    TrackedItem** slots_ = nullptr;
    toolkit::RecursiveLock lock_;
};
