// Callbacks through COM's marshaling: into the server's own apartment
// (sim_marshal_callbacks), which takes only sinks that can be marshaled into
// it (the test prefix registers no proxy/stub for the OPC interfaces, so a
// plain sink is refused and one that aggregates the free-threaded marshaler
// is taken), and into the single-threaded apartment of a client that advised
// from one (with the proxy/stub registered for this process alone).
#include "opc/proxy/opcproxy.h"
#include "tests/simserver/sim_test_support.h"

#include <thread>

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

// tagwire_opcproxy.dll's proxy/stub of the OPC callback interfaces for this
// process only (nothing is written to the registry, which the other tests
// of the prefix share): the interfaces name its class, and each apartment
// that marshals or unmarshals a sink registers the class's factory.
class ProcessProxyStub {
public:
    ProcessProxyStub() {
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        module_ = LoadLibraryA(OPCPROXY_DLL_NAME);
        auto getClassObject = module_ == nullptr ? nullptr
                                                 : reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                                       GetProcAddress(module_, "DllGetClassObject")));
        void* factory = nullptr;
        if (getClassObject == nullptr || FAILED(getClassObject(clsid_, IID_IUnknown, &factory))) return;
        factory_ = static_cast<IUnknown*>(factory);
        for (const IID* iid : {&IID_IOPCDataCallback, &IID_IOPCShutdown}) CoRegisterPSClsid(*iid, clsid_);
    }
    ~ProcessProxyStub() {
        if (factory_) factory_->Release();
    }
    bool loaded() const { return factory_ != nullptr; }
    // The factory for the calling thread's apartment; the cookie to revoke it.
    DWORD registerHere() const {
        DWORD cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(clsid_, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        return cookie;
    }

private:
    CLSID clsid_ = OPCPROXY_CLSID_INIT;
    HMODULE module_ = nullptr;
    IUnknown* factory_ = nullptr;
};

// Dispatches the calling thread's messages until done() holds or the test
// deadline passes; done()'s last result.
bool pumpUntil(const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > kTestDeadlineMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

size_t dataChangeCount(const std::vector<Callback>& cs) {
    size_t n = 0;
    for (const Callback& c : cs) n += c.kind == Callback::DataChange ? 1 : 0;
    return n;
}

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

// A client thread in a single-threaded apartment that pumps its messages gets
// its callbacks on that thread, as from an independent in-process server,
// also those of a cycle it forces itself; a plain sink there needs the
// proxy/stub of its interface, one with the free-threaded marshaler is
// called directly from the server thread.
TEST_F(SimServerTest, ASinkAdvisedFromASingleThreadedApartmentIsCalledOnItsThread) {
    ProcessProxyStub proxyStub;
    ASSERT_TRUE(proxyStub.loaded()) << OPCPROXY_DLL_NAME " gives no factory";
    const DWORD inThisApartment = proxyStub.registerHere();  // the server thread's: it unmarshals there
    sim_run_simulation(0);
    std::thread client([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            const DWORD clientThread = GetCurrentThreadId();
            Ptr<IOPCServer> server;
            ASSERT_EQ(createServer(kDa30, server), S_OK);
            TestGroup sta, direct;
            addGroup(server.get(), L"Sta", 600000, {L"Static.I4"}, sta);
            addGroup(server.get(), L"Direct", 600000, {L"Static.R8"}, direct);
            Ptr<IConnectionPoint> staPoint, directPoint;
            {
                Sink unmarshalable;
                Ptr<IConnectionPointContainer> points;
                ASSERT_EQ(sta.items.as(IID_IConnectionPointContainer, points), S_OK);
                ASSERT_EQ(points->FindConnectionPoint(IID_IOPCDataCallback, staPoint.put()), S_OK);
                DWORD refused = 7;
                EXPECT_EQ(staPoint->Advise(static_cast<IOPCDataCallback*>(&unmarshalable), &refused),
                          CONNECT_E_CANNOTCONNECT)
                    << "no proxy/stub in this apartment yet";
                EXPECT_EQ(refused, 0u);
            }
            const DWORD inClientApartment = proxyStub.registerHere();
            {
                Sink sink;
                FreeThreadedSink freeThreaded;
                // The free-threaded sink's first data change comes without any
                // pumping, from the server thread.
                const DWORD directCookie =
                    advise(direct.items.get(), static_cast<IOPCDataCallback*>(&freeThreaded), directPoint);
                ASSERT_TRUE(freeThreaded.waitFor(anyDataChange));
                EXPECT_NE(freeThreaded.callbacks()[0].threadId, clientThread);

                DWORD cookie = 0;
                ASSERT_EQ(staPoint->Advise(static_cast<IOPCDataCallback*>(&sink), &cookie), S_OK);
                ASSERT_TRUE(pumpUntil([&] { return dataChangeCount(sink.callbacks()) >= 1; })) << "initial values";
                // A change sent from another thread waits for this thread's loop.
                int made = -1;
                std::thread forcing([&] {
                    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                    VARIANT v = makeI4(5);
                    sim_set_value(L"Static.I4", &v);
                    made = sim_force_cycle();
                    CoUninitialize();
                });
                ASSERT_TRUE(pumpUntil([&] { return dataChangeCount(sink.callbacks()) >= 2; })) << "the change";
                forcing.join();
                EXPECT_EQ(made, 1);
                // A cycle this thread forces is dispatched while it waits.
                VARIANT v = makeI4(6);
                ASSERT_EQ(sim_set_value(L"Static.I4", &v), 0);
                EXPECT_EQ(sim_force_cycle(), 1);
                const std::vector<Callback> cs = sink.callbacks();
                ASSERT_EQ(dataChangeCount(cs), 3u);
                const wchar_t* values[] = {L"-123456", L"5", L"6"};
                for (size_t i = 0; i < cs.size(); ++i) {
                    EXPECT_EQ(cs[i].threadId, clientThread) << "callback " << i;
                    ASSERT_EQ(cs[i].handles.size(), 1u);
                    EXPECT_EQ(textOf(cs[i].values[0].v), values[i]);
                }
                EXPECT_EQ(staPoint->Unadvise(cookie), S_OK);
                EXPECT_EQ(directPoint->Unadvise(directCookie), S_OK);
                // The sinks check, pumping, that the server let them go.
            }
            staPoint.reset();
            directPoint.reset();
            for (TestGroup* g : {&sta, &direct}) {
                g->items.reset();
                EXPECT_EQ(server->RemoveGroup(g->hServerGroup, FALSE), S_OK);
            }
            EXPECT_EQ(CoRevokeClassObject(inClientApartment), S_OK);
        }
        CoUninitialize();
    });
    client.join();
    EXPECT_EQ(CoRevokeClassObject(inThisApartment), S_OK);
}
