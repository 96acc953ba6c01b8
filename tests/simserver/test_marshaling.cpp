// Callbacks through COM's marshaling (sim_marshal_callbacks): the server's
// own apartment takes only sinks that can be marshaled into it. The test
// prefix registers no proxy/stub for the OPC interfaces, so a plain sink is
// refused and one that aggregates the free-threaded marshaler is taken.
#include "tests/simserver/sim_test_support.h"

using namespace simtest;

namespace {

// The recording sink with the free-threaded marshaler aggregated: marshaling
// it within the process hands over the object itself.
class FreeThreadedSink : public Sink {
public:
    // The cast chooses one of the sink's COM bases, because Sink implements several interfaces and
    // each has its own IUnknown. The marshaler comes back as the inner object's own IUnknown,
    // which does not delegate to the sink.
    FreeThreadedSink() {
        EXPECT_EQ(CoCreateFreeThreadedMarshaler(static_cast<IOPCDataCallback*>(this), &marshaler_), S_OK);
    }
    // Drops the inner object itself. marshaler_ is its non-delegating IUnknown, so this Release
    // does not touch the sink's own reference count.
    ~FreeThreadedSink() {
        if (marshaler_) marshaler_->Release();
    }
    // IMarshal alone goes to the inner marshaler; other interfaces come from Sink. A null ppv or a
    // marshaler that was not created also falls through to Sink, which then behaves as a plain
    // sink.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && marshaler_ && IsEqualIID(riid, IID_IMarshal)) return marshaler_->QueryInterface(riid, ppv);
        return Sink::QueryInterface(riid, ppv);
    }

private:
    // Owned reference to the aggregated marshaler, null when its creation failed.
    IUnknown* marshaler_ = nullptr;
};

class MarshaledCallbacks : public SimServerTest {
protected:
    // Stops the simulation and gives the group an update rate of 600000 ms, ten minutes, so no
    // periodic cycle comes due during a test. Data changes then follow from an Advise or a forced
    // cycle.
    void SetUp() override {
        SimServerTest::SetUp();
        sim_run_simulation(0);
        ASSERT_EQ(createServer(kDa30, server), S_OK);
        addGroup(server.get(), L"G", 600000, {L"Static.I4"}, group);
        ASSERT_EQ(group.items.as(IID_IConnectionPointContainer, groupPoints), S_OK);
        ASSERT_EQ(groupPoints->FindConnectionPoint(IID_IOPCDataCallback, dataPoint.put()), S_OK);
        ASSERT_EQ(server.as(IID_IConnectionPointContainer, serverPoints), S_OK);
        ASSERT_EQ(serverPoints->FindConnectionPoint(IID_IOPCShutdown, shutdownPoint.put()), S_OK);
    }
    // Lets go of the connection points and the group before RemoveGroup, which would answer
    // OPC_S_INUSE for a group still held. The server goes last, as it is needed for the removal.
    // The guards matter because gtest runs TearDown even after SetUp failed halfway.
    void TearDown() override {
        dataPoint.reset();
        shutdownPoint.reset();
        groupPoints.reset();
        serverPoints.reset();
        group.items.reset();
        if (server && group.hServerGroup) server->RemoveGroup(group.hServerGroup, FALSE);
        server.reset();
        SimServerTest::TearDown();
    }

    Ptr<IOPCServer> server;
    TestGroup group;
    Ptr<IConnectionPointContainer> groupPoints, serverPoints;
    Ptr<IConnectionPoint> dataPoint, shutdownPoint;
};

// Condition for Sink::waitFor: true as soon as one recorded callback is a data change, whatever
// else was recorded.
bool anyDataChange(const std::vector<Callback>& cs) {
    for (const Callback& c : cs) {
        if (c.kind == Callback::DataChange) return true;
    }
    return false;
}

}  // namespace

