// A callback group's subscription: a server that marshals the sinks into an
// apartment of its own (no proxy/stub is registered in the test prefix), a
// subscription the server refuses, and a disconnect while a callback is
// still inside the sink.
#include <atomic>
#include <thread>

#include "tests/support/variant_values.h"
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

bool hasCall(const RecordingItem* item, SetterCall::Kind kind, const std::string& valueText = "") {
    for (const SetterCall& call : item->calls()) {
        if (call.kind == kind && (valueText.empty() || call.valueText == valueText)) return true;
    }
    return false;
}

}  // namespace

TEST_F(ToolkitTest, CallbacksArriveFromAServerThatMarshalsTheSinks) {
    sim->runSimulation(0);
    sim->marshalCallbacks(1);
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_EQ(sim->advisedSinks(), 2) << "the shutdown and the data sink were both taken";
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kValue, "-123456"); })) << "no initial data";

    VARIANT changed = makeI4(17);
    ASSERT_EQ(sim->setValue(L"Static.I4", &changed), 0);
    ASSERT_EQ(sim->forceCycle(), 1);
    EXPECT_EQ(item->valueText(), "17");

    // Asynchronous reads and writes complete through the same sink.
    VARIANT written = makeI4(23);
    ASSERT_EQ(item->setWriteValue(&written), S_OK);
    item->clearCalls();
    ASSERT_EQ(item->writeItem(), S_OK);
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kWriteResult); })) << "no write completion";
    ASSERT_EQ(item->readItem(kMaxAgeDevice), S_OK);
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kValue, "23"); })) << "no read completion";
    EXPECT_EQ(item->getWriteResult(), S_OK);

    // The shutdown request too.
    ASSERT_EQ(sim->shutdown(L"maintenance"), 1);
    EXPECT_TRUE(waitFor([&] { return server->getObjectState() == kStateDisconnected; }));
}

TEST_F(ToolkitTest, ARefusedSubscriptionGivesEachItemOfTheGroupItsResult) {
    sim->runSimulation(0);
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* refused = addGroup(server, 1, 3600000, "Refused");
    RecordingItem* first = addItem(refused, "Static.I4");
    RecordingItem* second = addItem(refused, "Static.R8");
    OpcGroup* cyclic = addGroup(server, 2, 20, "Cyclic");
    RecordingItem* polled = addItem(cyclic, "Static.BOOL");
    // Every Advise: the shutdown subscription's and the group's.
    ASSERT_EQ(sim->failCall("IConnectionPoint::Advise", -1, CONNECT_E_CANNOTCONNECT), 0);
    ASSERT_TRUE(root->startAll(true, -1)) << "a refused subscription does not fail the start";

    // Delivered while the group connected, so before startAll returned.
    for (RecordingItem* item : {first, second}) {
        const auto calls = item->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
        EXPECT_EQ(calls[0].result, CONNECT_E_CANNOTCONNECT);
        EXPECT_EQ(item->getReadResult(), CONNECT_E_CANNOTCONNECT);
    }
    EXPECT_EQ(refused->getObjectState(), kStateStarted) << "the group stays for reads and writes";
    // The other group's items are not touched by it and get their data.
    ASSERT_TRUE(waitFor([&] { return hasCall(polled, SetterCall::kValue); }));
    EXPECT_EQ(polled->getReadResult(), S_OK);
}

// A callback group on a server without connection points (OPC DA 1.0, whose
// changes come only through IDataObject) is read at its update rate instead:
// its items get their values and follow changes without a request, and get
// no failure for the subscription they could not have.
TEST_F(ToolkitTest, ACallbackGroupOfAServerWithoutCallbacksIsReadAtItsRate) {
    sim->runSimulation(0);
    OpcServer* server = addServer(kSimDa10);
    OpcGroup* group = addGroup(server, 1, 20);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kValue, "-123456"); })) << "no first value";
    sim->recordClear();
    VARIANT changed = makeI4(31);
    ASSERT_EQ(sim->setValue(L"Static.I4", &changed), 0);
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kValue, "31"); })) << "the change was not read";
    EXPECT_GE(sim->recordCountOf("IOPCSyncIO::Read"), 1) << "read, as a cyclic group is";
    EXPECT_EQ(sim->advisedSinks(), 0);
    for (const SetterCall& call : item->calls()) {
        if (call.kind == SetterCall::kReadResult) {
            EXPECT_EQ(call.result, S_OK) << "a failure for the subscription";
        }
    }
}

// A disconnect that comes while a data change is inside the toolkit's sink
// waits until the callback has left: the server holds the callback in the
// middle of the item's setters (the first use of the value it carries waits
// in the server, sim_hold_callback), so the disconnect on another thread has
// every chance to tear the group down under it. Only after the release may
// it go on past the sink, and the item gets the value the callback carried.
TEST_F(ToolkitTest, ADisconnectWaitsForACallbackStillInsideTheSink) {
    sim->runSimulation(0);
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1, 20);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return hasCall(item, SetterCall::kValue, "-123456"); })) << "no initial data";

    ASSERT_NE(sim->holdCallback, nullptr) << "the callback hold is the in-process server's";
    ASSERT_EQ(sim->holdCallback(L"Static.I4"), 0);
    ASSERT_EQ(sim->waitHeldCallback(static_cast<int>(kDeadlineMs)), 1) << "the next data change was not held";
    std::atomic<bool> disconnected{false};
    std::thread disconnecting([&] {
        root->disconnectAll();
        disconnected = true;
    });
    // Waiting for what must not happen: a disconnect that does not wait for
    // the callback goes on to remove the group's items and the group within
    // this time (and returns), one that waits does neither before the release.
    const bool wentOn = waitFor(
        [&] {
            return disconnected.load() || sim->recordCountOf("IOPCItemMgt::RemoveItems") > 0 ||
                   sim->recordCountOf("IOPCServer::RemoveGroup") > 0;
        },
        1000);
    EXPECT_FALSE(wentOn) << "the disconnect went on while a callback was inside the sink";
    EXPECT_EQ(sim->releaseCallback(), 1);
    disconnecting.join();
    EXPECT_TRUE(disconnected.load());
    EXPECT_TRUE(waitFor([&] {
        for (const SetterCall& call : item->calls())
            if (call.kind == SetterCall::kValue && call.vt == VT_UNKNOWN) return true;
        return false;
    })) << "the held callback did not reach the item";
}
