// A server that stops answering, under a host of tagwire.dll: a call of each
// kind held where it arrives at the server (a host's read and write, a cyclic
// read, the status check, a connect step), in process and, with --sim-exe,
// across processes. Each case checks that the host's call comes back within
// the answer time, that every item of the silent server reaches the queue
// once (RPC_E_TIMEOUT, BAD comm failure) and nothing good-looking follows
// even when the server answers late, that the other server of the
// configuration keeps answering meanwhile, that OPCdisconnect does not wait
// for the silent server, and that OPCreconnect brings it back once it
// answers.
//
// The silent server "Sim" is the simulation the run reaches (simserver.dll,
// or simserver.exe with --sim-exe); the other server "Other" is always the
// in-process simserver.dll, of the other class, so that a hold naming the
// silent server's class ("DA30:IOPCSyncIO::Read") never catches the other's
// calls.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/linux_signals.h"
#include "tests/support/module_threads.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_server_loader.h"
#include "tests/tagwire_core/tagwire_host.h"

namespace {

constexpr int kAnswerMs = 700;
// What a host's call may take beyond the answer time on a loaded machine.
constexpr DWORD kSlackMs = 4000;
constexpr const char* kSilent = "BAD (comm failure)";

enum class Trigger {
    kRead,       // OPCreadValue of the synchronous item
    kWrite,      // OPCwriteValue of the synchronous item
    kAsyncWrite, // OPCwriteValue of the callback item
    kCyclic,     // nothing: the cyclic group's read goes unanswered
    kStatus,     // nothing: the status check of an idle connection goes unanswered
    kConnect,    // OPCconnect: a step of connecting goes unanswered
    kReconnect,  // OPCreconnect, the same
};

struct SilentCase {
    const char* name;
    bool da20;         // the silent server's class: DA 2.0 (else 3.0)
    const char* hold;  // the call held, without the class
    Trigger trigger;
};

const SilentCase kCases[] = {
    {"synchronous read", true, "IOPCSyncIO::Read", Trigger::kRead},
    {"synchronous read with max age", false, "IOPCSyncIO2::ReadMaxAge", Trigger::kRead},
    {"synchronous write", false, "IOPCSyncIO::Write", Trigger::kWrite},
    {"asynchronous write", false, "IOPCAsyncIO2::Write", Trigger::kAsyncWrite},
    {"cyclic read", false, "IOPCSyncIO::Read", Trigger::kCyclic},
    {"status check", false, "IOPCServer::GetStatus", Trigger::kStatus},
    {"adding items while connecting", false, "IOPCItemMgt::AddItems", Trigger::kConnect},
    {"advising while connecting", false, "IConnectionPoint::Advise", Trigger::kConnect},
    {"adding items while reconnecting", false, "IOPCItemMgt::AddItems", Trigger::kReconnect},
};

std::string path(const char* server, const char* group, const char* item) {
    const char d = TAGWIRE_DEFAULT_DELIMITER;
    return std::string(server) + d + group + d + item;
}

// The silent server's items: S synchronous only, C callbacks, Y cyclic (only
// in the cyclic case, whose read is the one held). The other server: a
// callback group, and a cyclic one that keeps its connection busy (so that
// its own status check never comes due).
struct Configuration {
    std::vector<std::string> silentItems;
    std::string file;
};

Configuration makeConfiguration(const SilentCase& c, std::string* error) {
    const char* silentClass = c.da20 ? SIMSERVER_CLSID_DA20_TEXT : SIMSERVER_CLSID_DA30_TEXT;
    const char* otherClass = c.da20 ? SIMSERVER_CLSID_DA30_TEXT : SIMSERVER_CLSID_DA20_TEXT;
    Configuration made;
    std::string text = std::string("[server]\nname = \"Sim\"\nclass id = ") + simlink::classIdText(silentClass) +
                       "\n[group]\nname = \"S\"\nupdate rate = 1000\nretrieval = 3\n[item]\nid = \"Static.I4\"\n"
                       "[group]\nname = \"C\"\nupdate rate = 50\nretrieval = 1\n[item]\nid = \"Static.R8\"\n";
    made.silentItems = {path("Sim", "S", "Static.I4"), path("Sim", "C", "Static.R8")};
    if (c.trigger == Trigger::kCyclic) {
        text += "[group]\nname = \"Y\"\nupdate rate = 100\nretrieval = 2\n[item]\nid = \"Static.UI2\"\n";
        made.silentItems.push_back(path("Sim", "Y", "Static.UI2"));
    }
    text += std::string("[server]\nname = \"Other\"\nclass id = ") + otherClass +
            "\n[group]\nname = \"C\"\nupdate rate = 50\nretrieval = 1\n[item]\nid = \"Static.I4\"\n"
            "[group]\nname = \"Y\"\nupdate rate = 100\nretrieval = 2\n[item]\nid = \"Static.BOOL\"\n";
    std::string name = "silent_";
    for (const char* p = c.name; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    made.file = buildConfiguration(name + ".osf", text, error);
    return made;
}

// The in-process simulation that "Other" is, whatever the run reaches as "Sim".
struct InProcessSimulation {
    decltype(&sim_reset) reset = nullptr;
    decltype(&sim_live_servers) liveServers = nullptr;
};

InProcessSimulation& inProcess() {
    static InProcessSimulation bound = [] {
        InProcessSimulation s;
        std::string problem;
        if (HMODULE module = loadSimServer(&problem)) {
            bindSimExport(module, "sim_reset", s.reset, &problem);
            bindSimExport(module, "sim_live_servers", s.liveServers, &problem);
        }
        return s;
    }();
    return bound;
}

class SilentServer : public ::testing::TestWithParam<SilentCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(loadSimulation(), "");
        ASSERT_NE(inProcess().reset, nullptr) << "simserver.dll did not load";
        simServer().reset();
        inProcess().reset();
        ASSERT_EQ(loadTagwireHost(api), "");
        previousAnswer = api.setAnswerTime(kAnswerMs);
    }
    void TearDown() override {
        // A hold left armed would keep a worker of this process in the server.
        if (!held.empty() && simServer().releaseCall(held.c_str()) == 1) {
            api.disconnect();
            EXPECT_TRUE(waitUntil([&] { return testsupport::threadsStartedIn(api.module) == 0; }));
        }
        if (api.disconnect) {
            api.disconnect();
            api.setAnswerTime(previousAnswer);
        }
        unloadTagwire(api);
        simServer().reset();
        inProcess().reset();
    }

