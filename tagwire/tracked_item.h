// TrackedItem: the library's item class. Every item the toolkit makes for a
// configuration is one (TrackedItemCreator installs it). Its cache setters
// store a changed field and enter the item once into the change queue, so the
// host learns of every change by polling.
#pragma once

#include <atomic>

#include "toolkit/toolkit.h"

class ChangeQueue;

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

    // The queued flag; read and written only under queueLock.
    bool isQueued() const { return queued_; }
    void markQueued() { queued_ = true; }
    void clearQueued() { queued_ = false; }

protected:
    ~TrackedItem() override;
    // queueLock is held across a whole update, so the host never reads the
    // item half-updated (a new timestamp with the old value), and a change
    // of several fields enters the queue once.
    void beginUpdate() override;
    void endUpdate() override;

private:
    // The FilterMode rule shared by read and write results: 1 to store (and
    // queue unless mode 3), 0 to drop.
    bool resultPasses(HRESULT incoming, HRESULT stored, int mode) const;
    template <class Store>
    void storeResult(HRESULT result, HRESULT stored, Store store);

    ChangeQueue* queue_;
    bool queued_ = false;
    const std::atomic<int>* filterMode_;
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
