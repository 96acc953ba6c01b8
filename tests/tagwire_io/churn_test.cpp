// Connect, read and disconnect, over and over, against the simulation server:
// run with --sim-exe (its CTest entry), against simserver.exe, where every
// round creates and releases server objects, groups and callback sinks across
// the process boundary while other host threads read and poll the queue. The
// churn's length comes from TAGWIRE_CHURN_SECONDS (default 8).
//
// A round that does not end is a deadlock somewhere between the two processes:
// a watchdog then reports it, ends the server process (which lets the calls
// waiting for it fail) and ends this process, since a call that never returns
// cannot be taken back. Its report holds the stacks of both processes (Wine's
// debugger, winedbg --command "bt all"). With TAGWIRE_CHURN_STALL=wait it
// reports and waits instead, so that a debugger can be attached at leisure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/rpcss_restart.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_exe_session.h"
#include "tests/tagwire_io/sim_bench.h"
#include "tests/tagwire_io/sim_bench_test.h"

namespace {

const auto* const kExeSession = simlink::endServerAfterLastTest();

DWORD churnMilliseconds() {
    const char* text = std::getenv("TAGWIRE_CHURN_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return static_cast<DWORD>(seconds > 0 ? seconds : 8) * 1000;
}

// Far beyond any round of a working pair (tens of milliseconds; a server that
// starts takes about a second under Wine).
constexpr DWORD kStallMs = 60000;

// One server object with a callback group whose data changes arrive
// throughout, a group the worker reads cyclically, a group read synchronously
// and a slow callback group. (One server object: two of one server process
// in one client would be connected and released by two workers at once,
// which Wine 8.0's proxy handling does not survive, docs/developing.md.)
constexpr int kCyclic = 2;
std::string churnConfiguration() {
    std::string text;
    text += serverRecord("S", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("Live", kCallbacks, 10);
    for (const char* id : {"Sim.Ramp", "Sim.Counter", "Static.I4"}) text += itemRecord(id);
    text += groupRecord("Sync", kNoUpdates);
    for (const char* id : {"Static.I4", "Static.R8"}) text += itemRecord(id);
    text += groupRecord("Cyclic", kCyclic, 10);
    for (const char* id : {"Sim.Sine", "Sim.Toggle"}) text += itemRecord(id);
    text += groupRecord("Slow", kCallbacks, 250);
    text += itemRecord("Static.BSTR");
    return text;
}

// What the lifecycle thread is doing, for the watchdog's report.
enum Phase { kIdle, kConnecting, kDisconnecting };
const char* phaseName(int phase) {
    return phase == kConnecting ? "OPCconnect" : phase == kDisconnecting ? "OPCdisconnect" : "between rounds";
}

class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        stop_ = true;
        thread_.join();
    }
    void enter(Phase phase) {
        phase_ = phase;
        since_ = GetTickCount();
    }

private:
    void watch() {
        while (!stop_.load()) {
            Sleep(100);
            const int phase = phase_.load();
            if (phase == kIdle || GetTickCount() - since_.load() < kStallMs) continue;
            std::fprintf(stderr, "churn: %s has not returned for %lu s: the client and the server deadlocked\n",
                         phaseName(phase), static_cast<unsigned long>(kStallMs / 1000));
            std::fprintf(stderr, "churn: client process %lu, server process %lu\n", GetCurrentProcessId(),
                         simlink::serverProcessId());
            printStacks();
            std::fflush(stderr);
            const char* stall = std::getenv("TAGWIRE_CHURN_STALL");
            if (stall != nullptr && std::strcmp(stall, "wait") == 0) {
                std::fprintf(stderr, "churn: waiting for a debugger (TAGWIRE_CHURN_STALL=wait)\n");
                std::fflush(stderr);
                for (;;) Sleep(INFINITE);
            }
            endServerAndThisProcess();
        }
    }
    // Every thread's stack of every process of the Wine session (both of
    // this pair among them), as Wine's debugger prints them; nothing where
    // there is no winedbg.
    static void printStacks() {
        const ProcessResult bt = runCommandLine("winedbg --command \"bt all\"", kTestDeadlineMs);
        std::fprintf(stderr, "churn: the threads of every process (winedbg --command \"bt all\")%s:\n%s\n",
                     bt.started ? "" : ": no debugger", bt.out.c_str());
    }
    // The killed server's registration stays with rpcss until it restarts:
    // ended here, so that the next test program starts a server again.
    static void endServerAndThisProcess() {
        HANDLE server = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, simlink::serverProcessId());
        if (server != nullptr) {
            TerminateProcess(server, 3);
            WaitForSingleObject(server, kTestDeadlineMs);
            CloseHandle(server);
        }
        std::string ignored;
        restartRpcss(&ignored);
        TerminateProcess(GetCurrentProcess(), 3);
    }

    std::atomic<int> phase_{kIdle};
    std::atomic<DWORD> since_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int readQueueOnce() {
    std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
        quality(TAGWIRE_MAX_QUALITY_TEXT);
    int readError = 0, writeError = 0;
    return tw().readQueue(path.data(), &readError, value.data(), time.data(), quality.data(), &writeError);
}

using Churn = SimBenchRaceTest;

}  // namespace

TEST_F(Churn, ConnectReadDisconnectRoundsAllEndAndLeaveNothingAtTheServer) {
    std::string problem;
    const std::string path = buildConfiguration("churn", churnConfiguration(), &problem);
    ASSERT_FALSE(path.empty()) << problem;

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, readsReached{0}, entries{0};
    const char* const paths[] = {"S/Sync/Static.I4", "S/Live/Sim.Ramp", "S/Slow/Static.BSTR", "S/Cyclic/Sim.Sine"};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int n = t; !stop.load(); ++n) {
                const int r = tw().readValue(paths[n % 4], n % 2);
                ++reads;
                if (r == 1) ++readsReached;
                if (tw().checkQueue() > 0 && readQueueOnce() >= 0) ++entries;
            }
        });
    }

    long rounds = 0, failedConnects = 0, failedDisconnects = 0;
    {
        Watchdog watchdog;
        const DWORD length = churnMilliseconds();
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < length) {
            watchdog.enter(kConnecting);
            if (tw().connect(path.c_str()) != 0) ++failedConnects;
            watchdog.enter(kDisconnecting);
            if (tw().disconnect() != 1) ++failedDisconnects;
            watchdog.enter(kIdle);
            ++rounds;
        }
        stop = true;
        for (std::thread& t : readers) t.join();
    }
    std::printf("  %ld rounds of OPCconnect and OPCdisconnect in %lu s; %ld reads (%ld reached a tree), %ld entries\n",
                rounds, static_cast<unsigned long>(churnMilliseconds() / 1000), reads.load(), readsReached.load(),
                entries.load());
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(failedConnects, 0);
    EXPECT_EQ(failedDisconnects, 0);
    EXPECT_GT(reads.load(), 0);
    // The server holds nothing of the client any more.
    EXPECT_TRUE(waitUntil([&] {
        return sim_->liveServers() == 0 && sim_->liveGroups() == 0 && sim_->outstandingRefs() == 0 &&
               sim_->advisedSinks() == 0;
    })) << "servers " << sim_->liveServers() << ", groups " << sim_->liveGroups() << ", references "
        << sim_->outstandingRefs() << ", sinks " << sim_->advisedSinks();
}
