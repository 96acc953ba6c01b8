// TrackedItem: the library's item class. Every item the toolkit makes for a
// configuration is one (TrackedItemCreator installs it). Its cache setters
// store a changed field and enter the item once into the change queue, so the
// host learns of every change by polling.
#pragma once

#include <atomic>
#include <memory>

#include "toolkit/toolkit.h"

class ChangeQueue;
struct EntryState;

// An item's path with the delimiter it was made with, made again only when
// the delimiter changed. Only the host's queue calls touch it, under the
// queue's take lock; it lives apart from the item, so reading it costs the
// thread that delivers the item's changes nothing.
class ItemPathText {
public:
    // Throws ToolkitError when the text cannot be made.
    const toolkit::ToolkitText& of(toolkit::OpcItem* item, char delimiter);

private:
    bool made_ = false;
    char delimiter_ = 0;
    toolkit::ToolkitText text_;
};

class TrackedItem : public toolkit::OpcItem {
public:
    // Throws ToolkitError when memory runs out.
    TrackedItem(toolkit::OpcGroup* parent, ChangeQueue* queue, const std::atomic<int>* filterMode);

    // Each compares before locking, then under queueLock stores the field
    // and enters the item into the queue (the result is not looked at), or
    // brings its entry up to date. They return 1 always.
    int setReadResult(HRESULT result) override;
    int setQuality(WORD quality) override;
    int setTimeStamp(const FILETIME* timestamp) override;
    int setValue(const VARIANT* value) override;
    int setWriteResult(HRESULT result) override;

    // The queued flag: whether the item has an entry (waiting in the ring or
    // taken by a host call), or still has the flag of entries a reset
    // dropped. Called under queueLock.
    bool isQueued() const;
    // Called under queueLock. markQueued: the item's entry is the one the
    // queue holds for it. clearQueued: the item has none; its next change
    // makes one.
    void markQueued() { hasEntry_.store(true, std::memory_order_relaxed); }
    void clearQueued() { hasEntry_.store(false, std::memory_order_relaxed); }

    // Copies the item's state (results, quality, timestamp, value) into the
    // entry; the caller holds queueLock, under which every store of these
    // fields is made. The value is a plain copy when it has no heap parts,
    // else a VariantCopy: false when that fails.
    bool copyState(EntryState& entry) const;
    // Whether the stored value has no heap parts (a plain copy copies it);
    // the caller holds queueLock.
    bool valueIsFlat() const;

protected:
    ~TrackedItem() override;
    // One pass over a whole update: the change tests first, then, if
    // anything changed, queueLock (not taken again inside a delivery that
    // holds it), the stores (timestamp and value under one hold of
    // objectLock) and one push. The host never reads the item half-updated,
    // and a change of several fields enters the queue once.
    void applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) override;
    // queueLock across the setters of updateFailure, for the same reasons.
    void beginUpdate() override;
    void endUpdate() override;

private:
    friend class ChangeQueue;

    // The FilterMode rule shared by read and write results: 1 to store (and
    // queue unless mode 3), 0 to drop.
    bool resultPasses(HRESULT incoming, HRESULT stored, int mode) const;
    template <class Store>
    void storeResult(HRESULT result, HRESULT stored, Store store);
    // After a store that makes no entry (FilterMode 3): an entry the item
    // has shows it too.
    void refreshEntry(bool lockHeld);

    ChangeQueue* queue_;
    const std::atomic<int>* filterMode_;
    std::unique_ptr<ItemPathText> path_;
    // The item's entry, kept by the queue under queueLock: its position and
    // slot, the queue's epoch it was made in, and the flag (read without the lock only
    // to skip the lock when there is surely nothing to bring up to date).
    unsigned entryPosition_ = 0;
    unsigned entrySlot_ = 0;
    unsigned entryEpoch_ = 0;
    std::atomic<bool> hasEntry_{false};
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
