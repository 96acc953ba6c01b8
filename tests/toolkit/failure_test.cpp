// Servers that shut down or die mid-run, and calls the server refuses.
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

// Win32 error 1722 (RPC_S_SERVER_UNAVAILABLE) as an HRESULT: 0x8007 marks a failure of the Win32
// facility and 0x06BA is 1722. The cast is needed because the unsigned literal is above the range
// of the signed HRESULT.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);

}  // namespace

TEST_F(ToolkitTest, ShutdownRequestDisconnectsWithoutHangOrCrash) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1, 50);
    RecordingItem* item = addItem(group, "Sim.Ramp");
    OpcGroup* cyclic = addGroup(server, 2, 20);
    RecordingItem* polled = addItem(cyclic, "Sim.Counter");
    ASSERT_TRUE(root->startAll(true, -1));
    // Both groups must be delivering before the shutdown, so that it hits running traffic and not
    // a connection still starting up.
    ASSERT_TRUE(waitFor([&] { return item->callCount() > 0 && polled->callCount() > 0; }));
    ASSERT_EQ(sim->shutdown(L"maintenance"), 1);
    // The disconnection shows up asynchronously, so the states are polled. This wait is an ASSERT
    // because the checks below make sense only once the server counts as disconnected.
    ASSERT_TRUE(waitFor([&] { return server->getObjectState() == kStateDisconnected; }));
    EXPECT_TRUE(waitFor([&] { return group->getObjectState() == kStateDisconnected; }));
    EXPECT_TRUE(waitFor([&] { return item->getObjectState() == kStateDisconnected; }));
    // Later requests fail at once with the disconnection result: none reaches
    // the server.
    const int requestsBefore = sim->recordCount();
    EXPECT_EQ(item->readItem(kMaxAgeDevice), RPC_E_DISCONNECTED);
    EXPECT_EQ(item->writeItem(), RPC_E_DISCONNECTED);
    ObjectList list;
    list.add(polled);
    EXPECT_EQ(cyclic->readItems(list, kMaxAgeCache), RPC_E_DISCONNECTED);
    std::vector<ItemProperty> properties;
    EXPECT_TRUE(FAILED(server->queryAvailableProperties("Sim.Ramp", properties)));
    EXPECT_EQ(sim->recordCount(), requestsBefore);
    // The interfaces were let go; a new start connects a fresh server object.
    EXPECT_TRUE(waitFor([&] { return sim->outstandingRefs() == 0; }));
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(server->getObjectState(), kStateStarted);
    // A device read that succeeds shows that the group and item were set up again too, not just
    // the server object.
    EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);
}

TEST_F(ToolkitTest, DeadServerResultsMarkItDisconnected) {
    const HRESULT deaths[] = {RPC_E_SERVER_DIED, RPC_E_DISCONNECTED, kServerUnavailable, CO_E_OBJNOTCONNECTED};
    for (HRESULT death : deaths) {
        SCOPED_TRACE(death);
        OpcServer* server = addServer(kSimDa20);
        // On this DA 2.0 server a device read of an item in such a group goes out as
        // IOPCSyncIO::Read, the call made to fail below.
        OpcGroup* group = addGroup(server, 0);
        RecordingItem* item = addItem(group, "Static.I4");
        ASSERT_TRUE(root->startAll(true, -1));
        // Armed for one call only. A second read that reached the server would not meet this
        // failure, so getting the same result again means the toolkit kept it.
        ASSERT_EQ(sim->failCall("IOPCSyncIO::Read", 1, death), 0);
        EXPECT_EQ(item->readItem(kMaxAgeDevice), death);
        EXPECT_EQ(server->getObjectState(), kStateDisconnected);
        EXPECT_EQ(item->readItem(kMaxAgeDevice), death);  // no call made
        EXPECT_EQ(sim->recordCountOf("IOPCSyncIO::Read"), 1);
        root->disconnectAll();
        // Each round builds its own tree, so the old one goes first, and references are counted
        // before the simulator is reset. Clearing the records lets the next round expect exactly
        // one read again.
        root->removeAllChildren();
        EXPECT_EQ(sim->outstandingRefs(), 0);
        sim->reset();
        sim->recordClear();
    }
}

