// The delivery lock (setDeliveryLock): held across each chunk of a callback's
// items, so that the lock changes hands once per chunk instead of once per
// item, while whoever else takes it (the host reading the items) waits at
// most for one chunk, not for a whole callback.
#pragma once

#include "toolkit/toolkit.h"

namespace toolkit {

// Items delivered under one hold of the delivery lock: a few microseconds of
// item updates in the simulation server's process under Wine, short enough
// for a reader that spins while it waits, long enough that the hand-overs
// cost little beside the updates (16 and 256 measured no better at 10,000
// items).
constexpr unsigned kDeliveryChunk = 64;

// Holds the delivery lock (the toolkit's own when none is set) for as long as
// it lives. Taken
// before any item's setters run, so it comes before every lock they take.
class DeliveryBatch {
public:
    DeliveryBatch();
    ~DeliveryBatch();
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;

    // Between two batches of one delivery: lets a thread that waits for the
    // delivery lock take it before the next batch does (RecursiveLock::giveWay).
    static void giveWay();

private:
    RecursiveLock* lock_;
};

// Calls deliver(i) for i = 0 .. count-1 in order, holding the delivery lock
// across each kDeliveryChunk of them; between two chunks the lock is let go,
// and a thread waiting for it gets it before the next chunk. deliver must not
// throw.
template <class Deliver>
void deliverInChunks(unsigned long count, Deliver deliver) {
    for (unsigned long first = 0; first < count; first += kDeliveryChunk) {
        const unsigned long end = count - first > kDeliveryChunk ? first + kDeliveryChunk : count;
        {
            DeliveryBatch batch;
            for (unsigned long i = first; i < end; ++i) deliver(i);
        }
        if (end < count) DeliveryBatch::giveWay();
    }
}

}  // namespace toolkit
