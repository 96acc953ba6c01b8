// The delivery lock a library may give the toolkit.
#include "toolkit/delivery_lock.h"

#include <atomic>

namespace toolkit {

namespace {

std::atomic<RecursiveLock*> deliveryLock{nullptr};

}  // namespace

void setDeliveryLock(RecursiveLock* lock) { deliveryLock.store(lock, std::memory_order_release); }

DeliveryBatch::DeliveryBatch() : lock_(deliveryLock.load(std::memory_order_acquire)) {
    if (lock_) lock_->lock(INFINITE);
}

DeliveryBatch::~DeliveryBatch() {
    if (lock_) lock_->unlock();
}

void DeliveryBatch::giveWay() {
    if (RecursiveLock* lock = deliveryLock.load(std::memory_order_acquire)) lock->giveWay();
}

}  // namespace toolkit