// The counterpart of the test above: E_OUTOFMEMORY is a failure but not a disconnection result, so
// the caller gets it and the connection stays up.
TEST_F(ToolkitTest, RefusedCallsAreReportedAndLeaveTheServerConnected) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    const struct {
        const char* method;
        bool write;
    } cases[] = {{"IOPCAsyncIO3::ReadMaxAge", false}, {"IOPCAsyncIO2::Write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // The request made below uses up the single failure, so nothing is left armed for the next
        // case or for the final read.
        ASSERT_EQ(sim->failCall(c.method, 1, E_OUTOFMEMORY), 0);
        EXPECT_EQ(c.write ? item->writeItem() : item->readItem(kMaxAgeDevice), E_OUTOFMEMORY);
        EXPECT_EQ(server->getObjectState(), kStateStarted);
    }
    EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);
}

TEST_F(ToolkitTest, FailuresWhileConnectingLeaveTheRestStanding) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* first = addGroup(server, 1, 1000, "First");
    RecordingItem* lost = addItem(first, "Static.I4");
    OpcGroup* second = addGroup(server, 1, 1000, "Second");
    RecordingItem* kept = addItem(second, "Static.I4");
    // Only the first AddGroup is refused. The checks expect that to be the group created first, so
    // they depend on groups being added in creation order.
    ASSERT_EQ(sim->failCall("IOPCServer::AddGroup", 1, E_OUTOFMEMORY), 0);
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(server->getObjectState(), kStateStarted);
    EXPECT_EQ(first->getObjectState(), kStateDisconnected);
    EXPECT_EQ(second->getObjectState(), kStateStarted);
    EXPECT_TRUE(FAILED(lost->readItem(kMaxAgeDevice)));
    EXPECT_EQ(kept->readItem(kMaxAgeDevice), S_OK);

    // AddItems refused as a whole: the group's items stay unadded.
    root->disconnectAll();
    ASSERT_EQ(sim->failCall("IOPCItemMgt::AddItems", 1, E_OUTOFMEMORY), 0);
    ASSERT_TRUE(root->startAll(true, -1));
    // One refusal meets two groups of one item each, so one item ends without a canonical type
    // (VT_EMPTY) and the other has one. The count leaves open which of them was hit.
    int unadded = 0;
    for (RecordingItem* item : {lost, kept}) {
        if (item->getCanonicalDataType() == VT_EMPTY) ++unadded;
    }
    EXPECT_EQ(unadded, 1);

    // The server object cannot be made.
    root->disconnectAll();
    ASSERT_EQ(sim->failCall("IClassFactory::CreateInstance", 1, E_OUTOFMEMORY), 0);
    // startAll still returns true when a server cannot be created; the failure shows in the
    // server's state and in the result of later reads.
    EXPECT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(server->getObjectState(), kStateDisconnected);
    EXPECT_EQ(kept->readItem(kMaxAgeDevice), E_OUTOFMEMORY);
}

// A factory that reports success but hands out no object: the server counts as
// one that does not offer IOPCServer, and the next start connects it.
TEST_F(ToolkitTest, AServerFactoryThatGivesNoObjectLeavesTheServerDisconnected) {
    // Both values pass SUCCEEDED, so a check of the result alone would take the missing object for
    // a real one.
    for (HRESULT answer : {S_OK, S_FALSE}) {
        SCOPED_TRACE(answer);
        OpcServer* server = addServer(kSimDa30);
        OpcGroup* group = addGroup(server, 0);
        RecordingItem* item = addItem(group, "Static.I4");
        ASSERT_EQ(sim->failCall("IClassFactory::CreateInstance", 1, answer), 0);
        EXPECT_TRUE(root->startAll(true, -1));
        EXPECT_EQ(server->getObjectState(), kStateDisconnected);
        // The read reports the missing interface, not the success code that the factory returned.
        EXPECT_EQ(item->readItem(kMaxAgeDevice), E_NOINTERFACE);
        // The first start used up the armed answer, so this one gets a real object.
        ASSERT_TRUE(root->startAll(true, -1));
        EXPECT_EQ(server->getObjectState(), kStateStarted);
        EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);
        root->disconnectAll();
        root->removeAllChildren();
    }
}