    // Server objects of the silent server's simulation that belong to "Other"
    // (the in-process run's simulation is both servers').
    int othersInSilentSimulation() const { return simlink::requested() ? 0 : 1; }
    // Lets the held call go on and waits until the abandoned worker that was
    // waiting in it has let go of what it held and ended (its thread started
    // in tagwire.dll). Nothing of this program calls the server meanwhile:
    // under Wine, one thread's release of a server's proxies beside another's
    // use of them can fault.
    void releaseAndAwaitOrphan() {
        const int before = testsupport::threadsStartedIn(api.module);
        ASSERT_EQ(simServer().releaseCall(held.c_str()), 1);
        held.clear();
        ASSERT_TRUE(waitUntil([&] { return testsupport::threadsStartedIn(api.module) == before - 1; }))
            << "the abandoned worker did not end once its call returned";
    }

    void connectNormally(const Configuration& config) {
        ASSERT_EQ(api.connect(config.file.c_str()), 0);
        // The callback groups' first data, the cyclic groups' first reads.
        ASSERT_TRUE(waitUntil([&] { return entriesOf("Other").size() >= 2 && takenSilentValues(config); }));
    }
    // Takes waiting entries into `seen`; the entries of one server.
    std::vector<QueueEntry> entriesOf(const std::string& server) {
        for (const QueueEntry& e : drainQueue(api)) seen.push_back(e);
        std::vector<QueueEntry> of;
        for (const QueueEntry& e : seen) {
            if (e.path.compare(0, server.size() + 1, server + TAGWIRE_DEFAULT_DELIMITER) == 0) of.push_back(e);
        }
        return of;
    }
    bool takenSilentValues(const Configuration& config) {
        // The synchronous group gets no data of its own.
        return entriesOf("Sim").size() + 1 >= config.silentItems.size();
    }

