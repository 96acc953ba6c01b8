// Synchronous and asynchronous reads and writes, their results and the
// requests the server receives.
#include "tests/support/variant_values.h"
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

// One row of the read test: the server class and retrieval mode to set up, the age to ask for, and
// the request record that must result. `call` is the recorded method, `field` the part of the
// record to compare. For "maxage" the expected value is repeated per item; an empty `expected`
// skips the comparison.
struct ReadCase {
    const char* name;
    const CLSID* classId;
    BYTE retrievalMode;
    DWORD maxAge;
    const char* call;
    const char* field;
    const char* expected;
};

// DA30 rows expect the age itself to be sent, in decimal (4294967295 is the largest DWORD). The
// older classes have no age in their requests, so the same constants must come out as a "cache" or
// "device" source.
const ReadCase kReads[] = {
    {"DA30 sync cache", &kSimDa30, 0, kMaxAgeCache, "IOPCSyncIO2::ReadMaxAge", "maxage", "4294967295"},
    {"DA30 sync device", &kSimDa30, 0, kMaxAgeDevice, "IOPCSyncIO2::ReadMaxAge", "maxage", "0"},
    {"DA30 async cache", &kSimDa30, 1, kMaxAgeCache, "IOPCAsyncIO3::ReadMaxAge", "maxage", "4294967295"},
    {"DA30 async device", &kSimDa30, 1, kMaxAgeDevice, "IOPCAsyncIO3::ReadMaxAge", "maxage", "0"},
    {"DA20 sync cache", &kSimDa20, 3, kMaxAgeCache, "IOPCSyncIO::Read", "source", "cache"},
    {"DA20 sync device", &kSimDa20, 0, kMaxAgeDevice, "IOPCSyncIO::Read", "source", "device"},
    {"DA20 async", &kSimDa20, 1, kMaxAgeDevice, "IOPCAsyncIO2::Read", "source", ""},
    {"DA10 sync device", &kSimDa10, 0, kMaxAgeDevice, "IOPCSyncIO::Read", "source", "device"},
    {"DA10 mode 1 falls back to sync", &kSimDa10, 1, kMaxAgeCache, "IOPCSyncIO::Read", "source", "cache"},
};

}  // namespace

// Each row builds a tree of its own under the shared root and takes it down at the end of the loop
// body, so no row sees the items of the one before.
TEST_F(ToolkitTest, ReadsUseTheRightInterfaceAndDataSource) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.name);
        sim->runSimulation(0);
        OpcServer* server = addServer(*c.classId);
        OpcGroup* group = addGroup(server, c.retrievalMode);
        RecordingItem* item = addItem(group, "Static.I4");
        RecordingItem* second = addItem(group, "Static.BSTR");
        ASSERT_TRUE(root->startAll(true, -1));
        if (c.retrievalMode == 1 && c.classId == &kSimDa10) {
            // Without callbacks the group is read at its update rate, the first
            // time right after it connected: that read is done before the count.
            ASSERT_TRUE(waitFor([&] { return second->valueText() == "Hello"; }));
        }
        // Connecting makes requests and setter calls too; dropping them leaves the counts below to
        // the read alone.
        sim->recordClear();
        item->clearCalls();

        VARIANT value = makeI4(321);
        // Changed after the start, so 321 on the item shows a fresh value and not the one
        // delivered while connecting.
        ASSERT_EQ(sim->setValue(L"Static.I4", &value), 0);
        ObjectList list;
        list.add(item);
        list.add(second);
        ASSERT_EQ(group->readItems(list, c.maxAge), S_OK);
        // One request for the whole list, with the right source.
        const auto requests = recordsOf(*sim, c.call);
        ASSERT_EQ(requests.size(), 1u);
        // The record joins the item ids with "|" in the order of the list.
        EXPECT_EQ(recordField(requests[0], "items"), "Static.I4|Static.BSTR");
        if (std::string(c.field) == "maxage") {
            // There is one age per item, so two items read from the device give "0|0".
            EXPECT_EQ(recordField(requests[0], "maxage"), std::string(c.expected) + "|" + c.expected);
        } else if (*c.expected) {
            EXPECT_EQ(recordField(requests[0], c.field), c.expected);
        }
        // Mode 1 completes later except on DA10, where the group falls back to synchronous reads
        // and the value must be there on return.
        const bool async = c.retrievalMode == 1 && c.classId != &kSimDa10;
        if (!async) {
            // Complete when the call returns.
            EXPECT_EQ(item->valueText(), "321");
        } else {
            EXPECT_TRUE(waitFor([&] { return item->valueText() == "321"; }));
        }
        EXPECT_TRUE(waitFor([&] { return second->valueText() == "Hello"; }));
        root->disconnectAll();
        root->removeAllChildren();
        sim->reset();
    }
}

