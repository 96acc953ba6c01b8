// The tracked item's setters and the change queue, driven the way the toolkit
// drives them (updateCache, completeWrite, the setters), without a server.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/change_queue.h"
#include "tagwire/tracked_item.h"
#include "tests/support/variant_values.h"
#include "toolkit/toolkit_error.h"

namespace {

constexpr HRESULT kFailure = static_cast<HRESULT>(0xC0040007);   // unknown item ID
constexpr HRESULT kOtherFailure = static_cast<HRESULT>(0xC0040008);
constexpr HRESULT kClamped = static_cast<HRESULT>(0x0004000E);   // OPC_S_CLAMP: written, but clamped

FILETIME fileTime(unsigned long long t) {
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(t);
    f.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return f;
}

LONG valueOf(TrackedItem* item) {
    VARIANT v;
    VariantInit(&v);
    item->getValue(&v);
    EXPECT_EQ(v.vt, VT_I4);
    const LONG result = v.lVal;
    VariantClear(&v);
    return result;
}

struct ItemRelease {
    void operator()(TrackedItem* item) const { item->release(); }
};
using ItemPtr = std::unique_ptr<TrackedItem, ItemRelease>;

class QueueFixture : public ::testing::Test {
protected:
    ItemPtr makeItem() { return ItemPtr(new TrackedItem(nullptr, &queue, &filterMode)); }
    // Pops, releases the caller's reference and gives the item (still alive,
    // owned by the test).
    TrackedItem* popOne() {
        toolkit::LockGuard guard(queue.queueLock());
        TrackedItem* item = queue.pop();
        if (item != nullptr) item->release();
        return item;
    }
    // One data change as the toolkit delivers it.
    static void deliver(TrackedItem* item, LONG value, WORD quality, unsigned long long time) {
        VARIANT v = makeI4(value);
        FILETIME f = fileTime(time);
        item->updateCache(S_OK, &v, quality, &f);
    }