    // The other server answers: a value written reads back through the queue.
    // While a reconnect brings it up, its writes are refused (at once) until
    // it is connected again.
    void expectOtherAnswers(int value, bool connecting = false) {
        const std::string item = path("Other", "C", "Static.I4");
        DWORD start = GetTickCount();
        auto written = [&] {
            start = GetTickCount();
            const bool accepted = api.writeValue(item.c_str(), std::to_string(value).c_str()) == 1;
            EXPECT_LT(GetTickCount() - start, kSlackMs) << "the other server's write waited";
            return accepted;
        };
        if (connecting) {
            EXPECT_TRUE(waitUntil(written)) << "the other server took no write during the reconnect";
        } else {
            EXPECT_TRUE(written());
        }
        start = GetTickCount();
        EXPECT_EQ(api.readValue(item.c_str(), 0), 1);
        EXPECT_LT(GetTickCount() - start, kSlackMs) << "the other server's read waited";
        EXPECT_TRUE(waitUntil([&] {
            for (const QueueEntry& e : entriesOf("Other")) {
                if (e.path == item && e.value == std::to_string(value)) return true;
            }
            return false;
        })) << "the other server's value did not arrive";
    }

    // Every item of the silent server reaches the queue with the silence,
    // once; nothing of it with a GOOD quality comes after.
    void expectSilenceTold(const Configuration& config, size_t firstEntry) {
        ASSERT_TRUE(waitUntil([&] {
            size_t told = 0;
            const std::vector<QueueEntry> sim = entriesOf("Sim");
            for (const std::string& item : config.silentItems) {
                for (size_t i = firstEntry; i < seen.size(); ++i) {
                    if (seen[i].path == item && seen[i].quality == kSilent) {
                        ++told;
                        break;
                    }
                }
            }
            return told == config.silentItems.size();
        })) << "not every item of the silent server was told";
        for (const std::string& item : config.silentItems) {
            int told = 0;
            for (size_t i = firstEntry; i < seen.size(); ++i) {
                if (seen[i].path != item || seen[i].quality != kSilent) continue;
                ++told;
                EXPECT_EQ(seen[i].readError, RPC_E_TIMEOUT) << item;
                EXPECT_EQ(seen[i].value, "") << item;
            }
            EXPECT_EQ(told, 1) << item;
        }
    }
    void expectNothingGoodAfter(size_t firstEntry) {
        entriesOf("Sim");
        for (size_t i = firstEntry; i < seen.size(); ++i) {
            if (seen[i].path.compare(0, 4, std::string("Sim") + TAGWIRE_DEFAULT_DELIMITER) != 0) continue;
            EXPECT_EQ(seen[i].quality.compare(0, 3, "BAD"), 0) << seen[i].path << " " << seen[i].quality;
        }
    }

    // OPCreconnect connects the silent server anew: a read then gives a good value.
    void expectBackAfterReconnect() {
        const size_t beforeReconnect = seen.size();
        EXPECT_EQ(api.reconnect(), 1);
        EXPECT_EQ(api.readValue(path("Sim", "S", "Static.I4").c_str(), 0), 1);
        EXPECT_TRUE(waitUntil([&] {
            entriesOf("Sim");
            for (size_t i = beforeReconnect; i < seen.size(); ++i) {
                if (seen[i].path == path("Sim", "S", "Static.I4") && seen[i].quality.compare(0, 4, "GOOD") == 0)
                    return true;
            }
            return false;
        })) << "no value after the reconnect";
    }

