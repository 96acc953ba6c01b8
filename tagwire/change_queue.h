// The change queue: a ring of items whose value, quality, timestamp or
// read/write result changed since the host last took them. Each item has at
// most one entry, so a burst of changes coalesces into one entry and the
// ring, sized once per configuration, never has to grow: the data path
// allocates nothing.
//
// An entry carries its item's state: the setters, holding queueLock, write
// the item's fields and then the same state into the item's slot (its one
// entry, which they make if the item has none). The host's calls read the
// slots, not the items, so an item's memory stays with the thread that
// delivers its changes. A host call that finds no entry taken takes up to
// kTakenBatch of the oldest in one hold of queueLock and hands them over one
// a call without it; a taken entry is still its item's one entry, counted as
// waiting: a change of its item marks it, and its state is then read from
// the item under queueLock when it is handed over. So every entry handed
// over is one consistent state of its item, no older than the moment it is
// handed over.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>

#include "toolkit/toolkit.h"
#include "toolkit/values.h"

class TrackedItem;
class ItemPathText;

// One entry as a host call hands it over: the item and its state.
struct EntryState {
    TrackedItem* item = nullptr;
    ItemPathText* path = nullptr;  // the item's path text, which only host calls touch
    VARIANT value;  // a plain copy, or a VariantCopy (string, array) the entry owns
    FILETIME timestamp{};
    HRESULT readResult = S_OK;
    HRESULT writeResult = S_OK;
    WORD quality = 0;
    EntryState() { VariantInit(&value); }
    ~EntryState() {
        if (!toolkit::variantIsFlat(&value)) VariantClear(&value);
    }
    EntryState(const EntryState&) = delete;
    EntryState& operator=(const EntryState&) = delete;
};

class ChangeQueue {
public:
    // Entries a host call takes from the ring in one hold of queueLock.
    static constexpr unsigned kTakenBatch = 64;

    // No slots, capacity 0; push refuses every item until resize.
    ChangeQueue() noexcept;
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // Under queueLock: drops the slots and every entry (taken ones too), then
    // makes itemCount + 1 empty slots. If the slots cannot be allocated the
    // queue keeps the capacity but no slots, and refuses every item.
    void resize(int itemCount);

    // Under queueLock: makes itemCount + 1 slots and moves the waiting
    // entries into them, oldest first (the taken ones back into the ring),
    // so that nothing the host has not read yet is lost. False (queue
    // unchanged) when the slots cannot be allocated or the entries would not
    // fit.
    bool resizeKeepingEntries(int itemCount);

    // Calls visit(item) for every entry of the ring, oldest first; the
    // caller holds queueLock. Entries a host call has taken are not visited
    // (resizeKeepingEntries puts them back into the ring).
    template <class Visit>
    void forEachEntry(Visit visit) const {
        if (slots_ == nullptr) return;
        unsigned slot = claimedSlot_;
        const unsigned count = pushed_.load(std::memory_order_relaxed) - claimed_.load(std::memory_order_relaxed);
        for (unsigned i = 0; i < count; ++i, slot = nextSlot(slot)) visit(slots_[slot].item);
    }

    // Under queueLock: drops the slots and every entry; capacity 0. The
    // dropped items are not touched (they may be gone already), so their
    // queued flags stay set; see TrackedItem::clearQueued.
    void reset();

    // The caller holds queueLock and has stored the item's changed fields:
    // makes the item's entry, with its state, or brings the entry it has up
    // to date. 1 when a new entry was made; 0 when the item had one, or was
    // refused (no slots, or its flag is still set from entries a reset
    // dropped). A full ring (which the sizing rules out) replaces its oldest
    // entry and clears that item's flag so that its next change queues
    // again; when a host call has taken the oldest, the new entry is refused.
    int push(TrackedItem* item);
    // The same for a field stored that makes no entry of its own (a result
    // under FilterMode 3): only an entry the item has is brought up to date.
    void refresh(TrackedItem* item);
    // Whether the item has an entry (or its flag is still set from entries
    // a reset dropped); the caller holds queueLock.
    bool hasEntry(const TrackedItem* item) const;

