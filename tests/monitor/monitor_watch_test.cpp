// The monitor's watching, run in this process against tagwire.dll and the
// simulation server loaded here, so that the test can take the server away
// while the monitor watches: a refused subscription, and a lost server that
// --reconnect brings back. The test steers by what the monitor has printed,
// never by guessed times.
#include <gtest/gtest.h>

#include <windows.h>
#include <olectl.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_server_loader.h"
#include "tools/monitor/commands.h"
#include "tools/monitor/connection_watch.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/session.h"
#include "tools/monitor/stop_request.h"
#include "tools/simserver/simserver_control.h"

using namespace monitor;

namespace {

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);

// Every message the monitor printed, in order.
class Printed {
public:
    void add(bool warning, const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& line : linesOf(text)) lines_.push_back((warning ? "E " : "O ") + line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // Index of the first line at or after `from` that matches, or -1.
    int find(const std::string& pattern, int from = 0) const {
        const std::regex re(pattern);
        const std::vector<std::string> all = lines();
        for (int i = from; i < static_cast<int>(all.size()); ++i) {
            if (std::regex_search(all[i], re)) return i;
        }
        return -1;
    }
    bool waitFor(const std::string& pattern, int from = 0) const {
        return waitUntil([&] { return find(pattern, from) >= 0; });
    }
    std::string all() const {
        std::string text;
        for (const std::string& line : lines()) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class MonitorWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string problem;
        sim = simControls(&problem);
        ASSERT_NE(sim, nullptr) << problem;
        ASSERT_TRUE(loadTagwire("tagwire.dll", api, problem)) << problem;
        // Two fixed items in a callback group of server "S".
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        const std::string base = std::string(temp) + "monitor_watch_" + std::to_string(GetCurrentProcessId());
        std::ofstream(base + ".txt") << "[server]\nname = \"S\"\nclass id = " SIMSERVER_CLSID_DA30_TEXT "\n"
                                        "[group]\nname = \"Cb\"\nupdate rate = 50\nretrieval = callback\n"
                                        "[item]\nid = \"Static.I4\"\n[item]\nid = \"Static.BSTR\"\n";
        config = base + ".osf";
        ProcessResult built = runProgram("osftool.exe", {"build", base + ".txt", "-o", config});
        ASSERT_EQ(built.exitCode, 0) << built.err;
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
    const char* tries[] = {"^E monitor: reconnect try 1: OPCreconnect returned 1; waiting 0.05 s for values$",
                           "^E monitor: reconnect try 2: OPCreconnect returned 1; waiting 0.1 s for values$",
                           "^E monitor: reconnect try 3: OPCreconnect returned 1; waiting 0.2 s for values$"};
    for (const char* pattern : tries) {
        at = printed.find(pattern, at);
        ASSERT_GE(at, 0) << pattern << "\n" << printed.all();
    }
    const int back = printed.find("^E monitor: server \"S\" answers again, values flow \\(reconnect try [3-9]", at);
    EXPECT_GT(back, at) << printed.all();
}