    ChangeQueue queue;
    std::atomic<int> filterMode{3};
};

// An item whose quality setter, in the middle of an update, lets another
// thread try the queue's lock as the host's OPCreadQueue would.
class ProbedItem : public TrackedItem {
public:
    ProbedItem(ChangeQueue* queue, const std::atomic<int>* filterMode)
        : TrackedItem(nullptr, queue, filterMode), probedQueue_(queue) {}
    bool hostCouldReadMidUpdate = false;
    int probes = 0;
    int setQuality(WORD quality) override {
        const int result = TrackedItem::setQuality(quality);
        ++probes;
        std::thread host([this] {
            if (probedQueue_->queueLock().lock(0)) {
                hostCouldReadMidUpdate = true;
                probedQueue_->queueLock().unlock();
            }
        });
        host.join();
        return result;
    }

private:
    ChangeQueue* probedQueue_;
};

// An interface value whose AddRef, which runs when an update copies the value
// into the item (after its quality was stored), lets another thread try the
// queue's lock as the host's OPCreadQueue would.
class LockProbe : public IUnknown {
public:
    explicit LockProbe(ChangeQueue* queue) : queue_(queue) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        if (probing) {
            ++probes;
            std::thread host([this] {
                if (queue_->queueLock().lock(0)) {
                    hostCouldReadMidUpdate = true;
                    queue_->queueLock().unlock();
                }
            });
            host.join();
        }
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    bool probing = true;
    bool hostCouldReadMidUpdate = false;
    int probes = 0;

private:
    ChangeQueue* queue_;
    ULONG refs_ = 1;
};

TEST_F(QueueFixture, AnUpdateIsOneStepForTheHost) {
    queue.resize(2);
    // A data change, in the one pass of updateCache: probed while the value
    // is stored, after the quality.
    {
        ItemPtr item = makeItem();
        LockProbe probe(&queue);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = &probe;
        FILETIME f = fileTime(700);
        item->updateCache(S_OK, &v, 0xC0, &f);
        probe.probing = false;
        EXPECT_GT(probe.probes, 0) << "the probe never ran inside the update";
        EXPECT_FALSE(probe.hostCouldReadMidUpdate) << "the host could take the item between two fields of one update";
        EXPECT_EQ(queue.entryCount(), 1);
        EXPECT_EQ(popOne(), item.get());
        EXPECT_EQ(item->getQuality(), 0xC0);
        EXPECT_EQ(item->getTimeStamp().dwLowDateTime, 700u);
        EXPECT_EQ(queue.entryCount(), 0) << "one update, one entry";
        VARIANT empty;
        VariantInit(&empty);
        item->updateCache(S_OK, &empty, 0xC0, &f);  // gives the probe's reference back
        popOne();
    }
    // A lost connection, through the setters one by one: probed between the
    // quality and the timestamp.
    {
        ItemPtr item(new ProbedItem(&queue, &filterMode));
        item->updateFailure(kFailure, true);
        auto* probed = static_cast<ProbedItem*>(item.get());
        EXPECT_GT(probed->probes, 0) << "the probe never ran inside the update";
        EXPECT_FALSE(probed->hostCouldReadMidUpdate)
            << "the host could take the item between two fields of one update";
        EXPECT_EQ(queue.entryCount(), 1);
        EXPECT_EQ(popOne(), item.get());
        EXPECT_EQ(item->getQuality(), 0x18);
        EXPECT_EQ(queue.entryCount(), 0) << "one update, one entry";
    }
}

TEST_F(QueueFixture, ABurstOfChangesCoalescesIntoOneEntryWithTheLatestState) {
    queue.resize(1);
    ItemPtr item = makeItem();
    deliver(item.get(), 1, 0xC0, 100);
    deliver(item.get(), 2, 0xC0, 200);
    deliver(item.get(), 1, 0xC0, 300);
    EXPECT_EQ(queue.entryCount(), 1);
    EXPECT_EQ(popOne(), item.get());
    EXPECT_EQ(valueOf(item.get()), 1);
    EXPECT_EQ(item->getTimeStamp().dwLowDateTime, 300u);
    EXPECT_EQ(popOne(), nullptr);
}

TEST_F(QueueFixture, OnlyAnUpdateThatChangesSomethingQueues) {
    struct Case {
        const char* what;
        LONG value;
        WORD quality;
        unsigned long long time;
        bool queues;
    } cases[] = {
        {"same value, quality and timestamp", 5, 0xC0, 1000, false},
        {"new timestamp only", 5, 0xC0, 2000, true},
        {"new quality only", 5, 0x18, 1000, true},
        {"new value only", 6, 0xC0, 1000, true},
    };
    queue.resize(1);
    for (const Case& c : cases) {
        ItemPtr item = makeItem();
        deliver(item.get(), 5, 0xC0, 1000);
        ASSERT_EQ(popOne(), item.get());
        deliver(item.get(), c.value, c.quality, c.time);
        EXPECT_EQ(queue.entryCount(), c.queues ? 1 : 0) << c.what;
        EXPECT_EQ(valueOf(item.get()), c.value) << c.what;
        EXPECT_EQ(item->getQuality(), c.quality) << c.what;
        EXPECT_EQ(item->getTimeStamp().dwLowDateTime, static_cast<DWORD>(c.time)) << c.what;
        popOne();
    }
}

// Empty, null, error and DECIMAL values repeated by every cyclic read queue the
// item once, not on every update.
TEST_F(QueueFixture, RepeatedEmptyNullErrorAndDecimalValuesQueueOnce) {
    queue.resize(1);
    for (VARTYPE vt : {VARTYPE(VT_EMPTY), VARTYPE(VT_ERROR), VARTYPE(VT_NULL), VARTYPE(VT_DECIMAL)}) {
        ItemPtr item = makeItem();
        VARIANT v;
        VariantInit(&v);
        if (vt == VT_ERROR) v.scode = DISP_E_PARAMNOTFOUND;
        if (vt == VT_DECIMAL) VarDecFromR8(12.5, &v.decVal);
        v.vt = vt;
        FILETIME f = fileTime(42);
        for (int round = 0; round < 3; ++round) {
            item->updateCache(S_OK, &v, 0xC0, &f);
            EXPECT_EQ(queue.entryCount(), round == 0 ? 1 : 0) << "vt " << vt << " round " << round;
            popOne();
        }
    }
}

// How each FilterMode treats a new read or write result, from a stored result.
struct ResultCase {
    int mode;
    HRESULT stored;    // the result the item holds before
    HRESULT incoming;
    bool queues;
    HRESULT storedAfter;
};

const ResultCase kResultCases[] = {
    {1, S_OK, S_OK, false, S_OK},
    {1, S_OK, kFailure, true, kFailure},
    {1, kFailure, S_OK, false, kFailure},             // a later good read keeps the failure
    {1, kFailure, kFailure, true, kFailure},
    {1, S_OK, kClamped, true, kClamped},              // a success code other than 0 is kept: the host learns of the clamp
    {2, S_OK, S_OK, false, S_OK},
    {2, S_OK, kFailure, true, kFailure},
    {2, kFailure, S_OK, true, S_OK},                  // back to good queues
    {2, kFailure, kFailure, false, kFailure},
    {2, kFailure, kOtherFailure, true, kOtherFailure},
    {2, S_OK, kClamped, true, kClamped},              // a success code that differs is a change
    {3, S_OK, kFailure, false, kFailure},             // stored, never queued
    {3, kFailure, S_OK, false, S_OK},
    {0, S_OK, kFailure, false, S_OK},                 // any other mode drops
    {4, S_OK, kFailure, false, S_OK},
    {-1, kFailure, S_OK, false, kFailure},
};

TEST_F(QueueFixture, FilterModeDecidesWhichReadAndWriteResultsAreStoredAndQueued) {
    queue.resize(1);
    for (bool writeSide : {false, true}) {
        for (const ResultCase& c : kResultCases) {
            ItemPtr item = makeItem();
            // Put the starting result in place under mode 3 (stores without queueing).
            filterMode = 3;
            if (writeSide) item->setWriteResult(c.stored); else item->setReadResult(c.stored);
            ASSERT_EQ(queue.entryCount(), 0);
            filterMode = c.mode;
            if (writeSide) item->completeWrite(c.incoming); else item->setReadResult(c.incoming);
            const HRESULT now = writeSide ? item->getWriteResult() : item->getReadResult();
            const HRESULT other = writeSide ? item->getReadResult() : item->getWriteResult();
            const char* side = writeSide ? "write" : "read";
            EXPECT_EQ(queue.entryCount(), c.queues ? 1 : 0)
                << side << " mode " << c.mode << " stored 0x" << std::hex << c.stored << " new 0x" << c.incoming;
            EXPECT_EQ(now, c.storedAfter) << side << " mode " << c.mode;
            EXPECT_EQ(other, S_OK) << side << ": the other result is not touched";
            popOne();
        }
    }
}

TEST_F(QueueFixture, AFailedReadTouchesOnlyTheReadResultAndAGoodChangeThenShowsZero) {
    queue.resize(1);
    ItemPtr item = makeItem();
    deliver(item.get(), 7, 0xC0, 100);
    popOne();
    VARIANT v = makeI4(8);
    FILETIME f = fileTime(200);
    item->updateCache(kFailure, &v, 0x00, &f);  // mode 3: stored, not queued
    EXPECT_EQ(queue.entryCount(), 0);
    EXPECT_EQ(item->getReadResult(), kFailure);
    EXPECT_EQ(valueOf(item.get()), 7);
    EXPECT_EQ(item->getQuality(), 0xC0);
    deliver(item.get(), 8, 0xC0, 300);
    EXPECT_EQ(queue.entryCount(), 1);
    EXPECT_EQ(item->getReadResult(), S_OK);
}

TEST_F(QueueFixture, EntriesComeOutInTheOrderTheirItemsFirstChanged) {
    queue.resize(3);
    EXPECT_EQ(queue.capacity(), 4);
    ItemPtr a = makeItem(), b = makeItem(), c = makeItem();
    deliver(b.get(), 1, 0xC0, 1);
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 2, 0xC0, 2);  // queued already: no second entry, no move
    deliver(c.get(), 1, 0xC0, 1);
    EXPECT_EQ(queue.entryCount(), 3);
    EXPECT_EQ(popOne(), b.get());
    deliver(b.get(), 3, 0xC0, 3);  // after its pop: queues again, at the end
    EXPECT_EQ(popOne(), a.get());
    EXPECT_EQ(popOne(), c.get());
    EXPECT_EQ(popOne(), b.get());
    EXPECT_EQ(valueOf(b.get()), 3);
    EXPECT_EQ(popOne(), nullptr);
    EXPECT_EQ(queue.entryCount(), 0);
}

