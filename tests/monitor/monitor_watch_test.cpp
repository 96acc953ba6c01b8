// The monitor's watching, reading back and reporting, run in this process
// against tagwire.dll and the simulation server loaded here, so that the test
// can steer the server while the monitor works: a refused subscription, a
// lost server that --reconnect brings back, a queue that never runs empty, a
// server that takes a written value a moment later, groups the server does
// not create. The test steers by what the monitor has printed and by holding
// the server's calls, never by guessed times.
#include <gtest/gtest.h>

#include <windows.h>
#include <olectl.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/monitor/monitor_host.h"
#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_server_loader.h"
#include "tests/support/variant_values.h"
#include "tools/monitor/commands.h"
#include "tools/monitor/connection_watch.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/session.h"
#include "tools/monitor/stop_request.h"
#include "tools/simserver/simserver_control.h"

using namespace monitor;

namespace {

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);

// A configuration of server "S" (the in-process simulation server) with
// one group of these items.
std::string simConfig(const std::string& name, const std::string& group, const std::vector<std::string>& itemIds) {
    std::string description = "[server]\nname = \"S\"\nclass id = " SIMSERVER_CLSID_DA30_TEXT "\n" + group;
    for (const std::string& id : itemIds) description += "[item]\nid = \"" + id + "\"\n";
    std::string error;
    const std::string path = buildMonitorConfig(name, description, &error);
    EXPECT_EQ(error, "") << name;
    return path;
}

// Work on a thread of its own while the test steers the server. finish()
// waits for it (test deadline); a work that does not end in time is stopped
// the way Ctrl+C stops the monitor, so a fault fails the test instead of
// hanging it.
class Background {
public:
    explicit Background(std::function<void()> work)
        : thread_([this, work] {
              work();
              ended_ = true;
          }) {}
    ~Background() {
        if (thread_.joinable()) finish();
    }
    bool finish() {
        const bool inTime = waitUntil([&] { return ended_.load(); });
        if (!inTime) requestStop();
        thread_.join();
        return inTime;
    }

private:
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

bool endsInTime(const std::function<void()>& work) { return Background(work).finish(); }

class MonitorWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string problem;
        sim = simControls(&problem);
        ASSERT_NE(sim, nullptr) << problem;
        ASSERT_TRUE(loadTagwire("tagwire.dll", api, problem)) << problem;
        useResultTexts(api);
        // Two fixed items in a callback group of server "S".
        config = simConfig("monitor_watch", "[group]\nname = \"Cb\"\nupdate rate = 50\nretrieval = callback\n",
                           {"Static.I4", "Static.BSTR"});
    }

    void SetUp() override {
        ASSERT_NE(sim, nullptr);
        sim->reset();
        sim->runSimulation(0);
        clearStopRequest();
        setConsoleSink([this](bool warning, const std::string& text) { printed.add(warning, text); });
        options.delimiter = '/';
        api.setNSdelimiter(options.delimiter);
        api.setFilterMode(options.filterMode);
    }
    void TearDown() override {
        setConsoleSink(nullptr);
        clearStopRequest();
        sim->reset();
    }

    static SimControls* sim;
    static TagwireApi api;
    static std::string config;
    Options options;
    Printed printed;
};

SimControls* MonitorWatch::sim = nullptr;
TagwireApi MonitorWatch::api;
std::string MonitorWatch::config;

}  // namespace

TEST(MonitorReconnectWait, DoublesFromTheFirstWaitUpToTheCap) {
    const double waits[] = {0.5, 1, 2, 4, 8, 16, 32, 60, 60};
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(ConnectionWatch::waitAfterTry(0.5, i + 1), waits[i]) << i + 1;
    EXPECT_DOUBLE_EQ(ConnectionWatch::waitAfterTry(90, 3), 90) << "a longer first wait is kept";
}

