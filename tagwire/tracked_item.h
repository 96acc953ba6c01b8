// TrackedItem: the library's item class. Every item the toolkit makes for a
// configuration is one (TrackedItemCreator installs it). Its cache setters
// store a changed field and enter the item once into the change queue, so the
// host learns of every change by polling.
#pragma once

#include <atomic>

#include "toolkit/toolkit.h"

class ChangeQueue;
struct EntryState;

class TrackedItem : public toolkit::OpcItem {
public:
    TrackedItem(toolkit::OpcGroup* parent, ChangeQueue* queue, const std::atomic<int>* filterMode);

    // Each compares before locking, then under queueLock pushes the item (the
    // result is not looked at) and stores the field. They return 1 always.
    int setReadResult(HRESULT result) override;
    int setQuality(WORD quality) override;
    int setTimeStamp(const FILETIME* timestamp) override;
    int setValue(const VARIANT* value) override;
    int setWriteResult(HRESULT result) override;

    // Where the item's one entry is. kInRing: in the queue's ring. kTaken: a
    // host call has taken it from the ring with a copy of the item's state
    // and not handed it over yet; kTakenChanged: the same, and a field was
    // stored since the copy was made, so the copy must be made again before
    // it is handed over. Moves: none -> ring (push), ring -> taken (a host
    // call under queueLock), taken -> changed (a store, under queueLock or
    // by the lock-free result store), changed -> taken (a host call makes
    // the copy again under queueLock), taken -> none (the hand-over, by
    // compare-and-swap, without queueLock), ring -> none (pop).
    enum EntryPlace : unsigned char { kNoEntry = 0, kInRing = 1, kTaken = 2, kTakenChanged = 3 };
    EntryPlace entryPlace() const { return static_cast<EntryPlace>(place_.load(std::memory_order_acquire)); }

    // The queued flag: whether the item has an entry (in the ring or taken).
    bool isQueued() const { return entryPlace() != kNoEntry; }
    // Called under queueLock. markQueued: the item's entry is in the ring.
    // clearQueued: the item has no entry in the ring any more; an entry that
    // a host call has taken keeps its place (it is handed over or dropped by
    // the queue itself).
    void markQueued() { place_.store(kInRing, std::memory_order_release); }
    void clearQueued();

    // For the queue (under queueLock): the item's entry leaves the ring for a
    // host call, or a taken entry is dropped.
    void markTaken() { place_.store(kTaken, std::memory_order_release); }
    void dropEntry() { place_.store(kNoEntry, std::memory_order_release); }
    // A store to an item whose entry is taken: its copy must be made again.
    // Called before the field is stored.
    void noteStore();
    // The hand-over of a taken entry: true when nothing was stored since its
    // copy was made (the item has no entry after this), false when the copy
    // must be made again. Takes no lock.
    bool handOver();

    // Copies the item's state (results, quality, timestamp, value) into the
    // entry; the caller holds queueLock, under which every store of these
    // fields is made. The value is a plain copy when it has no heap parts,
    // else a VariantCopy: false (the entry keeps its old value) when that
    // fails.
    bool copyState(EntryState& entry) const;
    // Whether the stored value has no heap parts (a plain copy copies it);
    // the caller holds queueLock.
    bool valueIsFlat() const;

    // The item's path with this delimiter, made once and again only when the
    // delimiter changed. Only the host's queue call uses it, under the
    // queue's take lock. Throws ToolkitError when the text cannot be made.
    const toolkit::ToolkitText& pathText(char delimiter);

protected:
    ~TrackedItem() override;
    // One pass over a whole update: the change tests first, then, if
    // anything changed, queueLock (not taken again inside a delivery that
    // holds it), one push and the stores (timestamp and value under one hold
    // of objectLock). The host never reads the item half-updated, and a
    // change of several fields enters the queue once.
    void applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) override;
    // queueLock across the setters of updateFailure, for the same reasons.
    void beginUpdate() override;
    void endUpdate() override;

private:
    // The FilterMode rule shared by read and write results: 1 to store (and
    // queue unless mode 3), 0 to drop.
    bool resultPasses(HRESULT incoming, HRESULT stored, int mode) const;
    template <class Store>
    void storeResult(HRESULT result, HRESULT stored, Store store);

    ChangeQueue* queue_;
    const std::atomic<int>* filterMode_;
    std::atomic<unsigned char> place_{kNoEntry};
    char pathDelimiter_ = 0;
    toolkit::ToolkitText path_;
};

// The factory that makes the toolkit build TrackedItems; the root holds the
// only reference once setCreator has it.
class TrackedItemCreator : public toolkit::ObjectCreator {
public:
    TrackedItemCreator(ChangeQueue* queue, const std::atomic<int>* filterMode);
    // A new TrackedItem with one reference for the caller; raises the toolkit's
    // "Out of memory" error when memory runs out.
    toolkit::OpcItem* createItem(toolkit::OpcGroup* group) override;

protected:
    ~TrackedItemCreator() override;

private:
    ChangeQueue* queue_;
    const std::atomic<int>* filterMode_;
};