TEST_F(QueueFixture, PopHandsTheCallerOneReference) {
    queue.resize(1);
    ItemPtr item = makeItem();
    deliver(item.get(), 1, 0xC0, 1);
    TrackedItem* popped;
    {
        toolkit::LockGuard guard(queue.queueLock());
        popped = queue.pop();
    }
    ASSERT_EQ(popped, item.get());
    EXPECT_EQ(item->addRef(), 3);   // the test's, the pop's, this one
    item->release();
    EXPECT_EQ(popped->release(), 1);
}

TEST_F(QueueFixture, WithoutSlotsChangesAreStoredButNothingQueues) {
    ItemPtr item = makeItem();
    for (int step = 0; step < 3; ++step) {
        if (step == 1) { queue.resize(2); queue.reset(); }
        if (step == 2) queue.resize(0);  // no items: one slot, still nothing lost
        deliver(item.get(), 10 + step, 0xC0, 10 + step);
        EXPECT_EQ(valueOf(item.get()), 10 + step) << "step " << step;
        if (step < 2) {
            EXPECT_EQ(queue.entryCount(), 0) << "step " << step;
            EXPECT_EQ(queue.capacity(), 0) << "step " << step;
            EXPECT_EQ(queue.push(item.get()), 0);
        }
    }
}