TEST_F(MonitorWatch, ARefusedSubscriptionIsNamedWithItsGroupAndResult) {
    ASSERT_EQ(sim->failCall("IConnectionPoint::Advise", -1, CONNECT_E_CANNOTCONNECT), 0);
    options.changes = 2;  // one read result per item of the group
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(config), kExitOk);
        EXPECT_EQ(watch(session, options), kExitServer) << printed.all();
    }
    const std::vector<std::string> lines = printed.lines();
    int notices = 0;
    for (const std::string& line : lines) {
        if (line.find("refused its subscription") != std::string::npos) ++notices;
    }
    EXPECT_EQ(notices, 1) << printed.all();
    EXPECT_GE(printed.find("^E monitor: group S/Cb gets no data changes: the server refused its subscription "
                           "\\(0x80040202 CONNECT_E_CANNOTCONNECT"),
              0)
        << printed.all();
    EXPECT_GE(printed.find("^O .* S/Cb/Static.I4 = .* read 0x80040202"), 0) << printed.all();
    EXPECT_GE(printed.find("^O .* S/Cb/Static.BSTR = .* read 0x80040202"), 0) << printed.all();
}

// A callback group of a server without callbacks (OPC DA 1.0) is read at its
// update rate: the monitor says so once, and its values come all the same.
TEST_F(MonitorWatch, ACallbackGroupOfAServerWithoutCallbacksIsSaidToBeRead) {
    std::string error;
    const std::string da10 = buildMonitorConfig(
        "monitor_da10",
        "[server]\nname = \"S\"\nclass id = " SIMSERVER_CLSID_DA10_TEXT
        "\n[group]\nname = \"Cb\"\nupdate rate = 50\nretrieval = callback\n[item]\nid = \"Static.I4\"\n",
        &error);
    ASSERT_EQ(error, "");
    options.changes = 1;
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(da10), kExitOk);
        EXPECT_TRUE(session.checkServers()) << printed.all();
        EXPECT_EQ(watch(session, options), kExitOk) << printed.all();
    }
    int notices = 0;
    for (const std::string& line : printed.lines()) {
        if (line.find("sends no data changes") != std::string::npos) ++notices;
    }
    EXPECT_EQ(notices, 1) << printed.all();
    EXPECT_GE(printed.find("^E monitor: server \"S\" sends no data changes \\(an OPC DA 1.0 server has no callbacks\\)"),
              0)
        << printed.all();
    EXPECT_GE(printed.find("groups are read at their update rates instead: Cb \\(every 50 ms\\)"), 0) << printed.all();
    EXPECT_GE(printed.find("^O .* S/Cb/Static.I4 = -123456  GOOD"), 0) << printed.all();

    // A server with callbacks gets no such line.
    printed.clear();
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(config), kExitOk);
        EXPECT_TRUE(session.checkServers()) << printed.all();
    }
    EXPECT_LT(printed.find("sends no data changes"), 0) << printed.all();
}