// Compares the two forms of a synchronous read: readItem returns the item's own error, while
// readItems only tells that some item failed.
TEST_F(ToolkitTest, SingleItemReadGivesTheItemsOwnResult) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 0);
    RecordingItem* item = addItem(group, "Static.I4");
    RecordingItem* writeOnly = addItem(group, "Sim.WriteOnly");
    ASSERT_TRUE(root->startAll(true, -1));
    item->clearCalls();
    // The 1 limits the failure to the next read of the item; the last read of this test expects
    // S_OK again.
    ASSERT_EQ(sim->failItemReads(L"Static.I4", 1, E_ACCESSDENIED), 0);
    EXPECT_EQ(item->readItem(kMaxAgeDevice), E_ACCESSDENIED);
    // A failed read touches only the read result.
    auto calls = item->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
    EXPECT_EQ(calls[0].result, E_ACCESSDENIED);
    // A group result of S_FALSE becomes the item's own in readItem; the list form keeps S_FALSE.
    ObjectList list;
    list.add(item);
    list.add(writeOnly);
    // The injected failure is used up, so here the write-only item alone turns the result into
    // S_FALSE.
    EXPECT_EQ(group->readItems(list, kMaxAgeDevice), S_FALSE);
    EXPECT_EQ(writeOnly->readItem(kMaxAgeDevice), OPC_E_BADRIGHTS);
    EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);
}

// In mode 1 the return value only says that the server took the request. The item's error comes
// through setReadResult, on another thread than the caller's.
TEST_F(ToolkitTest, AsynchronousReadFailuresArriveWithTheCompletion) {
    sim->runSimulation(0);
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    // Four calls are one each for read result, quality, time stamp and value. Clearing after fewer
    // would let the rest of the data change slip into the list that must hold a single call.
    ASSERT_TRUE(waitFor([&] { return item->callCount() >= 4; }));  // the first data change
    item->clearCalls();
    ASSERT_EQ(sim->failItemReads(L"Static.I4", 1, E_ACCESSDENIED), 0);
    EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);  // accepted; the outcome comes later
    ASSERT_TRUE(waitFor([&] { return item->callCount() >= 1; }));
    // The completion is delivered on the server's thread: once a cycle has run
    // there, the whole completion has reached the item (nothing changed, so
    // the cycle sends nothing itself).
    EXPECT_EQ(sim->forceCycle(), 0);
    auto calls = item->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
    EXPECT_EQ(calls[0].result, E_ACCESSDENIED);
    EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
}