    // Arms the hold on the silent server's class.
    void hold(const SilentCase& c) {
        held = std::string(c.da20 ? "DA20:" : "DA30:") + c.hold;
        ASSERT_EQ(simServer().holdCall(held.c_str()), 0);
    }

    TagwireApi api;
    int previousAnswer = 0;
    std::string held;
    std::vector<QueueEntry> seen;
};

TEST_P(SilentServer, TheHostIsToldAndWaitsNoLongerThanTheAnswerTime) {
    const SilentCase& c = GetParam();
    simServer().runSimulation(0);
    std::string error;
    const Configuration config = makeConfiguration(c, &error);
    ASSERT_EQ(error, "");
    if (c.trigger != Trigger::kConnect) connectNormally(config);
    const size_t before = seen.size();

    hold(c);
    DWORD start = GetTickCount();
    int result = -1;
    int expected = 0;
    std::thread otherReads;
    std::atomic<DWORD> otherAnsweredAt{0};
    DWORD reconnectReturnedAt = 0;
    switch (c.trigger) {
    case Trigger::kRead:
        result = api.readValue(path("Sim", "S", "Static.I4").c_str(), 0);
        break;
    case Trigger::kWrite:
        result = api.writeValue(path("Sim", "S", "Static.I4").c_str(), "5");
        break;
    case Trigger::kAsyncWrite:
        result = api.writeValue(path("Sim", "C", "Static.R8").c_str(), "5");
        break;
    case Trigger::kCyclic:
    case Trigger::kStatus:
        // Nobody waits: the watchdog finds the call. The status check comes
        // after 3 s without a call.
        ASSERT_EQ(simServer().waitHeldCall(held.c_str(), static_cast<int>(kTestDeadlineMs)), 1);
        start = GetTickCount();
        expected = -1;
        break;
    case Trigger::kConnect:
        result = api.connect(config.file.c_str());
        break;
    case Trigger::kReconnect:
        // Writes and reads of the other server go on while the reconnect
        // waits for the silent one (the other connects within milliseconds,
        // long before the answer time is up).
        otherReads = std::thread([&] {
            ASSERT_EQ(simServer().waitHeldCall(held.c_str(), static_cast<int>(kTestDeadlineMs)), 1);
            expectOtherAnswers(17, true);
            otherAnsweredAt = GetTickCount();
        });
        result = api.reconnect();
        reconnectReturnedAt = GetTickCount();
        expected = 1;
        break;
    }
    DWORD waited = GetTickCount() - start;
    if (otherReads.joinable()) otherReads.join();
    if (c.trigger == Trigger::kReconnect) {
        EXPECT_LE(static_cast<LONG>(otherAnsweredAt - reconnectReturnedAt), 0)
            << "the other server answered only after the reconnect returned";
    }
    ASSERT_EQ(simServer().waitHeldCall(held.c_str(), 0), 1) << "the held call never arrived";
    if (expected >= 0) {
        EXPECT_EQ(result, expected);
        EXPECT_GE(waited + 50, static_cast<DWORD>(kAnswerMs)) << "gave up before the answer time";
        EXPECT_LT(waited, kAnswerMs + kSlackMs) << "waited beyond the answer time";
    }
    expectSilenceTold(config, before);
    // For the record (information only, no speed is asserted): how long the
    // host's call took, and when every item had been told, from the moment
    // the unanswered call began (for the cases nobody waits for: from when
    // the held call arrived, measured here after it did).
    const std::string returned = expected >= 0 ? "call returned after " + std::to_string(waited) + " ms"
                                               : std::string("no call waited");
    std::printf("silent: %-34s %-16s %-28s items told after %5lu ms\n", c.name,
                simlink::requested() ? "(simserver.exe)" : "(in process)", returned.c_str(), GetTickCount() - start);
    if (c.trigger == Trigger::kWrite || c.trigger == Trigger::kAsyncWrite) {
        bool writeTold = false;
        for (size_t i = before; i < seen.size(); ++i) {
            if (seen[i].writeError == RPC_E_TIMEOUT) writeTold = true;
        }
        EXPECT_TRUE(writeTold) << "the written item did not get the silence as its write result";
    }

    // While it stays silent: its requests fail at once, the other answers.
    const DWORD refusedAt = GetTickCount();
    EXPECT_EQ(api.readValue(path("Sim", "S", "Static.I4").c_str(), 0), 0);
    EXPECT_LT(GetTickCount() - refusedAt, static_cast<DWORD>(kAnswerMs)) << "a request waited for the silent server";
    expectOtherAnswers(21);

    // The server answers at last: its late answer reaches no item, and the
    // abandoned connection lets go of the server's objects.
    releaseAndAwaitOrphan();
    EXPECT_EQ(simServer().liveServers(), othersInSilentSimulation()) << "the abandoned connection kept its server";
    simServer().forceCycle();
    expectNothingGoodAfter(before);

    // OPCreconnect brings it back.
    expectBackAfterReconnect();
}

