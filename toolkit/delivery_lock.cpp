// The delivery lock a library may give the toolkit.
#include "toolkit/delivery_lock.h"

#include <atomic>

namespace toolkit {

namespace {

std::atomic<RecursiveLock*> deliveryLock{nullptr};

// Without a library's lock the toolkit still orders every delivery against
// an abandonment (toolkit/connections.h) through one of its own.
RecursiveLock& ownDeliveryLock() {
    static RecursiveLock* lock = new RecursiveLock;  // deliveries may run at exit
    return *lock;
}

}  // namespace

void setDeliveryLock(RecursiveLock* lock) { deliveryLock.store(lock, std::memory_order_release); }

DeliveryBatch::DeliveryBatch() : lock_(deliveryLock.load(std::memory_order_acquire)) {
    if (!lock_) lock_ = &ownDeliveryLock();
    lock_->lock(INFINITE);
}

DeliveryBatch::~DeliveryBatch() { lock_->unlock(); }

void DeliveryBatch::giveWay() {
    if (RecursiveLock* lock = deliveryLock.load(std::memory_order_acquire)) lock->giveWay();
}

}  // namespace toolkit
