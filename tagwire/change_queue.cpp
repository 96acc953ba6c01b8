// The change queue's ring. Every operation but entryCount runs under
// queueLock; push and pop are called with it held by the caller.
#include "tagwire/change_queue.h"

#include <new>

#include "tagwire/tracked_item.h"

ChangeQueue::ChangeQueue() noexcept = default;

ChangeQueue::~ChangeQueue() {
    delete[] slots_;
}

void ChangeQueue::dropSlots() {
    delete[] slots_;
    slots_ = nullptr;
    readIndex_ = 0;
    writeIndex_ = 0;
    entryCount_.store(0, std::memory_order_release);
}

void ChangeQueue::resize(int itemCount) {
    toolkit::LockGuard guard(lock_);
    dropSlots();
    capacity_ = itemCount < 0 ? 1 : itemCount + 1;
    // Without slots the queue refuses every item, which is what a failed
    // allocation leaves behind.
    slots_ = new (std::nothrow) TrackedItem*[static_cast<size_t>(capacity_)]();
}

bool ChangeQueue::resizeKeepingEntries(int itemCount) {
    toolkit::LockGuard guard(lock_);
    const int newCapacity = itemCount < 0 ? 1 : itemCount + 1;
    const int count = entryCount_.load(std::memory_order_relaxed);
    if (count >= newCapacity) return false;
    TrackedItem** fresh = new (std::nothrow) TrackedItem*[static_cast<size_t>(newCapacity)]();
    if (fresh == nullptr) return false;
    for (int i = 0; i < count; ++i) fresh[i] = slots_[(readIndex_ + i) % capacity_];
    delete[] slots_;
    slots_ = fresh;
    capacity_ = newCapacity;
    readIndex_ = 0;
    writeIndex_ = count % newCapacity;
    entryCount_.store(count, std::memory_order_release);
    return true;
}

void ChangeQueue::reset() {
    toolkit::LockGuard guard(lock_);
    dropSlots();
    capacity_ = 0;
}

int ChangeQueue::push(TrackedItem* item) {
    toolkit::LockGuard guard(lock_);
    if (item == nullptr || item->isQueued() || slots_ == nullptr) return 0;
    const int count = entryCount_.load(std::memory_order_relaxed);
    if (count >= capacity_) {
        // Full: the oldest entry gives way. Its item must be able to queue
        // again, or it would never reach the host after this.
        slots_[readIndex_]->clearQueued();
        readIndex_ = (readIndex_ + 1) % capacity_;
    }
    slots_[writeIndex_] = item;
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    if (count < capacity_) entryCount_.store(count + 1, std::memory_order_release);
    item->markQueued();
    return 1;
}

TrackedItem* ChangeQueue::pop() {
    toolkit::LockGuard guard(lock_);
    const int count = entryCount_.load(std::memory_order_relaxed);
    if (count <= 0 || slots_ == nullptr) return nullptr;
    TrackedItem* item = slots_[readIndex_];
    slots_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) % capacity_;
    entryCount_.store(count - 1, std::memory_order_release);
    item->clearQueued();
    item->addRef();
    return item;
}