TEST_F(QueueFixture, ResetDropsEntriesAndLeavesTheirFlagsSet) {
    queue.resize(2);
    ItemPtr item = makeItem();
    deliver(item.get(), 1, 0xC0, 1);
    queue.reset();
    EXPECT_EQ(queue.entryCount(), 0);
    EXPECT_EQ(queue.capacity(), 0);
    EXPECT_TRUE(item->isQueued());
    queue.resize(2);
    deliver(item.get(), 2, 0xC0, 2);
    EXPECT_EQ(queue.entryCount(), 0) << "a dropped entry's item stays marked until the flag is cleared";
    {
        toolkit::LockGuard guard(queue.queueLock());
        item->clearQueued();
    }
    deliver(item.get(), 3, 0xC0, 3);
    EXPECT_EQ(queue.entryCount(), 1);
}

TEST_F(QueueFixture, ResizingKeepingEntriesMovesThemInOrderAcrossTheWrap) {
    queue.resize(2);  // three slots
    ItemPtr a = makeItem(), b = makeItem(), c = makeItem();
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 1, 0xC0, 1);
    EXPECT_EQ(popOne(), a.get());
    deliver(c.get(), 1, 0xC0, 1);
    deliver(a.get(), 2, 0xC0, 2);  // the ring has wrapped: b, c, a
    ASSERT_TRUE(queue.resizeKeepingEntries(5));
    EXPECT_EQ(queue.capacity(), 6);
    EXPECT_EQ(queue.entryCount(), 3);
    EXPECT_TRUE(b->isQueued());
    ItemPtr d = makeItem();
    deliver(d.get(), 1, 0xC0, 1);
    for (TrackedItem* expected : {b.get(), c.get(), a.get(), d.get()}) EXPECT_EQ(popOne(), expected);
    EXPECT_EQ(popOne(), nullptr);

    deliver(a.get(), 3, 0xC0, 3);
    deliver(b.get(), 3, 0xC0, 3);
    EXPECT_FALSE(queue.resizeKeepingEntries(1)) << "two entries do not fit in two slots";
    EXPECT_EQ(queue.capacity(), 6);
    EXPECT_EQ(queue.entryCount(), 2);
}

