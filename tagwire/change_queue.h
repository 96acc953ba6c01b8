// The change queue: a ring of items whose value, quality, timestamp or
// read/write result changed since the host last took them. Each item has at
// most one entry (its place, TrackedItem::EntryPlace), so a burst of changes
// coalesces into one entry and the ring, sized once per configuration, never
// has to grow: the data path allocates nothing.
//
// The host takes entries through takeEntry. So that it does not contend with
// the delivery for queueLock at every entry, a host call that finds none
// taken takes up to kTakenBatch of the oldest entries out of the ring in one
// hold of queueLock, each with a copy of its item's state, and hands them
// over one a call, without queueLock. A taken entry is still the item's one
// entry, counted as waiting and in its place in the order: a change of its
// item only marks it, and the copy is made again (under queueLock) before it
// is handed over. So every entry handed over is one consistent state of its
// item, no older than the moment it is handed over.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>

#include "toolkit/toolkit.h"

class TrackedItem;

// One entry as a host call hands it over: the item and its state.
struct EntryState {
    TrackedItem* item = nullptr;
    VARIANT value;  // a plain copy, or a VariantCopy (string, array) the entry owns
    FILETIME timestamp{};
    HRESULT readResult = S_OK;
    HRESULT writeResult = S_OK;
    WORD quality = 0;
    EntryState() { VariantInit(&value); }
    EntryState(const EntryState&) = delete;
    EntryState& operator=(const EntryState&) = delete;
};

class ChangeQueue {
public:
    // Entries a host call takes from the ring in one hold of queueLock.
    static constexpr int kTakenBatch = 64;

    // No slots, capacity 0; push refuses every item until resize.
    ChangeQueue();
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // Under queueLock: drops the slots and every entry (taken ones too), then
    // makes itemCount + 1 empty slots. If the slots cannot be allocated the
    // queue keeps the capacity but no slots, and refuses every item.
    void resize(int itemCount);

    // Under queueLock: makes itemCount + 1 slots and moves the waiting
    // entries into them, oldest first (the taken ones first, back into the
    // ring), so that nothing the host has not read yet is lost. False (queue
    // unchanged) when the slots cannot be allocated or the entries would not
    // fit.
    bool resizeKeepingEntries(int itemCount);

    // Calls visit(item) for every entry of the ring, oldest first; the
    // caller holds queueLock. Entries a host call has taken are not visited
    // (resizeKeepingEntries puts them back into the ring).
    template <class Visit>
    void forEachEntry(Visit visit) const {
        const int count = ringCount_.load(std::memory_order_relaxed);
        for (int i = 0; i < count && slots_ != nullptr; ++i) visit(slots_[(readIndex_ + i) % capacity_]);
    }

    // Under queueLock: drops the slots and every entry; capacity 0. The
    // dropped items are not touched (they may be gone already), so their
    // queued flags stay set; see TrackedItem::clearQueued.
    void reset();

    // Enters an item that has no entry yet; the caller holds queueLock.
    // 1 when entered, 0 when refused (queued already, or no slots). An item
    // whose entry a host call has taken is refused and its entry marked, so
    // that its state is copied again. Takes no reference. A full ring (which
    // the sizing rules out) replaces its oldest entry and clears that item's
    // flag so that its next change queues again.
    int push(TrackedItem* item);

    // The ring's oldest entry with one reference added for the caller (who
    // releases it), its queued flag cleared; null when the ring is empty.
    // The caller holds queueLock. Entries a host call has taken are not
    // among them: the host takes entries with takeEntry.
    TrackedItem* pop();

    // The host's call: hands the oldest entry to write(context, entry), which
    // fills the host's outputs and may throw (a text that cannot be made).
    // Returns 0 when nothing was waiting (write not called); -1 when nothing
    // was handed over: another caller took the last entry first, a string or
    // array value could not be copied, or write threw (that entry then stays
    // the oldest, for the next call); else the number of entries still
    // waiting after this one: exact when it is 0, else at least that many
    // (entries queued since the last batch was taken are counted once it is
    // handed over). write runs under the take lock, so one host
    // call writes at a time; it may be called more than once for one entry
    // when the item changed meanwhile (the last call has the state handed
    // over). Takes queueLock once per kTakenBatch entries, and to copy a
    // changed item's state again.
    using EntryWriter = void (*)(void* context, const EntryState& entry);
    int takeEntry(EntryWriter write, void* context);
    template <class Write>
    int takeEntry(Write& write) {
        return takeEntry([](void* context, const EntryState& entry) { (*static_cast<Write*>(context))(entry); },
                         &write);
    }

    // Entries waiting (in the ring and taken); plain 32-bit reads that take
    // no lock.
    int entryCount() const {
        return ringCount_.load(std::memory_order_acquire) + takenWaiting_.load(std::memory_order_acquire);
    }
    int capacity() const { return capacity_; }
    // True while the ring has slots to queue into.
    bool hasSlots() const { return slots_ != nullptr; }

    // Guards the ring and the stores of changed item fields. Taken before
    // the take lock and before an item cache's objectLock, never after them.
    toolkit::RecursiveLock& queueLock() { return lock_; }

private:
    void dropSlots();
    // Under both locks.
    void dropTaken();
    int takeFromRing();
    bool copyAgain(EntryState& entry);
    void handedOver();
    int waitingAfterHandOver() const;

    // Set by resize and reset, read by everyone.
    alignas(64) int capacity_ = 0;
    TrackedItem** slots_ = nullptr;
    // The delivery's end of the ring.
    alignas(64) int writeIndex_ = 0;
    // The host's end of the ring.
    alignas(64) int readIndex_ = 0;
    // Entries in the ring; written by both ends.
    alignas(64) std::atomic<int> ringCount_{0};
    alignas(64) toolkit::RecursiveLock lock_;
    // The taken entries: written under the take lock (and queueLock when
    // they leave or join the ring), taken by host calls only.
    alignas(64) toolkit::RecursiveLock takeLock_;
    std::atomic<int> takenWaiting_{0};
    int takenFirst_ = 0;
    int ringCountAtTake_ = 0;
    EntryState taken_[kTakenBatch];
};
