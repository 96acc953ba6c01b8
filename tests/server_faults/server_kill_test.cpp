// simserver.exe killed under a host of tagwire.dll: while idle, during a
// synchronous read, during an asynchronous write and while callbacks flow.
// The host must see the loss in the queue (every item once, with the result
// the death gave; when idle or while only callbacks flow, with no call of its
// own, just polling the queue), get 0 at once from reads and writes
// afterwards, have nothing hang or stay behind in its process, and get values
// back from OPCreconnect once the server runs again. And a client process killed
// while subscribed: the server goes on serving the others.
//
// The kill is TerminateProcess here; the cases named *FromLinux* ask the
// script that runs them (tests/support/linux_signals.sh) for a kill -9 of
// the server's Wine process instead, or freeze it with SIGSTOP. Prints one line per case for the fault table
// ("fault:"), with the time from the kill to the first loss entry as
// information only.
#include <windows.h>
#include <oleauto.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opc/opc_com.h"
#include "tests/support/deadline.h"
#include "tests/support/linux_signals.h"
#include "tests/support/rpcss_restart.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/variant_values.h"
#include "tests/tagwire_core/tagwire_host.h"

namespace {

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);
constexpr HRESULT kCallFailed = static_cast<HRESULT>(0x800706BEUL);
constexpr const char* kLost = "BAD (comm failure)";

// Group "C" takes callbacks; group "S" has no updates of its own, so its
// reads are synchronous ones of the host.
std::string itemPath(const char* group, const char* itemId) {
    const char d = TAGWIRE_DEFAULT_DELIMITER;
    return std::string("Sim") + d + group + d + itemId;
}
const std::string kAsyncItem = itemPath("C", "Fault.A");
const std::string kRampItem = itemPath("C", "Sim.Ramp");  // changes while the simulation runs
const std::string kSyncItem = itemPath("S", "Fault.S");
const std::vector<std::string> kAllItems = {kAsyncItem, kRampItem, kSyncItem};

const std::string& configuration() {
    static const std::string file = [] {
        const std::string description = std::string("[server]\nname = \"Sim\"\nclass id = ") +
                                        SIMSERVER_EXE_CLSID_DA30_TEXT +
                                        "\n[group]\nname = \"C\"\nupdate rate = 10\nretrieval = 1\n"
                                        "[item]\nid = \"Fault.A\"\n[item]\nid = \"Sim.Ramp\"\n"
                                        "[group]\nname = \"S\"\nupdate rate = 1000\nretrieval = 3\n"
                                        "[item]\nid = \"Fault.S\"\n";
        std::string error;
        const std::string built = buildConfiguration("server_faults.osf", description, &error);
        EXPECT_EQ(error, "");
        return built;
    }();
    return file;
}

enum class Stage { Idle, SyncRead, AsyncWrite, CallbacksFlow };
enum class Killer { TerminateProcess, LinuxKill };

struct FaultCase {
    const char* name;
    Stage stage;
    HRESULT lostResult;  // the read result of every item's loss entry
};

// Ends the server process the way the case says and waits until it ended.
bool killServer(Killer killer, std::string* problem) {
    const DWORD id = simlink::serverProcessId();
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        *problem = "the server process cannot be opened";
        return false;
    }
    if (killer == Killer::TerminateProcess) {
        TerminateProcess(process, 9);
    } else if (!linuxsignals::send(linuxsignals::Signal::Kill, "simserver.exe", problem)) {
        CloseHandle(process);
        return false;
    }
    const bool ended = WaitForSingleObject(process, kTestDeadlineMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (!ended) *problem = "the server process did not end";
    return ended;
}

// Processes of this session by program name, for failure messages.
std::string processCensus() {
    std::map<std::string, int> counts;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        ++counts[entry.szExeFile];
    }
    CloseHandle(snapshot);
    std::string text;
    for (const auto& c : counts) text += c.first + " x" + std::to_string(c.second) + "; ";
    return text;
}

// Starts the server when none runs: after a kill only once rpcss has let go
// of the dead server's class, which takes a new rpcss. While activation
// still finds a dead server's class, rpcss is ended again. Then gives the
// simulation the test's items.
void startServer(bool runSimulation) {
    std::string problem;
    if (!simlink::connected()) {
        ASSERT_TRUE(waitUntil([&] {
            if (simlink::connect(&problem)) return true;
            if (problem.find(std::to_string(kServerUnavailable)) != std::string::npos) restartRpcss(&problem);
            return false;
        })) << problem << "; " << processCensus();
    }
    ASSERT_EQ(simlink::sim_reset(), 0);
    ASSERT_GE(simlink::sim_run_simulation(runSimulation ? 1 : 0), 0);
    VARIANT a = makeI4(11), s = makeI4(33);
    ASSERT_EQ(simlink::sim_add_item(L"Fault.A", VT_I4, OPC_READABLE | OPC_WRITEABLE, nullptr, &a), 0);
    ASSERT_EQ(simlink::sim_add_item(L"Fault.S", VT_I4, OPC_READABLE | OPC_WRITEABLE, nullptr, &s), 0);
}