TEST_F(QueueFixture, AFullRingKeepsTheNewestEntriesAndTheDroppedItemCanQueueAgain) {
    queue.resize(1);  // two slots, three items: more than the sizing allows
    ItemPtr a = makeItem(), b = makeItem(), c = makeItem();
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 1, 0xC0, 1);
    deliver(c.get(), 1, 0xC0, 1);
    EXPECT_EQ(queue.entryCount(), 2);
    EXPECT_FALSE(a->isQueued());
    EXPECT_EQ(popOne(), b.get());
    deliver(a.get(), 2, 0xC0, 2);
    EXPECT_EQ(popOne(), c.get());
    EXPECT_EQ(popOne(), a.get());
    EXPECT_EQ(popOne(), nullptr);
}

// Delivery threads change items while the host pops: the host must see each
// item's final state, however the changes and pops interleave.
TEST_F(QueueFixture, NoChangeIsLostUnderConcurrentDeliveryAndPolling) {
    constexpr int kItems = 64;
    constexpr int kRounds = 300;
    queue.resize(kItems);
    std::vector<ItemPtr> items;
    for (int i = 0; i < kItems; ++i) items.push_back(makeItem());
    std::vector<LONG> seen(kItems, -1);
    std::atomic<int> writersLeft{2};

    auto writer = [&](int first) {
        for (int round = 1; round <= kRounds; ++round)
            for (int i = first; i < kItems; i += 2) deliver(items[i].get(), round, 0xC0, round);
        --writersLeft;
    };
    auto drain = [&] {
        for (;;) {
            toolkit::LockGuard guard(queue.queueLock());
            TrackedItem* item = queue.pop();
            if (item == nullptr) return;
            // Under queueLock no update is half stored (an update is one step
            // under it); one that comes after this pop queues the item again.
            VARIANT v;
            VariantInit(&v);
            item->getValue(&v);
            for (int i = 0; i < kItems; ++i)
                if (items[i].get() == item) seen[i] = v.vt == VT_I4 ? v.lVal : 0;
            VariantClear(&v);
            item->release();
        }
    };
    std::thread w0(writer, 0), w1(writer, 1);
    while (writersLeft > 0) {
        drain();
        SwitchToThread();  // let the writers at the lock
    }
    w0.join();
    w1.join();
    drain();
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[i], kRounds) << "item " << i;
    EXPECT_EQ(queue.entryCount(), 0);
}

// ---------------------------------------------------------------------------
// The host's way: takeEntry, which takes a batch of entries out of the ring
// and hands them over one a call.

// What one takeEntry handed over.
struct Taken {
    TrackedItem* item = nullptr;
    LONG value = 0;
    DWORD time = 0;
    WORD quality = 0;
    int result = 0;
};

class TakeFixture : public QueueFixture {
protected:
    Taken take() {
        Taken t;
        auto write = [&t](const EntryState& entry) {
            t.item = entry.item;
            t.value = entry.value.vt == VT_I4 ? entry.value.lVal : -1;
            t.time = entry.timestamp.dwLowDateTime;
            t.quality = entry.quality;
        };
        t.result = queue.takeEntry(write);
        return t;
    }
    // The items of every entry taken until none is left.
    std::vector<TrackedItem*> takeAll() {
        std::vector<TrackedItem*> order;
        for (Taken t = take(); t.item != nullptr; t = take()) order.push_back(t.item);
        return order;
    }
};

