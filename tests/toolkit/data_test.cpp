// Data changes reaching the items' caches: through callbacks (retrieval mode
// 1) and through cyclic reads (mode 2); no updates in other modes.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/variant_values.h"
#include "tests/toolkit/sim_fixture.h"
#include "toolkit/delivery_lock.h"

using namespace toolkit;

namespace {

// A FILETIME whose low word has its top bit set (no sign extension allowed).
constexpr unsigned long long kStamp = 0x01DA0123F0ABCDEFull;

}  // namespace

TEST_F(ToolkitTest, CallbacksDeliverValueQualityAndTimeInOrder) {
    const CLSID* classes[] = {&kSimDa30, &kSimDa20};
    for (const CLSID* classId : classes) {
        SCOPED_TRACE(classId == &kSimDa30 ? "DA30" : "DA20");
        sim->runSimulation(0);
        OpcServer* server = addServer(*classId);
        OpcGroup* group = addGroup(server, 1);
        RecordingItem* item = addItem(group, "Static.I4");
        RecordingItem* other = addItem(group, "Static.R8");
        ASSERT_TRUE(root->startAll(true, -1));
        ASSERT_TRUE(waitFor([&] { return item->callCount() >= 4 && other->callCount() >= 4; }))
            << "no initial data change";
        item->clearCalls();
        other->clearCalls();

        VARIANT value = makeI4(4711);
        ASSERT_EQ(sim->setVqt(L"Static.I4", &value, 0x40, kStamp), 0);
        ASSERT_GE(sim->forceCycle(), 1);
        const auto calls = item->calls();
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
        EXPECT_EQ(calls[0].result, S_OK);
        EXPECT_EQ(calls[1].kind, SetterCall::kQuality);
        EXPECT_EQ(calls[1].quality, 0x40);
        EXPECT_EQ(calls[2].kind, SetterCall::kTimeStamp);
        EXPECT_EQ(calls[2].timestamp, kStamp);
        EXPECT_EQ(calls[3].kind, SetterCall::kValue);
        EXPECT_EQ(calls[3].vt, VT_I4);
        EXPECT_EQ(calls[3].valueText, "4711");
        EXPECT_EQ(item->valueText(), "4711");
        const FILETIME kept = item->getTimeStamp();
        EXPECT_EQ((static_cast<unsigned long long>(kept.dwHighDateTime) << 32) | kept.dwLowDateTime, kStamp);
        // The unchanged item was not called.
        EXPECT_EQ(other->callCount(), 0u);

        root->disconnectAll();
        root->removeAllChildren();
        sim->reset();
    }
}

// The mode 2 group polls on its own timer even though the simulation stands still. A second group
// in mode 0 on the same server has the same item and shows that polling does not spill over to it.
TEST_F(ToolkitTest, CyclicReadsFollowTheUpdateRate) {
    sim->runSimulation(0);
    OpcServer* server = addServer(kSimDa20);
    OpcGroup* cyclic = addGroup(server, 2, 50);
    RecordingItem* item = addItem(cyclic, "Static.I4");
    OpcGroup* none = addGroup(server, 0, 50);
    RecordingItem* quiet = addItem(none, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    // The starting value has to arrive first, so that 99 can only come from a later read.
    ASSERT_TRUE(waitFor([&] { return item->valueText() == "-123456"; }));
    VARIANT value = makeI4(99);
    ASSERT_EQ(sim->setValue(L"Static.I4", &value), 0);
    ASSERT_TRUE(waitFor([&] { return item->valueText() == "99"; }));
    // Cyclic reads are cache reads of the group; a group in mode 0 gets nothing.
    const auto reads = recordsOf(*sim, "IOPCSyncIO::Read");
    // At least one read brought -123456 and another brought 99.
    ASSERT_GE(reads.size(), 2u);
    for (const std::string& line : reads) EXPECT_EQ(recordField(line, "source"), "cache") << line;
    // The reads go on, one per period: four more take more than two periods
    // (each is due a period after the one before), where a busy loop would
    // take well under a millisecond. The margin covers a coarse tick counter.
    const auto started = std::chrono::steady_clock::now();
    const int before = sim->recordCountOf("IOPCSyncIO::Read");
    ASSERT_TRUE(waitFor([&] { return sim->recordCountOf("IOPCSyncIO::Read") >= before + 4; }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The first of the four reads may come at once, which leaves three gaps of 50 ms, about 150
    // ms. The limit of 80 leaves room for late timers.
    EXPECT_GE(took.count(), 80);
    EXPECT_EQ(quiet->callCount(), 0u);
}

// One bump changes 3000 items at a time, and each must get its own value from the callback,
// whatever its position in the arrays.
TEST_F(ToolkitTest, ManyItemsInOneDataChangeAllArrive) {
    ASSERT_EQ(sim->addItemsBulk(L"Many.", 3000, VT_I4), 3000);
    sim->runSimulation(0);
    OpcGroup* group = addGroup(addServer(kSimDa30), 1);
    std::vector<RecordingItem*> items;
    char id[32];
    for (int i = 0; i < 3000; ++i) {
        snprintf(id, sizeof id, "Many.%d", i);
        items.push_back(addItem(group, id));
    }
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return items.back()->callCount() >= 4; }));
    for (RecordingItem* item : items) item->clearCalls();
    ASSERT_EQ(sim->bumpPrefix(L"Many."), 3000);
    ASSERT_GE(sim->forceCycle(), 1);
    for (RecordingItem* item : items) {
        // The single bump takes each counter to 1, so a missed item still shows its earlier value.
        ASSERT_EQ(item->valueText(), "1") << item->getItemId();
        ASSERT_EQ(item->calls().back().kind, SetterCall::kValue);
    }
}