// The cases whose held call is made on a connected server (a connect step
// is what a disconnect would wait for in the cases above).
class SilentWhileConnected : public SilentServer {};

TEST_P(SilentWhileConnected, DisconnectDoesNotWaitForTheSilentServer) {
    const SilentCase& c = GetParam();
    simServer().runSimulation(0);
    std::string error;
    const Configuration config = makeConfiguration(c, &error);
    ASSERT_EQ(error, "");
    connectNormally(config);
    hold(c);
    std::thread trigger;
    if (c.trigger == Trigger::kRead || c.trigger == Trigger::kWrite || c.trigger == Trigger::kAsyncWrite) {
        // A request of another thread is under way when the host disconnects.
        const std::string item = path("Sim", c.trigger == Trigger::kAsyncWrite ? "C" : "S",
                                      c.trigger == Trigger::kAsyncWrite ? "Static.R8" : "Static.I4");
        trigger = std::thread([this, item, &c] {
            if (c.trigger == Trigger::kRead) {
                api.readValue(item.c_str(), 0);
            } else {
                api.writeValue(item.c_str(), "5");
            }
        });
    }
    ASSERT_EQ(simServer().waitHeldCall(held.c_str(), static_cast<int>(kTestDeadlineMs)), 1);
    const DWORD start = GetTickCount();
    EXPECT_EQ(api.disconnect(), 1);
    const DWORD waited = GetTickCount() - start;
    if (trigger.joinable()) trigger.join();
    EXPECT_LT(waited, kAnswerMs + kSlackMs) << "the disconnect waited for the silent server";
    EXPECT_EQ(api.checkQueue(), 0) << "a disconnect empties the queue";
    // Its worker was left in the server's call: nothing else of the library runs.
    EXPECT_EQ(testsupport::threadsStartedIn(api.module), 1);
    releaseAndAwaitOrphan();
    EXPECT_EQ(simServer().liveServers(), 0) << "the abandoned connection kept its server";
}