TEST_F(TakeFixture, AnEntryTakenWithOthersShowsItsItemsStateWhenHandedOver) {
    queue.resize(3);
    ItemPtr a = makeItem(), b = makeItem(), c = makeItem();
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 1, 0xC0, 1);
    deliver(c.get(), 1, 0xC0, 1);
    Taken first = take();  // takes all three out of the ring, hands over a
    EXPECT_EQ(first.item, a.get());
    EXPECT_EQ(first.result, 2);
    EXPECT_EQ(queue.entryCount(), 2) << "the two taken with it still wait";
    deliver(b.get(), 2, 0x40, 2);  // b's entry is taken: no second entry
    EXPECT_EQ(queue.entryCount(), 2);
    deliver(a.get(), 2, 0xC0, 2);  // a has no entry any more: a new one, last
    EXPECT_EQ(queue.entryCount(), 3);
    Taken second = take();
    EXPECT_EQ(second.item, b.get());
    EXPECT_EQ(second.value, 2) << "the state when handed over, not when taken";
    EXPECT_EQ(second.time, 2u);
    EXPECT_EQ(second.quality, 0x40);
    // The result counts the ring as it was when the batch was taken, until
    // the batch is handed over; OPCcheckQueue's count is exact.
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(queue.entryCount(), 2);
    Taken third = take();
    EXPECT_EQ(third.item, c.get());
    EXPECT_EQ(third.result, 1) << "the batch is over: a's new entry counted";
    Taken last = take();
    EXPECT_EQ(last.item, a.get());
    EXPECT_EQ(last.value, 2);
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(take().result, 0) << "nothing waiting";
    EXPECT_FALSE(a->isQueued());
    EXPECT_FALSE(b->isQueued());
}

TEST_F(TakeFixture, AnEntryWhoseOutputsCannotBeMadeStaysTheOldest) {
    queue.resize(2);
    ItemPtr a = makeItem(), b = makeItem();
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 1, 0xC0, 1);
    for (int failures = 0; failures < 2; ++failures) {
        int calls = 0;
        auto failing = [&calls](const EntryState&) {
            ++calls;
            throw toolkit::ToolkitError::outOfMemory();
        };
        EXPECT_EQ(queue.takeEntry(failing), -1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(queue.entryCount(), 2) << "nothing was handed over";
    }
    deliver(a.get(), 2, 0xC0, 2);  // still queued: no new entry
    EXPECT_EQ(queue.entryCount(), 2);
    Taken t = take();
    EXPECT_EQ(t.item, a.get());
    EXPECT_EQ(t.value, 2);
    EXPECT_EQ(take().item, b.get());
    EXPECT_EQ(queue.entryCount(), 0);
}

// A delivery stores into the item while the host's outputs are being written:
// the entry is written again, from the item under queueLock, with the new
// state, and that change needs no entry of its own. No delivery can come
// between that second write and the hand-over: one that tries waits for it
// and then makes a new entry.
TEST_F(TakeFixture, AChangeWhileTheOutputsAreWrittenIsWrittenAgainNotQueuedAgain) {
    for (int changingCalls : {1, 2}) {
        queue.resize(1);
        ItemPtr item = makeItem();
        deliver(item.get(), 1, 0xC0, 1);
        std::vector<LONG> written;
        std::thread late;
        auto write = [&](const EntryState& entry) {
            written.push_back(entry.value.lVal);
            if (static_cast<int>(written.size()) > changingCalls) return;
            const LONG next = static_cast<LONG>(written.size()) + 1;
            std::thread delivery([&item, next] { deliver(item.get(), next, 0xC0, static_cast<unsigned long long>(next)); });
            if (written.size() == 1) {
                delivery.join();
            } else {
                late = std::move(delivery);  // this write holds queueLock: the delivery waits for it
            }
        };
        EXPECT_EQ(queue.takeEntry(write), 0) << changingCalls;
        if (late.joinable()) late.join();
        EXPECT_EQ(written, (std::vector<LONG>{1, 2})) << changingCalls;
        if (changingCalls == 2) {
            EXPECT_EQ(queue.entryCount(), 1) << "the change after the hand-over has an entry of its own";
            EXPECT_EQ(take().value, 3);
        }
        EXPECT_EQ(queue.entryCount(), 0) << changingCalls;
        queue.reset();
    }
}