TEST_F(MarshaledCallbacks, APlainSinkIsRefusedSinceNoProxyIsRegistered) {
    Sink plain;
    EXPECT_EQ(sim_marshal_callbacks(1), 0);
    // Starts at 7 so that the 0 checked below proves the refused Advise wrote to it.
    DWORD cookie = 7;
    EXPECT_EQ(dataPoint->Advise(static_cast<IOPCDataCallback*>(&plain), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(shutdownPoint->Advise(static_cast<IOPCShutdown*>(&plain), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(sim_advised_sinks(), 0);
    EXPECT_EQ(plain.refs(), 0) << "a refused sink is not kept";

    // The same sink advised directly works: what fails is the marshaling.
    EXPECT_EQ(sim_marshal_callbacks(0), 1);
    ASSERT_EQ(dataPoint->Advise(static_cast<IOPCDataCallback*>(&plain), &cookie), S_OK);
    EXPECT_TRUE(plain.waitFor(anyDataChange));
    EXPECT_EQ(dataPoint->Unadvise(cookie), S_OK);
}

TEST_F(MarshaledCallbacks, AFreeThreadedSinkIsCalledOnTheServersOwnApartmentThread) {
    FreeThreadedSink direct;
    DWORD cookie = 0;
    // The first sink is advised while marshaling is off, which shows the id of the thread that
    // calls directly. The later comparison needs this value.
    ASSERT_EQ(dataPoint->Advise(static_cast<IOPCDataCallback*>(&direct), &cookie), S_OK);
    ASSERT_TRUE(direct.waitFor(anyDataChange));
    const DWORD serverThread = direct.callbacks()[0].threadId;
    ASSERT_EQ(dataPoint->Unadvise(cookie), S_OK);

    FreeThreadedSink marshaled;
    sim_marshal_callbacks(1);
    ASSERT_EQ(dataPoint->Advise(static_cast<IOPCDataCallback*>(&marshaled), &cookie), S_OK);
    ASSERT_TRUE(marshaled.waitFor(anyDataChange));
    // A copy, so that its thread id is still there after clear() empties the record.
    const Callback first = marshaled.callbacks()[0];
    EXPECT_NE(first.threadId, serverThread) << "not called from the server thread itself";
    ASSERT_EQ(first.handles.size(), 1u);
    EXPECT_EQ(textOf(first.values[0].v), L"-123456");

    // Changes and asynchronous completions take the same way.
    marshaled.clear();
    VARIANT v = makeI4(5);
    ASSERT_EQ(sim_set_value(L"Static.I4", &v), 0);
    // The group's own rate would not bring this change within the test, so the cycle is forced.
    EXPECT_EQ(sim_force_cycle(), 1);
    Ptr<IOPCAsyncIO2> io;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO2, io), S_OK);
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(1, &group.handles[0], 41, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_TRUE(marshaled.waitFor([](const std::vector<Callback>& cs) {
        for (const Callback& c : cs) {
            if (c.kind == Callback::ReadComplete) return true;
        }
        return false;
    }));
    // The record was cleared before the write, so both the data change and the read completion
    // must carry 5 and come on the thread of the first callback.
    for (const Callback& c : marshaled.callbacks()) {
        EXPECT_EQ(c.threadId, first.threadId);
        EXPECT_EQ(textOf(c.values[0].v), L"5");
    }

    // This overwrites the cookie of the data sink, which is therefore not unadvised by hand. The
    // shutdown drops both sinks, as the count of 0 shows.
    ASSERT_EQ(shutdownPoint->Advise(static_cast<IOPCShutdown*>(&marshaled), &cookie), S_OK);
    EXPECT_EQ(sim_shutdown(L"Maintenance"), 1);
    EXPECT_EQ(marshaled.shutdownReason(), L"Maintenance");
    EXPECT_EQ(sim_advised_sinks(), 0);
}

// sim_marshal_callbacks returns the previous setting, so the 0 after the reset shows that it was
// switched off. The connection point from SetUp still works after the reset and takes a plain sink
// again.
TEST_F(MarshaledCallbacks, ResetGoesBackToDirectCallbacks) {
    sim_marshal_callbacks(1);
    ASSERT_EQ(sim_reset(), 0);
    EXPECT_EQ(sim_marshal_callbacks(0), 0);
    Sink plain;
    DWORD cookie = 0;
    ASSERT_EQ(dataPoint->Advise(static_cast<IOPCDataCallback*>(&plain), &cookie), S_OK);
    EXPECT_EQ(dataPoint->Unadvise(cookie), S_OK);
}
