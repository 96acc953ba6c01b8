// The delivery lock (setDeliveryLock): held across each delivery of a
// callback's items, so that those who read the items under the same lock see
// the callback as one step, and the lock changes hands once per callback
// instead of once per item.
#pragma once

#include "toolkit/toolkit.h"

namespace toolkit {

// Holds the delivery lock, if one is set, for as long as it lives. Taken
// before any item's setters run, so it comes before every lock they take.
class DeliveryBatch {
public:
    DeliveryBatch();
    ~DeliveryBatch();
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;

private:
    RecursiveLock* lock_;
};

}  // namespace toolkit
