// A server that went away: each of its items is told, once, with quality BAD
// (comm failure), the result that marked the server lost as its read result,
// the time it was noticed and no value; a new start brings real values back.
#include "tests/toolkit/sim_fixture.h"

#include "opc/opc_com_types.h"

using namespace toolkit;

namespace {

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);
constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BEUL);
constexpr WORD kCommFailure = OPC_QUALITY_BAD | OPC_QUALITY_COMM_FAILURE;

unsigned long long ticks(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// True once the whole loss update is recorded: the comm-failure quality and,
// after it, the update's last setter (the value). The worker records it on its
// own thread, so waiting for the quality alone can look at half an update.
bool toldLost(const RecordingItem* item) {
    bool quality = false;
    for (const SetterCall& call : item->calls()) {
        if (call.kind == SetterCall::kQuality && call.quality == kCommFailure) quality = true;
        if (quality && call.kind == SetterCall::kValue) return true;
    }
    return false;
}

}  // namespace

TEST_F(ToolkitTest, ALostServersItemsAreToldOnceWithTheResultThatMarkedItLost) {
    struct Case {
        const char* name;
        HRESULT marking;  // what the toolkit saw
        bool shutdown;    // a shutdown request, else a read that fails so
    };
    const Case cases[] = {
        {"shutdown request", RPC_E_DISCONNECTED, true},
        {"server unavailable", kServerUnavailable, false},
        {"call failed", kCallFailed, false},
        {"server died", RPC_E_SERVER_DIED, false},
        {"object not connected", CO_E_OBJNOTCONNECTED, false},
        {"disconnected", RPC_E_DISCONNECTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->runSimulation(0);
        OpcServer* server = addServer(kSimDa20);
        OpcGroup* callbacks = addGroup(server, 1, 3600000, "Callbacks");
        RecordingItem* subscribed = addItem(callbacks, "Static.I4");
        OpcGroup* polled = addGroup(server, 0, 3600000, "Polled");
        RecordingItem* read = addItem(polled, "Static.BSTR");
        ASSERT_TRUE(root->startAll(true, -1));
        ASSERT_TRUE(waitFor([&] { return subscribed->valueText() == "-123456"; }));
        ASSERT_EQ(read->readItem(kMaxAgeDevice), S_OK);
        subscribed->clearCalls();
        read->clearCalls();
        FILETIME before{};
        CoFileTimeNow(&before);

        if (c.shutdown) {
            ASSERT_EQ(sim->shutdown(L"maintenance"), 1);
        } else {
            ASSERT_EQ(sim->failCall("IOPCSyncIO::Read", 1, c.marking), 0);
            EXPECT_EQ(read->readItem(kMaxAgeDevice), c.marking);
        }
        ASSERT_TRUE(waitFor([&] { return toldLost(subscribed) && toldLost(read); }));
        ASSERT_TRUE(waitFor([&] { return sim->advisedSinks() == 0; }));
        EXPECT_EQ(server->getObjectState(), kStateDisconnected);
        for (RecordingItem* item : {subscribed, read}) {
            const auto calls = item->calls();
            ASSERT_EQ(calls.size(), 4u) << "one update, nothing after it";
            EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
            EXPECT_EQ(calls[0].result, c.marking);
            EXPECT_EQ(calls[1].kind, SetterCall::kQuality);
            EXPECT_EQ(calls[2].kind, SetterCall::kTimeStamp);
            EXPECT_GE(calls[2].timestamp, ticks(before)) << "the time the loss was noticed";
            EXPECT_EQ(calls[3].kind, SetterCall::kValue);
            EXPECT_EQ(calls[3].vt, VT_EMPTY) << "no value is known any more";
            EXPECT_EQ(item->getReadResult(), c.marking);
            EXPECT_EQ(item->getQuality(), kCommFailure);
        }

        // A new start brings the real values back.
        sim->reset();
        sim->runSimulation(0);
        ASSERT_TRUE(root->startAll(true, -1));
        EXPECT_EQ(server->getObjectState(), kStateStarted);
        ASSERT_TRUE(waitFor([&] { return subscribed->valueText() == "-123456"; }));
        EXPECT_EQ(subscribed->getQuality(), OPC_QUALITY_GOOD);
        EXPECT_EQ(subscribed->getReadResult(), S_OK);
        ASSERT_EQ(read->readItem(kMaxAgeDevice), S_OK);
        EXPECT_EQ(read->valueText(), "Hello");
        EXPECT_EQ(read->getQuality(), OPC_QUALITY_GOOD);

        tearDownTree();
        sim->reset();
        sim->recordClear();
    }
}

TEST_F(ToolkitTest, AnOrderlyDisconnectTellsTheItemsNothing) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return item->valueText() == "-123456"; }));
    item->clearCalls();
    root->disconnectAll();
    EXPECT_EQ(item->callCount(), 0u);
    EXPECT_EQ(item->getQuality(), OPC_QUALITY_GOOD);
}