    // The oldest entry's item with one reference added for the caller (who
    // releases it); the entry is gone, so the item's next change makes a new
    // one. Null when nothing waits. The caller holds queueLock.
    TrackedItem* pop();

    // The host's call: hands the oldest entry to write(context, entry), which
    // fills the host's outputs and may throw (a text that cannot be made).
    // Returns 0 when nothing was waiting (write not called); -1 when nothing
    // was handed over: another caller took the last entry first, a string or
    // array value could not be copied, or write threw (that entry then stays
    // the oldest, for the next call); else the number of entries still
    // waiting after this one: exact when it is 0, else at least that many
    // (entries queued since the last batch was taken are counted once it is
    // handed over). write runs under the take lock, so one host call writes
    // at a time; it may be called more than once for one entry when the item
    // changed meanwhile (the last call has the state handed over). Takes
    // queueLock once per kTakenBatch entries, and for an entry whose item
    // changed after it was taken or whose value is a string or an array.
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
        return static_cast<int>(pushed_.load(std::memory_order_acquire) -
                                handedOver_.load(std::memory_order_acquire));
    }
    int capacity() const { return capacity_; }
    // True while the ring has slots to queue into.
    bool hasSlots() const { return slots_ != nullptr; }

    // Guards the ring and the stores of changed item fields. Taken before
    // the take lock and before an item cache's objectLock, never after them.
    toolkit::RecursiveLock& queueLock() { return lock_; }

private:
    // One entry: its item and the item's state as the setters left it. A
    // taken entry's mark tells the host call whether the item changed since
    // (then its state is read from the item); the host call sets it to
    // kHandedOver, by compare-and-swap, when it hands the entry over.
    struct Slot {
        enum Mark : unsigned char { kAsStored = 0, kChanged = 1, kHandedOver = 2 };
        TrackedItem* item = nullptr;
        ItemPathText* path = nullptr;
        unsigned position = 0;  // with item: whose entry this is
        std::atomic<unsigned char> mark{kAsStored};
        bool valueHeld = false;  // false: a string or array value, read from the item
        WORD quality = 0;
        HRESULT readResult = S_OK;
        HRESULT writeResult = S_OK;
        FILETIME timestamp{};
        VARIANT value;  // only a value whose VARIANT holds all of it
        Slot() { VariantInit(&value); }
    };
    // Where an item's entry is.
    enum class Place { none, stale, ring, taken };

    unsigned nextSlot(unsigned slot) const;
    Place placeOf(const TrackedItem* item) const;
    void store(Slot& slot, TrackedItem* item) const;
    void dropAll();
    int handOverFromItem(Slot& slot, EntryWriter write, void* context);
    int waitingAfterHandOver() const;

    // Positions count entries for ever (wrapping at 2^32), slots go round
    // the ring: the entry at position handedOver_ is in slot handedSlot_,
    // and so on. [handedOver_, claimed_) are the taken entries, [claimed_,
    // pushed_) the ring's; batchStart_ is where the last batch began, so
    // every position before it was handed over. An entry's slot holds its
    // position and item, which tells it from a later entry in the same slot.
    // epoch_ changes whenever the entries are dropped.
    alignas(64) int capacity_ = 0;
    Slot* slots_ = nullptr;
    unsigned epoch_ = 1;
    // Written by the setters (under queueLock).
    alignas(64) std::atomic<unsigned> pushed_{0};
    unsigned pushedSlot_ = 0;
    // Written by host calls under both locks (read without them by the
    // first test of a host call).
    alignas(64) std::atomic<unsigned> claimed_{0};
    unsigned claimedSlot_ = 0;
    unsigned batchStart_ = 0;
    unsigned ringAtTake_ = 0;
    // Written by host calls under the take lock.
    alignas(64) std::atomic<unsigned> handedOver_{0};
    unsigned handedSlot_ = 0;
    alignas(64) toolkit::RecursiveLock lock_;
    alignas(64) toolkit::RecursiveLock takeLock_;
};