TEST_F(MonitorWatch, ALostServerIsReconnectedWithGrowingWaitsUntilValuesFlow) {
    options.reconnectSeconds = 0.05;
    int code = -1;
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(config), kExitOk);
        std::atomic<bool> scenarioFailed{false};
        std::string failure;
        std::thread scenario([&] {
            auto step = [&](bool ok, const char* what) {
                if (!ok && !scenarioFailed) {
                    failure = what;
                    scenarioFailed = true;
                }
                return ok;
            };
            // The first values are printed; then the server goes away, and its
            // next two objects cannot be made, as while it starts again.
            if (step(printed.waitFor("^O .* S/Cb/Static.I4 = -123456  GOOD"), "first values") &&
                step(sim->failCall("IClassFactory::CreateInstance", 2, kServerUnavailable) == 0, "fail call") &&
                step(sim->shutdown(L"maintenance") == 1, "shutdown")) {
                step(printed.waitFor("answers again"), "recovery");
                // Both items' values after the loss reach the screen.
                const int lost = printed.find("is lost");
                step(printed.waitFor("^O .* S/Cb/Static.BSTR = Hello  GOOD", lost), "values after recovery");
                step(printed.waitFor("^O .* S/Cb/Static.I4 = -123456  GOOD", lost), "values after recovery");
            }
            requestStop();
        });
        code = watch(session, options);
        scenario.join();
        ASSERT_FALSE(scenarioFailed) << "waiting for " << failure << "\n" << printed.all();
    }
    EXPECT_EQ(code, kExitOk) << printed.all();

    // In order: the loss of each item, the loss of the server, three tries
    // (the first two find no server object), and the values again.
    const int lostItem = printed.find("^O .* S/Cb/Static.I4 =   BAD \\(comm failure\\)  read 0x80010108");
    ASSERT_GE(lostItem, 0) << printed.all();
    EXPECT_GE(printed.find("^O .* S/Cb/Static.BSTR =   BAD \\(comm failure\\)  read 0x80010108"), 0)
        << printed.all();
    const int lost = printed.find("^E monitor: server \"S\" is lost \\(0x80010108 RPC_E_DISCONNECTED");
    ASSERT_GE(lost, 0) << printed.all();
    int at = lost;
    // A 1 from OPCreconnect is said not to mean that the server is back.
    const char* tries[] = {
        "^E monitor: reconnect try 1: OPCreconnect returned 1 \\(the server is not back yet\\); waiting 0.05 s for values$",
        "^E monitor: reconnect try 2: OPCreconnect returned 1 \\(the server is not back yet\\); waiting 0.1 s for values$",
        "^E monitor: reconnect try 3: OPCreconnect returned 1 \\(the server is not back yet\\); waiting 0.2 s for values$"};
    for (const char* pattern : tries) {
        at = printed.find(pattern, at);
        ASSERT_GE(at, 0) << pattern << "\n" << printed.all();
    }
    const int back = printed.find("^E monitor: server \"S\" answers again, values flow \\(reconnect try [3-9]", at);
    EXPECT_GT(back, at) << printed.all();
}

// Under load the queue never runs empty: each line the monitor prints here
// changes every item and has the server send them before the monitor goes
// on. --seconds must still end the watch, and the work between rounds (the
// reconnect watch, read-back retries) must still come.
// A server that leaves a call unanswered (here its status check, held) is
// lost as well, with RPC_E_TIMEOUT, and the watch reconnects it.
TEST_F(MonitorWatch, ASilentServerIsLostAndReconnected) {
    options.reconnectSeconds = 0.05;
    const int previousAnswer = api.setAnswerTime(300);
    ASSERT_EQ(sim->holdCall("DA30:IOPCServer::GetStatus"), 0);
    int code = -1;
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(config), kExitOk);
        std::atomic<bool> recovered{false};
        std::thread scenario([&] {
            // Nothing calls the server after its first values: after 3 s its
            // status is asked, and that call is held.
            recovered = printed.waitFor("^E monitor: server \"S\" is lost \\(0x8001011F RPC_E_TIMEOUT") &&
                        printed.waitFor("answers again");
            requestStop();
        });
        code = watch(session, options);
        scenario.join();
        EXPECT_TRUE(recovered) << printed.all();
    }
    sim->releaseCall("DA30:IOPCServer::GetStatus");
    api.setAnswerTime(previousAnswer);
    EXPECT_EQ(code, kExitOk) << printed.all();
    EXPECT_GE(printed.find("^O .* S/Cb/Static.I4 =   BAD \\(comm failure\\)  read 0x8001011F"), 0) << printed.all();
}