// The latest entry of each item, taken until `done` holds for them.
template <class Done>
bool takeEntriesUntil(const TagwireApi& api, std::map<std::string, QueueEntry>& latest, Done done,
                      std::vector<QueueEntry>* taken = nullptr) {
    return waitUntil([&] {
        for (const QueueEntry& e : drainQueue(api)) {
            latest[e.path] = e;
            if (taken != nullptr) taken->push_back(e);
        }
        return done(latest);
    });
}

bool everyItemLost(const std::map<std::string, QueueEntry>& latest) {
    for (const std::string& path : kAllItems) {
        auto it = latest.find(path);
        if (it == latest.end() || it->second.quality != kLost) return false;
    }
    return true;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

class ServerFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(loadTagwireHost(api), ""); }
    void TearDown() override {
        if (api.module != nullptr) {
            api.disconnect();
            unloadTagwire(api);
        }
    }

    void runCase(const FaultCase& c, Killer killer);

    TagwireApi api;
};

// One case: connect, bring the server to the stage, kill it, look at what the
// host sees, start the server again and reconnect, disconnect and unload.
void ServerFaults::runCase(const FaultCase& c, Killer killer) {
    SCOPED_TRACE(c.name);
    startServer(c.stage == Stage::CallbacksFlow);
    if (HasFatalFailure()) return;
    const int baselineThreads = processThreadCount();
    api.setFilterMode(2);
    ASSERT_EQ(api.connect(configuration().c_str()), 0);
    std::map<std::string, QueueEntry> latest;
    ASSERT_TRUE(takeEntriesUntil(api, latest, [](const std::map<std::string, QueueEntry>& l) {
        return l.count(kAsyncItem) == 1 && l.count(kRampItem) == 1;
    })) << "the first data changes";

    // The call the kill interrupts, on a host thread of its own.
    const char* held = c.stage == Stage::SyncRead     ? "IOPCSyncIO2::ReadMaxAge"
                       : c.stage == Stage::AsyncWrite ? "IOPCAsyncIO2::Write"
                                                      : nullptr;
    std::atomic<bool> returned{false};
    int heldResult = -1;
    std::thread caller;
    if (held != nullptr) {
        ASSERT_EQ(simlink::sim_hold_call(held), 0);
        caller = std::thread([&] {
            heldResult = c.stage == Stage::SyncRead ? api.readValue(kSyncItem.c_str(), 0)
                                                    : api.writeValue(kAsyncItem.c_str(), "5");
            returned = true;
        });
        ASSERT_EQ(simlink::sim_wait_held_call(held, static_cast<int>(kTestDeadlineMs)), 1);
    } else if (c.stage == Stage::CallbacksFlow) {
        latest.clear();
        ASSERT_TRUE(takeEntriesUntil(api, latest, [](const std::map<std::string, QueueEntry>& l) {
            return l.count(kRampItem) == 1;
        })) << "callbacks flow";
        // The next change stays in the queue: the kill comes while callbacks flow.
        ASSERT_TRUE(waitUntil([&] { return api.checkQueue() > 0; }));
    }

    std::string problem;
    const DWORD killedAt = GetTickCount();
    ASSERT_TRUE(killServer(killer, &problem)) << problem;

    if (held != nullptr) {
        EXPECT_TRUE(waitUntil([&] { return returned.load(); })) << "the interrupted call returns";
        caller.join();
        EXPECT_EQ(heldResult, 0) << "the interrupted call failed";
    }
    // With nothing under way the host makes no call: it only polls the queue,
    // and the library finds the server gone by itself.

    std::vector<QueueEntry> taken;
    DWORD firstLossAt = 0;
    EXPECT_TRUE(takeEntriesUntil(
        api, latest,
        [&](const std::map<std::string, QueueEntry>& l) {
            for (const auto& entry : l) {
                if (firstLossAt == 0 && entry.second.quality == kLost) firstLossAt = GetTickCount();
            }
            return everyItemLost(l);
        },
        &taken))
        << "every item's loss reaches the queue";
    // Once the first loss entry was taken no entry looks good: each item's
    // queued state is its latest one.
    bool lossSeen = false;
    for (const QueueEntry& e : taken) {
        lossSeen = lossSeen || e.quality == kLost;
        if (lossSeen) {
            EXPECT_EQ(e.quality, kLost) << e.path << " = " << e.value;
        }
    }
    std::map<std::string, int> lossEntries;
    for (const QueueEntry& e : taken) lossEntries[e.path] += e.quality == kLost ? 1 : 0;
    for (const std::string& path : kAllItems) {
        const QueueEntry& e = latest[path];
        EXPECT_EQ(lossEntries[path], 1) << path << ": the loss reaches the queue once";
        EXPECT_EQ(e.readError, c.lostResult) << path << ": " << hex(e.readError);
        EXPECT_EQ(e.value, "") << path;
    }
    const DWORD lossMs = firstLossAt != 0 ? firstLossAt - killedAt : 0;

    // Afterwards reads and writes are refused at once, with nothing queued.
    const int readAfter = api.readValue(kSyncItem.c_str(), 0);
    const int writeAfter = api.writeValue(kAsyncItem.c_str(), "6");
    EXPECT_EQ(readAfter, 0);
    EXPECT_EQ(writeAfter, 0);
    EXPECT_EQ(api.checkQueue(), 0);

    // Started again, the server gives values back after OPCreconnect.
    simlink::abandonKilledServer();
    ASSERT_TRUE(restartRpcss(&problem)) << problem;
    startServer(false);
    if (HasFatalFailure()) return;
    const int reconnected = api.reconnect();
    EXPECT_EQ(reconnected, 1);
    EXPECT_EQ(api.readValue(kSyncItem.c_str(), 0), 1) << "the synchronous group's value is read";
    latest.clear();
    EXPECT_TRUE(takeEntriesUntil(api, latest, [](const std::map<std::string, QueueEntry>& l) {
        for (const std::string& path : kAllItems) {
            auto it = l.find(path);
            if (it == l.end() || it->second.quality.compare(0, 4, "GOOD") != 0) return false;
        }
        return true;
    })) << "values come back";
    EXPECT_EQ(latest[kAsyncItem].value, "11");
    EXPECT_EQ(latest[kSyncItem].value, "33");

    // Nothing stays behind: the library's threads end, the server's objects
    // are given back, and the library unloads.
    api.disconnect();
    EXPECT_TRUE(waitUntil([&] { return processThreadCount() <= baselineThreads; }))
        << processThreadCount() << " threads, " << baselineThreads << " before the connect";
    EXPECT_TRUE(waitUntil([] { return simlink::sim_outstanding_refs() == 0; }))
        << simlink::sim_outstanding_refs() << " references left in the new server";
    unloadTagwire(api);
    EXPECT_EQ(GetModuleHandleA("tagwire.dll"), nullptr) << "the library stays loaded";
    ASSERT_EQ(loadTagwireHost(api), "");

    std::printf("fault: %-34s | loss entries: readError %s, quality \"%s\", value \"\" | after: OPCreadValue %d, "
                "OPCwriteValue %d | kill to first loss entry %lu ms | OPCreconnect %d, values back\n",
                c.name, hex(c.lostResult).c_str(), kLost, readAfter, writeAfter, static_cast<unsigned long>(lossMs),
                reconnected);
    std::fflush(stdout);
}

}  // namespace