TEST_F(TakeFixture, ResizingKeepingEntriesPutsTakenEntriesBackFirstAndResetDropsThem) {
    queue.resize(3);
    ItemPtr a = makeItem(), b = makeItem(), c = makeItem();
    deliver(a.get(), 1, 0xC0, 1);
    deliver(b.get(), 1, 0xC0, 1);
    EXPECT_EQ(take().item, a.get());  // b is taken
    deliver(c.get(), 1, 0xC0, 1);     // c in the ring
    ASSERT_TRUE(queue.resizeKeepingEntries(3));
    EXPECT_EQ(queue.entryCount(), 2);
    std::vector<TrackedItem*> visited;
    {
        toolkit::LockGuard guard(queue.queueLock());
        queue.forEachEntry([&](TrackedItem* item) { visited.push_back(item); });
    }
    EXPECT_EQ(visited, (std::vector<TrackedItem*>{b.get(), c.get()}));
    deliver(b.get(), 2, 0xC0, 2);  // still one entry
    EXPECT_EQ(takeAll(), (std::vector<TrackedItem*>{b.get(), c.get()}));

    deliver(a.get(), 2, 0xC0, 2);
    deliver(b.get(), 3, 0xC0, 3);
    EXPECT_EQ(take().item, a.get());  // b is taken
    queue.reset();
    EXPECT_EQ(queue.entryCount(), 0);
    EXPECT_EQ(take().result, 0);
}

// Entries with string values are copied one a batch (the copy allocates under
// queueLock); every one arrives, in order, with its own text.
TEST_F(TakeFixture, StringValuesArriveWholeAndInOrder) {
    constexpr int kItems = 5;
    queue.resize(kItems);
    std::vector<ItemPtr> items;
    for (int i = 0; i < kItems; ++i) {
        items.push_back(makeItem());
        if (i % 2 == 0) {
            deliver(items.back().get(), i, 0xC0, 1);
        } else {
            VARIANT v = makeText(std::to_wstring(i).c_str());
            FILETIME f = fileTime(1);
            items.back()->updateCache(S_OK, &v, 0xC0, &f);
            VariantClear(&v);
        }
    }
    for (int i = 0; i < kItems; ++i) {
        std::wstring text;
        TrackedItem* item = nullptr;
        auto write = [&](const EntryState& entry) {
            item = entry.item;
            text = entry.value.vt == VT_BSTR ? std::wstring(entry.value.bstrVal) : std::to_wstring(entry.value.lVal);
        };
        EXPECT_EQ(queue.takeEntry(write), kItems - 1 - i);
        EXPECT_EQ(item, items[i].get());
        EXPECT_EQ(text, std::to_wstring(i));
    }
}

// Delivery threads change items while the host takes entries as OPCreadQueue
// does: every entry is one state of its item (its value and timestamp from
// the same update), the host ends with each item's final state, and no item
// ever has two entries.
TEST_F(TakeFixture, EveryEntryIsOneStateAndNoChangeIsLostUnderConcurrentDelivery) {
    constexpr int kItems = 200;
    constexpr int kRounds = 300;
    queue.resize(kItems);
    std::vector<ItemPtr> items;
    for (int i = 0; i < kItems; ++i) items.push_back(makeItem());
    std::vector<LONG> seen(kItems, -1);
    std::atomic<int> writersLeft{2};
    long torn = 0, tooMany = 0;

    auto writer = [&](int first) {
        for (int round = 1; round <= kRounds; ++round)
            for (int i = first; i < kItems; i += 2) deliver(items[i].get(), round, 0xC0, round);
        --writersLeft;
    };
    auto drain = [&] {
        for (;;) {
            if (queue.entryCount() > kItems) ++tooMany;
            Taken t = take();
            if (t.item == nullptr) return;
            if (static_cast<DWORD>(t.value) != t.time) ++torn;
            for (int i = 0; i < kItems; ++i)
                if (items[i].get() == t.item) seen[i] = t.value;
        }
    };
    std::thread w0(writer, 0), w1(writer, 1);
    while (writersLeft > 0) drain();
    w0.join();
    w1.join();
    drain();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(tooMany, 0);
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[i], kRounds) << "item " << i;
    EXPECT_EQ(queue.entryCount(), 0);
}

}  // namespace