TEST_F(MonitorWatch, TheDeadlineAndTheIdleWorkComeWhileTheQueueNeverEmpties) {
    constexpr int kItems = 50;
    ASSERT_EQ(sim->addItemsBulk(L"Load.", kItems, VT_I4), kItems);
    std::vector<std::string> ids;
    for (int i = 0; i < kItems; ++i) ids.push_back("Load." + std::to_string(i));
    const std::string load =
        simConfig("monitor_load", "[group]\nname = \"Load\"\nupdate rate = 10\nretrieval = callback\n", ids);
    std::atomic<long> lines{0};
    setConsoleSink([&](bool warning, const std::string&) {
        if (warning) return;
        ++lines;
        sim->bumpPrefix(L"Load.");
        sim->forceCycle();
    });
    {
        SCOPED_TRACE("--seconds");
        options.seconds = 0.5;
        Session session(api, options);
        ASSERT_EQ(session.connect(load), kExitOk);
        int code = -1;
        EXPECT_TRUE(endsInTime([&] { code = watch(session, options); })) << "the watch missed its deadline";
        EXPECT_EQ(code, kExitOk);
        EXPECT_GT(api.checkQueue(), 0) << "entries still waited: the deadline, not an empty queue, ended it";
    }
    {
        SCOPED_TRACE("between rounds");
        options.seconds = -1;
        Session session(api, options);
        ASSERT_EQ(session.connect(load), kExitOk);
        std::atomic<int> rounds{0};
        bool ended = false;
        const bool inTime = endsInTime([&] {
            ended = session.pump(
                -1, [&](const ChangeEntry& entry) {
                    session.printer().print(entry);
                    return false;
                },
                [&] { return ++rounds >= 3; });
        });
        EXPECT_TRUE(inTime) << "no work between rounds while entries kept coming";
        EXPECT_TRUE(ended);
        EXPECT_EQ(rounds.load(), 3);
        EXPECT_GT(api.checkQueue(), 0);
    }
    EXPECT_GT(lines.load(), 0);
}

// A group without callbacks reports nothing by itself: a server that takes
// a written value into its cache a moment later answers the first read-back
// with the old value. The monitor reads again during its grace time and
// reports a difference only when the value never came.
TEST_F(MonitorWatch, AReadBackIsRetriedUntilTheServerHoldsTheWrittenValue) {
    const std::string sync =
        simConfig("monitor_sync", "[group]\nname = \"Sync\"\nupdate rate = 100\nretrieval = 0\n", {"Static.I4"});
    const char* read = "IOPCSyncIO2::ReadMaxAge";  // the synchronous device read of a DA 3.0 server
    struct Case {
        const char* name;
        bool serverTakesIt;
        int exitCode;
    };
    const Case cases[] = {{"the value arrives a moment later", true, kExitOk},
                          {"the value never arrives", false, kExitValueDiffers}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset();
        sim->runSimulation(0);
        ASSERT_EQ(sim->recordClear(), 0);
        options.action = Action::Write;
        options.path = "S/Sync/Static.I4";
        options.value = "777";
        Session session(api, options);
        ASSERT_EQ(session.connect(sync), kExitOk);
        ASSERT_TRUE(session.checkServers()) << printed.all();
        ASSERT_EQ(sim->holdCall(read), 0);
        int code = -1;
        Background writing([&] { code = writeOne(api, session, options); });
        // The write is done when the read-back arrives; the server still
        // answers with the old value, as one that takes the write later.
        const bool heldFirst = sim->waitHeldCall(read, kTestDeadlineMs) == 1;
        EXPECT_TRUE(heldFirst) << "the read-back never came";
        // (No ASSERT until the work has ended: a held call must always be let go.)
        VARIANT old = makeI4(-123456);
        EXPECT_EQ(sim->setValue(L"Static.I4", &old), 0);
        sim->releaseCall(read);
        if (c.serverTakesIt && heldFirst) {
            EXPECT_EQ(sim->holdCall(read), 0);
            EXPECT_EQ(sim->waitHeldCall(read, kTestDeadlineMs), 1) << "the read-back was not asked again";
            VARIANT written = makeI4(777);
            EXPECT_EQ(sim->setValue(L"Static.I4", &written), 0);
            sim->releaseCall(read);
        }
        ASSERT_TRUE(writing.finish()) << printed.all();
        EXPECT_EQ(code, c.exitCode) << printed.all();
        const int oldLine = printed.find("^O .* S/Sync/Static.I4 = -123456  GOOD");
        EXPECT_GE(oldLine, 0) << "the first read-back gave the old value\n" << printed.all();
        if (c.serverTakesIt) {
            EXPECT_GT(printed.find("^O .* S/Sync/Static.I4 = 777  GOOD", oldLine), oldLine) << printed.all();
            EXPECT_LT(printed.find("differs"), 0) << printed.all();
        } else {
            EXPECT_GE(sim->recordCountOf(read), 3) << "read again within the grace time";
            EXPECT_GE(printed.find("^E monitor: the value read back from S/Sync/Static.I4 \\(-123456\\) differs from the "
                                   "value written \\(777\\)"),
                      0)
                << printed.all();
        }
    }
}