// Runs three writes per row: one that succeeds, one to a read-only item and one made to fail in a
// list. Results come from the call itself in the synchronous modes and from the completion in mode
// 1.
TEST_F(ToolkitTest, WritesSendTheWriteValueAndReportResults) {
    // `call` is the method that must be recorded once. The DA30 rows name the same write methods
    // as the older classes, unlike the reads, which have methods of their own there.
    const struct {
        const char* name;
        const CLSID* classId;
        BYTE mode;
        const char* call;
    } cases[] = {
        {"DA30 sync", &kSimDa30, 0, "IOPCSyncIO::Write"},
        {"DA30 async", &kSimDa30, 1, "IOPCAsyncIO2::Write"},
        {"DA20 async", &kSimDa20, 1, "IOPCAsyncIO2::Write"},
        {"DA10 sync", &kSimDa10, 2, "IOPCSyncIO::Write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->runSimulation(0);
        OpcServer* server = addServer(*c.classId);
        OpcGroup* group = addGroup(server, c.mode);
        RecordingItem* counter = addItem(group, "Static.I4");
        RecordingItem* readOnly = addItem(group, "Sim.ReadOnly");
        ASSERT_TRUE(root->startAll(true, -1));
        sim->recordClear();
        counter->clearCalls();
        VARIANT value = makeI4(777);
        // writeItem() without an argument sends the value stored here, so it must be set first.
        counter->setWriteValue(&value);
        readOnly->setWriteValue(&value);

        EXPECT_EQ(counter->writeItem(), S_OK);
        // Looks for a recorded setWriteResult call, because the stored result alone does not show
        // that a completion has arrived.
        auto written = [&] {
            for (const SetterCall& call : counter->calls()) {
                if (call.kind == SetterCall::kWriteResult) return true;
            }
            return false;
        };
        if (c.mode == 1) {
            EXPECT_TRUE(waitFor(written));
        } else {
            EXPECT_TRUE(written());  // complete on return
        }
        EXPECT_EQ(counter->getWriteResult(), S_OK);
        // Asks the server itself for the value, so the check does not rest on what the toolkit
        // stored.
        VARIANT now;
        VariantInit(&now);
        ASSERT_EQ(sim->getItem(L"Static.I4", &now, nullptr, nullptr), 0);
        EXPECT_EQ(now.lVal, 777);
        // Counted before the writes below, which use the same method and would add to the number.
        EXPECT_EQ(recordsOf(*sim, c.call).size(), 1u);

        // Refused by the server: a synchronous single write gives the item's
        // result; an asynchronous one is accepted and completes with it.
        const HRESULT expected = c.mode == 1 ? S_OK : OPC_E_BADRIGHTS;
        EXPECT_EQ(readOnly->writeItem(), expected);
        EXPECT_TRUE(waitFor([&] { return readOnly->getWriteResult() == OPC_E_BADRIGHTS; }));
        ASSERT_EQ(sim->failItemWrites(L"Static.I4", 1, OPC_E_RANGE), 0);
        ObjectList list;
        list.add(counter);
        // The list form reports a failed item as S_FALSE when synchronous, and just S_OK for
        // acceptance in mode 1. Either way OPC_E_RANGE has to reach the item, which held S_OK from
        // its first write.
        EXPECT_EQ(group->writeItems(list), c.mode == 1 ? S_OK : S_FALSE);
        EXPECT_TRUE(waitFor([&] { return counter->getWriteResult() == OPC_E_RANGE; }));
        root->disconnectAll();
        root->removeAllChildren();
        sim->reset();
    }
}

// Both items have the same id, so the refusal can only come from the group they belong to. One
// foreign item makes the whole list invalid, even though inA is in the right group.
TEST_F(ToolkitTest, ItemsOfAnotherGroupAreRefusedInAList) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* a = addGroup(server, 0);
    OpcGroup* b = addGroup(server, 0);
    RecordingItem* inA = addItem(a, "Static.I4");
    RecordingItem* inB = addItem(b, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    sim->recordClear();
    ObjectList list;
    list.add(inA);
    list.add(inB);
    EXPECT_EQ(a->readItems(list, kMaxAgeDevice), E_INVALIDARG);
    // The list is checked before anything is sent: not even the valid item was requested.
    EXPECT_EQ(requestCount(*sim), 0u);
}