TEST_F(ServerFaults, AKilledServerIsLostOnceForEveryItemAndAReconnectBringsValuesBack) {
    const FaultCase cases[] = {
        {"idle (TerminateProcess)", Stage::Idle, kServerUnavailable},
        {"synchronous read (TerminateProcess)", Stage::SyncRead, kCallFailed},
        {"asynchronous write (TerminateProcess)", Stage::AsyncWrite, kCallFailed},
        {"callbacks flow (TerminateProcess)", Stage::CallbacksFlow, kServerUnavailable},
    };
    for (const FaultCase& c : cases) {
        runCase(c, Killer::TerminateProcess);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ServerFaults, AServerKilledFromLinuxIsLostOnceForEveryItemAndAReconnectBringsValuesBack) {
    const FaultCase cases[] = {
        {"idle (kill -9)", Stage::Idle, kServerUnavailable},
        {"synchronous read (kill -9)", Stage::SyncRead, kCallFailed},
        {"asynchronous write (kill -9)", Stage::AsyncWrite, kCallFailed},
        {"callbacks flow (kill -9)", Stage::CallbacksFlow, kServerUnavailable},
    };
    for (const FaultCase& c : cases) {
        runCase(c, Killer::LinuxKill);
        if (HasFatalFailure()) return;
    }
}

// A server frozen from Linux (SIGSTOP: every thread of its process stopped)
// answers nothing; let go (SIGCONT), it answers the call that waited.
TEST_F(ServerFaults, AServerFrozenFromLinuxAnswersTheWaitingCallOnceThawed) {
    startServer(false);
    if (HasFatalFailure()) return;
    std::string problem;
    ASSERT_TRUE(linuxsignals::send(linuxsignals::Signal::Stop, "simserver.exe", &problem)) << problem;
    // (Its state outlives the test if the call never returns: the thread is then left behind.)
    struct Call {
        std::atomic<bool> returned{false};
        int result = -1;
    };
    auto call = std::make_shared<Call>();
    std::thread caller([call] {
        VARIANT v = makeI4(77);
        call->result = simlink::sim_set_value(L"Fault.A", &v);
        call->returned = true;
    });
    EXPECT_FALSE(call->returned.load()) << "a frozen server answered";
    const bool thawed = linuxsignals::send(linuxsignals::Signal::Cont, "simserver.exe", &problem);
    EXPECT_TRUE(thawed) << problem;
    if (!waitUntil([&] { return call->returned.load(); })) {
        caller.detach();
        FAIL() << "the call does not return once the server is let go";
    }
    caller.join();
    EXPECT_EQ(call->result, 0);
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(simlink::sim_get_item(L"Fault.A", &value, nullptr, nullptr), 0);
    EXPECT_EQ(V_VT(&value), VT_I4);
    EXPECT_EQ(V_I4(&value), 77);
    VariantClear(&value);
}

// A client process killed while subscribed: the server gets no word of it.
// It must go on serving everyone else, and its data-change callbacks to the
// dead client must come back (they fail) instead of holding up its cycles.
// What it keeps of the dead client is printed: under Wine nothing is ever
// released (no garbage collection of a dead client's references), so the
// server no longer ends by itself, and the test ends it.
TEST_F(ServerFaults, AClientKilledWhileSubscribedLeavesTheServerServingOthers) {
    startServer(true);
    if (HasFatalFailure()) return;
    // The other client: monitor.exe watching the same configuration.
    std::string commandLine = "monitor.exe \"" + configuration() + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nowhere = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
    PROCESS_INFORMATION client = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &client));
    CloseHandle(client.hThread);
    CloseHandle(nowhere);
    // Subscribed: its server object and its data and shutdown sinks are in the server.
    EXPECT_TRUE(waitUntil([] { return simlink::sim_live_servers() == 1 && simlink::sim_advised_sinks() == 2; }))
        << simlink::sim_live_servers() << " server objects, " << simlink::sim_advised_sinks() << " sinks";
    TerminateProcess(client.hProcess, 9);
    ASSERT_EQ(WaitForSingleObject(client.hProcess, kTestDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(client.hProcess);

    // Changes go to the dead client's sink; the server's cycles come back from it.
    for (LONG i = 100; i < 103; ++i) {
        VARIANT v = makeI4(i);
        ASSERT_EQ(simlink::sim_set_value(L"Fault.A", &v), 0);
        EXPECT_GE(simlink::sim_force_cycle(), 0);
    }
    // Another host connects, gets values and leaves as usual.
    api.setFilterMode(2);
    ASSERT_EQ(api.connect(configuration().c_str()), 0);
    std::map<std::string, QueueEntry> latest;
    EXPECT_TRUE(takeEntriesUntil(api, latest, [](const std::map<std::string, QueueEntry>& l) {
        auto a = l.find(kAsyncItem);
        auto ramp = l.find(kRampItem);
        return a != l.end() && a->second.value == "102" && ramp != l.end() &&
               ramp->second.quality.compare(0, 4, "GOOD") == 0;
    })) << "values from a server one of whose clients died";
    api.disconnect();
    EXPECT_TRUE(waitUntil([] { return simlink::sim_live_servers() <= 1; })) << "the host's own objects are released";
    std::printf("killed client: the server keeps %d server object(s), %d sink(s) and %d reference(s) of it\n",
                simlink::sim_live_servers(), simlink::sim_advised_sinks(), simlink::sim_outstanding_refs());
    std::fflush(stdout);

    // What the dead client holds keeps the server running: end it.
    std::string problem;
    ASSERT_TRUE(killServer(Killer::TerminateProcess, &problem)) << problem;
    simlink::abandonKilledServer();
    ASSERT_TRUE(restartRpcss(&problem)) << problem;
}

namespace {
// The last server ends with the program.
class ServerSession : public ::testing::Environment {
public:
    void TearDown() override {
        std::string problem;
        if (simlink::connected()) {
            EXPECT_TRUE(simlink::disconnect(&problem)) << problem;
        }
    }
};
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new ServerSession);
}  // namespace