std::string caseName(const ::testing::TestParamInfo<SilentCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        if (isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

std::vector<SilentCase> casesWhileConnected() {
    std::vector<SilentCase> cases;
    for (const SilentCase& c : kCases) {
        if (c.trigger != Trigger::kConnect && c.trigger != Trigger::kReconnect) cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentServer, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Calls, SilentWhileConnected, ::testing::ValuesIn(casesWhileConnected()), caseName);

// The whole server process frozen from Linux (SIGSTOP): a process that is
// there but does not answer, as a hung server or a dead network link leaves
// it. No control of the server is used while it is frozen (it would not
// answer either). Run under tests/support/linux_signals.sh, with --sim-exe.
class FrozenServer : public SilentServer {
protected:
    void freeze(bool frozen) {
        std::string problem;
        ASSERT_TRUE(linuxsignals::send(frozen ? linuxsignals::Signal::Stop : linuxsignals::Signal::Cont,
                                       "simserver.exe", &problem))
            << problem;
    }
};

TEST_F(FrozenServer, AFrozenServerIsToldAndLeftBehindFromLinux) {
    ASSERT_TRUE(simlink::requested()) << "the frozen process is simserver.exe: run with --sim-exe";
    const SilentCase frozenCase{"frozen process", false, "", Trigger::kRead};
    simServer().runSimulation(0);
    std::string error;
    const Configuration config = makeConfiguration(frozenCase, &error);
    ASSERT_EQ(error, "");
    connectNormally(config);
    const size_t before = seen.size();

    freeze(true);
    DWORD start = GetTickCount();
    EXPECT_EQ(api.readValue(path("Sim", "S", "Static.I4").c_str(), 0), 0);
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited + 50, static_cast<DWORD>(kAnswerMs)) << "gave up before the answer time";
    EXPECT_LT(waited, kAnswerMs + kSlackMs) << "waited beyond the answer time";
    expectSilenceTold(config, before);
    std::printf("silent: %-34s %-16s call returned after %lu ms, items told after %5lu ms\n", frozenCase.name,
                "(simserver.exe)", waited, GetTickCount() - start);
    expectOtherAnswers(31);
    start = GetTickCount();
    EXPECT_EQ(api.readValue(path("Sim", "S", "Static.I4").c_str(), 0), 0);
    EXPECT_LT(GetTickCount() - start, static_cast<DWORD>(kAnswerMs)) << "a request waited for the frozen server";

    // Thawed, the server answers the abandoned call late: nothing of it
    // reaches the queue, and OPCreconnect brings the server back.
    const int threads = testsupport::threadsStartedIn(api.module);
    freeze(false);
    ASSERT_TRUE(waitUntil([&] { return testsupport::threadsStartedIn(api.module) == threads - 1; }))
        << "the abandoned worker did not end once the server answered";
    simServer().forceCycle();
    expectNothingGoodAfter(before);
    expectBackAfterReconnect();

    // Frozen again, now idle: the status check finds it, and OPCdisconnect
    // does not wait for it.
    const size_t beforeIdle = seen.size();
    freeze(true);
    expectSilenceTold(config, beforeIdle);
    start = GetTickCount();
    EXPECT_EQ(api.disconnect(), 1);
    EXPECT_LT(GetTickCount() - start, kAnswerMs + kSlackMs) << "the disconnect waited for the frozen server";
    freeze(false);
    ASSERT_TRUE(waitUntil([&] { return testsupport::threadsStartedIn(api.module) == 0; }))
        << "the abandoned worker did not end once the server answered";
}

TEST(AnswerTime, BadValuesAreRefusedOrKeptInRange) {
    TagwireApi api;
    ASSERT_EQ(loadTagwireHost(api), "");
    struct Case {
        int set;
        int inForceAfter;
    } cases[] = {
        {0, TAGWIRE_DEFAULT_ANSWER_TIME},      // refused
        {-5, TAGWIRE_DEFAULT_ANSWER_TIME},     // refused
        {1, TAGWIRE_SHORTEST_ANSWER_TIME},     // raised
        {250, 250},
        {2000000000, TAGWIRE_LONGEST_ANSWER_TIME},  // cut
        {TAGWIRE_DEFAULT_ANSWER_TIME, TAGWIRE_DEFAULT_ANSWER_TIME},
    };
    int inForce = api.setAnswerTime(0);
    EXPECT_EQ(inForce, TAGWIRE_DEFAULT_ANSWER_TIME) << "the first answer time";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        api.setAnswerTime(TAGWIRE_DEFAULT_ANSWER_TIME);
        EXPECT_EQ(api.setAnswerTime(c.set), TAGWIRE_DEFAULT_ANSWER_TIME) << "gives the previous time";
        EXPECT_EQ(api.setAnswerTime(0), c.inForceAfter);
    }
    unloadTagwire(api);
}

}  // namespace