// A connection that only takes callbacks makes no call of its own, yet a
// dead server is noticed: the toolkit asks the server for its status once it
// has been quiet for a while. Only a disconnection result counts.
TEST_F(ToolkitTest, AQuietConnectionFindsItsServerLostWithoutAHostRequest) {
    struct Case {
        const char* name;
        HRESULT status;  // what the status request answers
        bool lost;
    };
    const Case cases[] = {
        {"server unavailable", kServerUnavailable, true},
        {"disconnected", RPC_E_DISCONNECTED, true},
        {"refused", E_ACCESSDENIED, false},
        {"failed", E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->runSimulation(0);
        OpcServer* server = addServer(kSimDa30);
        OpcGroup* callbacks = addGroup(server, 1, 3600000, "Callbacks");
        RecordingItem* item = addItem(callbacks, "Static.I4");
        ASSERT_TRUE(root->startAll(true, -1));
        ASSERT_TRUE(waitFor([&] { return item->valueText() == "-123456"; }));
        item->clearCalls();
        sim->recordClear();
        ASSERT_EQ(sim->failCall("IOPCServer::GetStatus", 1, c.status), 0);

        if (c.lost) {
            ASSERT_TRUE(waitFor([&] { return toldLost(item); }));
            EXPECT_EQ(server->getObjectState(), kStateDisconnected);
            const auto calls = item->calls();
            ASSERT_EQ(calls.size(), 4u) << "one update";
            EXPECT_EQ(calls[0].kind, SetterCall::kReadResult);
            EXPECT_EQ(calls[0].result, c.status);
            EXPECT_EQ(item->getQuality(), kCommFailure);
            EXPECT_EQ(sim->recordCountOf("IOPCServer::GetStatus"), 1);
            EXPECT_EQ(sim->recordCount(), 1) << "the status request was the only call";
        } else {
            // The next status request comes after the worker has dealt with
            // the refused one.
            ASSERT_TRUE(waitFor([&] { return sim->recordCountOf("IOPCServer::GetStatus") >= 2; }));
            EXPECT_EQ(server->getObjectState(), kStateStarted);
            EXPECT_EQ(item->callCount(), 0u) << "the item was told something";
            EXPECT_EQ(item->readItem(kMaxAgeDevice), S_OK);
        }

        tearDownTree();
        sim->reset();
        sim->recordClear();
    }
}

// A server that keeps answering calls but has stopped sending callbacks: a
// group with a keep-alive was promised a callback at least every keep-alive
// time, so once none came for two of them and the answer time, its server
// counts as lost and every item is told. A group without a keep-alive was
// promised nothing: quiet as long, it stays as it was. Once the callbacks
// come again, a new start brings the values back.
TEST_F(ToolkitTest, ASubscriptionQuietPastItsKeepAliveCountsAsLost) {
    struct AnswerTime {
        DWORD previous = setAnswerTime(700);
        ~AnswerTime() { setAnswerTime(previous); }
    } answerTime;
    sim->runSimulation(0);
    OpcServer* kept = addServer(kSimDa30, "kept");
    OpcGroup* keptGroup = addGroup(kept, 1, 20);
    keptGroup->setKeepAlive(200);
    RecordingItem* keptItem = addItem(keptGroup, "Static.I4");
    OpcServer* plain = addServer(kSimDa30, "plain");
    RecordingItem* plainItem = addItem(addGroup(plain, 1, 20), "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_TRUE(waitFor([&] { return keptItem->valueText() == "-123456" && plainItem->valueText() == "-123456"; }));
    ASSERT_EQ(recordsOf(*sim, "IOPCGroupStateMgt2::SetKeepAlive").size(), 1u) << "the keep-alive was not asked for";
    keptItem->clearCalls();
    plainItem->clearCalls();

    ASSERT_EQ(sim->silenceCallbacks(1), 0);
    ASSERT_TRUE(waitFor([&] { return toldLost(keptItem); })) << "the quiet subscription was not noticed";
    EXPECT_GT(sim->silencedCallbacks(), 0) << "keep-alive callbacks were due and dropped";
    EXPECT_EQ(keptItem->getReadResult(), RPC_E_TIMEOUT);
    EXPECT_EQ(keptItem->getQuality(), kCommFailure);
    EXPECT_EQ(kept->getObjectState(), kStateDisconnected);
    // The other subscription has been as quiet for as long.
    EXPECT_EQ(plainItem->callCount(), 0u);
    EXPECT_EQ(plain->getObjectState(), kStateStarted);

    ASSERT_EQ(sim->silenceCallbacks(0), 1);
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(kept->getObjectState(), kStateStarted);
    ASSERT_TRUE(waitFor([&] { return keptItem->valueText() == "-123456"; }));
    EXPECT_EQ(keptItem->getReadResult(), S_OK);
    EXPECT_EQ(keptItem->getQuality(), OPC_QUALITY_GOOD);
}