namespace {

// An item that, whenever a value reaches it, asks another thread whether it
// could take the lock just then.
class LockProbeItem : public RecordingItem {
public:
    LockProbeItem(OpcGroup* group, RecursiveLock* lock) : RecordingItem(group), lock_(lock) {}
    int setValue(const VARIANT* value) override {
        std::thread other([this] {
            if (lock_->lock(0)) {
                lock_->unlock();
                lockWasFree = true;
            }
        });
        other.join();
        ++values;
        if (onValue) onValue();
        return RecordingItem::setValue(value);
    }
    std::atomic<bool> lockWasFree{false};
    std::atomic<int> values{0};
    std::function<void()> onValue;  // after the probe, before the value is stored

private:
    RecursiveLock* lock_;
};

// Makes the tree build probe items instead of the fixture's. The lock is borrowed and has to
// outlive the creator and its items.
class LockProbeCreator : public ObjectCreator {
public:
    explicit LockProbeCreator(RecursiveLock* lock) : lock_(lock) {}
    OpcItem* createItem(OpcGroup* group) override { return new LockProbeItem(group, lock_); }

private:
    RecursiveLock* lock_;
};

}  // namespace

TEST_F(ToolkitTest, TheDeliveryLockIsHeldAcrossAllItemsOfACallback) {
    RecursiveLock lock;
    setDeliveryLock(&lock);
    struct Unset {
        ~Unset() { setDeliveryLock(nullptr); }
    } unset;
    LockProbeCreator* probes = new LockProbeCreator(&lock);
    root->setCreator(probes);
    probes->release();
    sim->runSimulation(0);
    OpcGroup* group = addGroup(addServer(kSimDa30), 1);
    std::vector<LockProbeItem*> items;
    for (const char* id : {"Static.I4", "Static.R8", "Static.UI2"})
        items.push_back(static_cast<LockProbeItem*>(group->addItem(id, VT_EMPTY, "")));
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] {
        for (LockProbeItem* item : items)
            if (item->values.load() == 0) return false;
        return true;
    })) << "no initial data change";
    for (LockProbeItem* item : items) item->lockWasFree = false;

    VARIANT value = makeI4(12);
    for (const wchar_t* id : {L"Static.I4", L"Static.R8", L"Static.UI2"}) ASSERT_EQ(sim->setVqt(id, &value, 0xC0, kStamp), 0);
    ASSERT_GE(sim->forceCycle(), 1);
    for (LockProbeItem* item : items) {
        EXPECT_EQ(item->valueText(), "12") << item->getItemId();
        EXPECT_FALSE(item->lockWasFree) << item->getItemId() << ": the lock was free while the callback delivered";
    }
    EXPECT_TRUE(lock.lock(0)) << "the lock outlived the delivery";
    lock.unlock();
    for (LockProbeItem* item : items) item->release();
    root->disconnectAll();
    root->removeAllChildren();
    root->setCreator(creator);  // the fixture's again: the probe creator goes
}

// A callback of more items than one chunk: the lock is held while every item
// is stored, and a thread that waits for it gets it only between two chunks
// (or after the last), never in the middle of one.
TEST_F(ToolkitTest, AWaiterForTheDeliveryLockGetsItOnlyBetweenChunksOfACallback) {
    constexpr int kItems = 2 * static_cast<int>(kDeliveryChunk) + 22;
    RecursiveLock lock;
    setDeliveryLock(&lock);
    struct Unset {
        ~Unset() { setDeliveryLock(nullptr); }
    } unset;
    LockProbeCreator* probes = new LockProbeCreator(&lock);
    root->setCreator(probes);
    probes->release();
    sim->runSimulation(0);
    ASSERT_EQ(sim->addItemsBulk(L"Chunk.", kItems, VT_I4), kItems);
    OpcGroup* group = addGroup(addServer(kSimDa30), 1);
    std::vector<LockProbeItem*> items;
    for (int i = 0; i < kItems; ++i) {
        const std::string id = "Chunk." + std::to_string(i);
        items.push_back(static_cast<LockProbeItem*>(group->addItem(id.c_str(), VT_EMPTY, "")));
    }
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return items.back()->values.load() > 0; })) << "no initial data change";
    for (LockProbeItem* item : items) item->lockWasFree = false;

    // The first item of the next callback starts a thread that waits for the
    // lock and notes how many items had their value by then.
    std::atomic<int> stored{0};
    std::atomic<int> storedWhenIn{-1};
    std::thread waiter;
    for (LockProbeItem* item : items) {
        item->onValue = [&] {
            if (stored.fetch_add(1) == 0) {
                waiter = std::thread([&] {
                    lock.lock(INFINITE);
                    storedWhenIn = stored.load();
                    lock.unlock();
                });
            }
        };
    }
    ASSERT_EQ(sim->bumpPrefix(L"Chunk."), kItems);
    ASSERT_GE(sim->forceCycle(), 1);
    ASSERT_TRUE(waiter.joinable()) << "no value arrived";
    waiter.join();
    EXPECT_EQ(stored.load(), kItems);
    for (LockProbeItem* item : items) {
        EXPECT_FALSE(item->lockWasFree) << item->getItemId() << ": the lock was free while an item was stored";
    }
    const int in = storedWhenIn.load();
    EXPECT_TRUE(in == kItems || (in > 0 && in % static_cast<int>(kDeliveryChunk) == 0))
        << "the waiter got the lock after " << in << " items, inside a chunk";
    for (LockProbeItem* item : items) {
        item->onValue = nullptr;
        item->release();
    }
    root->disconnectAll();
    root->removeAllChildren();
    root->setCreator(creator);  // the fixture's again: the probe creator goes
}