// A server that can be created but gets no group: the monitor says with
// which result, and for E_NOINTERFACE (no OPC proxy carries the server's
// interfaces to programs of this bitness) how to register one.
TEST_F(MonitorWatch, AServerWhoseGroupsAreNotCreatedIsReportedWithItsResult) {
    const std::string bitness = sizeof(void*) == 8 ? "64-bit" : "32-bit";
    struct Case {
        const char* name;
        const char* method;
        HRESULT failure;
        std::string said;
        bool proxyHint;
    };
    const Case cases[] = {
        {"AddGroup without an interface", "IOPCServer::AddGroup", E_NOINTERFACE,
         "its groups were not created on it: 0x80004002 E_NOINTERFACE", true},
        {"AddGroup failing", "IOPCServer::AddGroup", E_FAIL, "its groups were not created on it: 0x80004005 E_FAIL",
         false},
        {"creation without an interface", "IClassFactory::CreateInstance", E_NOINTERFACE,
         "is not reachable: creating its class " SIMSERVER_CLSID_DA30_TEXT " on this computer failed: 0x80004002 "
         "E_NOINTERFACE",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        sim->reset();
        ASSERT_EQ(sim->failCall(c.method, -1, c.failure), 0);
        {
            Session session(api, options);
            ASSERT_EQ(session.connect(config), kExitOk);
            EXPECT_FALSE(session.checkServers()) << printed.all();
        }
        sim->failCall(c.method, 0, S_OK);
        EXPECT_GE(printed.find("^E monitor: server \"S\" .*"), 0) << printed.all();
        EXPECT_NE(printed.all().find(c.said), std::string::npos) << printed.all();
        const int hint = printed.find("No OPC proxy is registered for " + bitness + " programs on this computer");
        EXPECT_EQ(hint >= 0, c.proxyHint) << printed.all();
        if (c.proxyHint) {
            EXPECT_NE(printed.all().find("tagwire_opcproxy.dll"), std::string::npos) << printed.all();
        }
    }
}

// With descriptions the servers are asked inside tagwire's calls: while one
// runs the monitor says so each second, and Ctrl+C is said at once but takes
// effect only when the call has returned; the list is then not printed.
TEST_F(MonitorWatch, AListWithDescriptionsShowsProgressAndStopsAfterTheCurrentCall) {
    const int previousAnswerTime = api.setAnswerTime(120000);  // the hold must not make the server silent
    const char* const kHeld = "IOPCBrowse::GetProperties";
    ASSERT_EQ(sim->holdCall(kHeld), 0);
    options.descriptions = true;
    int code = -1;
    {
        Session session(api, options);
        ASSERT_EQ(session.connect(config), kExitOk);
        Background listing([&] { code = listItems(api, session, options); });
        EXPECT_EQ(sim->waitHeldCall(kHeld, static_cast<int>(kTestDeadlineMs)), 1);
        EXPECT_TRUE(printed.waitFor("^E monitor: asking the servers for the descriptions of 2 items \\.\\.\\. 1 s$"))
            << printed.all();
        requestStop();
        EXPECT_TRUE(printed.waitFor("^E monitor: stopping once tagwire's list call returns \\(a call into the library "
                                    "cannot be interrupted"))
            << printed.all();
        EXPECT_LT(printed.find("stopped before"), 0) << "the call is still held: " << printed.all();
        EXPECT_EQ(sim->releaseCall(kHeld), 1);
        EXPECT_TRUE(listing.finish());
    }
    api.setAnswerTime(previousAnswerTime);
    EXPECT_EQ(code, kExitOk);
    EXPECT_GE(printed.find("^E monitor: stopped before the item list was written$"), 0) << printed.all();
    EXPECT_LT(printed.find("^O "), 0) << "no item was listed: " << printed.all();
}
