// Lifecycle exports beside item access on other threads, as a LabVIEW program
// with a reconnect button and a polling loop makes them: tagwire.dll against
// the simulation server, every call checked for a documented result, and the
// server checked for leftovers once the library has disconnected.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tests/tagwire_io/sim_bench.h"
#include "tests/tagwire_io/sim_bench_test.h"

namespace {

// The storm's length: a few seconds in every run (the races it has caught
// showed within a fraction of a second); TAGWIRE_STORM_SECONDS lets a
// developer run it longer.
constexpr long kDefaultStormSeconds = 5;
DWORD stormMilliseconds() {
    const char* text = std::getenv("TAGWIRE_STORM_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return static_cast<DWORD>(seconds > 0 ? seconds : kDefaultStormSeconds) * 1000;
}

// Item lists may be asked for while another thread replaces the tree, so a
// host's buffer must hold the longest list any configuration gives.
constexpr std::size_t kListBuffer = 1 << 18;

class LifecycleRace : public SimBenchRaceTest {
protected:

    std::string configuration(const std::string& name, const std::string& text) {
        std::string problem;
        const std::string path = buildConfiguration(name, text, &problem);
        EXPECT_FALSE(path.empty()) << problem;
        return path;
    }

    // Once OPCdisconnect has returned, the server holds nothing of ours.
    void expectNothingLeftAtServer() {
        EXPECT_TRUE(waitUntil([&] {
            return sim_->liveServers() == 0 && sim_->liveGroups() == 0 && sim_->outstandingRefs() == 0;
        })) << "servers " << sim_->liveServers() << ", groups " << sim_->liveGroups() << ", references "
            << sim_->outstandingRefs();
    }

    static std::string itemList() {
        std::vector<char> text(kListBuffer);
        if (tw().getItemlistSize(0) > static_cast<int>(text.size())) return "<too long>";
        tw().generateItemlist(text.data(), 0);
        return text.data();
    }
};

// ---------------------------------------------------------------------------
// The storm: eight threads of item access, one thread of lifecycle calls.

// Two servers, each with a synchronous group and a fast callback group, so
// that data changes and asynchronous completions arrive throughout.
std::string stormConfiguration() {
    std::string text;
    text += serverRecord("S", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("Sync", kNoUpdates);
    for (const char* id : {"Static.I4", "Static.R8", "Sim.Counter", "Static.BSTR"}) text += itemRecord(id);
    text += groupRecord("Async", kCallbacks, 10);
    for (const char* id : {"Sim.Ramp", "Sim.Counter", "Static.I4"}) text += itemRecord(id);
    text += serverRecord("T", SIMSERVER_CLSID_DA20_TEXT);
    text += groupRecord("Sync2", kNoUpdates);
    for (const char* id : {"Static.I4", "Sim.Counter"}) text += itemRecord(id);
    text += groupRecord("Live", kCallbacks, 10);
    for (const char* id : {"Sim.Sine", "Sim.Toggle"}) text += itemRecord(id);
    return text;
}
constexpr int kStormItems = 11;

// One kind of call, the results its documentation allows, and the results
// that show it reached a connected tree.
struct StormCall {
    const char* name;
    std::function<int()> call;
    bool (*documented)(int);
    bool (*reachedTree)(int);
    std::atomic<long> calls{0};
    std::atomic<long> reached{0};
    std::atomic<long> undocumented{0};
    std::atomic<int> lastUndocumented{0};
};

bool zeroOrOne(int r) { return r == 0 || r == 1; }
bool zero(int r) { return r == 0; }
bool one(int r) { return r == 1; }
bool never(int) { return false; }
bool aListSize(int r) { return r >= 1 && r < static_cast<int>(kListBuffer); }
bool aLongerList(int r) { return r > 1; }
bool anItemCount(int r) { return r >= 0 && r <= kStormItems; }
bool someItems(int r) { return r > 0; }
bool aQueueCount(int r) { return r >= 0 && r <= kStormItems + 1; }
bool aQueueResult(int r) { return r >= -1 && r <= kStormItems; }

int readQueueOnce() {
    std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
        quality(TAGWIRE_MAX_QUALITY_TEXT);
    int readError = 0, writeError = 0;
    return tw().readQueue(path.data(), &readError, value.data(), time.data(), quality.data(), &writeError);
}

int generateItemList(int withDescription) {
    std::vector<char> text(kListBuffer);
    tw().getItemlistSize(withDescription);
    return tw().generateItemlist(text.data(), withDescription);
}

TEST_F(LifecycleRace, ItemAccessBesideReconnectDisconnectConnectGetsDocumentedResults) {
    const std::string path = configuration("lifecycle_storm", stormConfiguration());
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(tw().connect(path.c_str()), 0);

    StormCall calls[] = {
        {"OPCreadValue from cache", [] { return tw().readValue("S/Sync/Static.I4", 1); }, zeroOrOne, one},
        {"OPCreadValue from device, callback group", [] { return tw().readValue("S/Async/Sim.Ramp", 0); },
         zeroOrOne, one},
        {"OPCreadValue of an unknown item", [] { return tw().readValue("S/Sync/Nothing", 1); }, zero, never},
        {"OPCwriteValue", [] { return tw().writeValue("S/Sync/Sim.Counter", "7"); }, zeroOrOne, one},
        {"OPCwriteValue, callback group", [] { return tw().writeValue("S/Async/Static.I4", "5"); }, zeroOrOne,
         one},
        {"OPCreadMultiple",
         [] { return tw().readMultiple("S/Sync/Static.I4\nS/Async/Sim.Ramp\nT/Sync2/Static.I4\nT/Live/Sim.Sine", 1); },
         zeroOrOne, one},
        {"OPCwriteMultiple", [] { return tw().writeMultiple("S/Sync/Static.R8\nT/Sync2/Sim.Counter", "1.5\n3"); },
         zeroOrOne, one},
        {"OPCgetItemlistSize", [] { return tw().getItemlistSize(0); }, aListSize, aLongerList},
        {"OPCgenerateItemlist", [] { return generateItemList(0); }, anItemCount, someItems},
        {"OPCgenerateItemlist with descriptions", [] { return generateItemList(1); }, anItemCount, someItems},
        {"OPCcheckQueue", [] { return tw().checkQueue(); }, aQueueCount, never},
        {"OPCreadQueue", [] { return readQueueOnce(); }, aQueueResult, never},
    };
    constexpr int kCallKinds = sizeof calls / sizeof calls[0];

    std::atomic<bool> stop{false};
    std::vector<std::thread> access;
    for (int t = 0; t < 8; ++t) {
        access.emplace_back([&, t] {
            for (int n = t; !stop.load(); ++n) {
                StormCall& c = calls[n % kCallKinds];
                const int r = c.call();
                ++c.calls;
                if (!c.documented(r)) {
                    ++c.undocumented;
                    c.lastUndocumented = r;
                } else if (c.reachedTree(r)) {
                    ++c.reached;
                }
            }
        });
    }

    struct LifecycleCount {
        long calls = 0;
        long undocumented = 0;
        int last = 0;
    } reconnects, disconnects, connects;
    auto count = [](LifecycleCount& c, int r, bool documented) {
        ++c.calls;
        if (!documented) {
            ++c.undocumented;
            c.last = r;
        }
    };
    const DWORD length = stormMilliseconds();
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < length) {
        int r = tw().reconnect();
        count(reconnects, r, r == 1);
        r = tw().disconnect();
        count(disconnects, r, r == 1);
        r = tw().connect(path.c_str());
        count(connects, r, r == 0);
    }
    stop = true;
    for (std::thread& t : access) t.join();

    EXPECT_EQ(reconnects.undocumented, 0) << "OPCreconnect, last " << reconnects.last;
    EXPECT_EQ(disconnects.undocumented, 0) << "OPCdisconnect, last " << disconnects.last;
    EXPECT_EQ(connects.undocumented, 0) << "OPCconnect, last " << connects.last;
    long reached = 0;
    for (const StormCall& c : calls) {
        EXPECT_EQ(c.undocumented.load(), 0) << c.name << ": last " << c.lastUndocumented.load();
        EXPECT_GT(c.calls.load(), 0) << c.name;
        reached += c.reached.load();
        std::printf("  %-42s %8ld calls, %8ld reached the tree\n", c.name, c.calls.load(), c.reached.load());
    }
    std::printf("  lifecycle: %ld rounds of OPCreconnect, OPCdisconnect, OPCconnect in %lu s\n", connects.calls,
                static_cast<unsigned long>(length / 1000));
    EXPECT_GT(reached, 0) << "no item access ever reached a connected tree";

    EXPECT_EQ(tw().disconnect(), 1);
    expectNothingLeftAtServer();
}

// ---------------------------------------------------------------------------
// Two OPCconnects at once

// Large enough that building either tree takes a while, so that two loaders
// started together overlap.
constexpr int kItemsPerGroup = 1000;

std::string bulkGroup(const std::string& name, const std::string& prefix) {
    std::string text = groupRecord(name, kNoUpdates);
    for (int n = 0; n < kItemsPerGroup; ++n) text += itemRecord(prefix + std::to_string(n));
    return text;
}

std::string firstConfiguration() {
    return serverRecord("A", SIMSERVER_CLSID_DA30_TEXT) + bulkGroup("GA", "Static.I4.");
}

std::string secondConfiguration() {
    return serverRecord("B", SIMSERVER_CLSID_DA20_TEXT) + bulkGroup("GB", "Static.R8.") +
           serverRecord("C", SIMSERVER_CLSID_DA30_TEXT) + bulkGroup("GC", "Static.BSTR.");
}

TEST_F(LifecycleRace, TwoConcurrentConnectsLeaveExactlyOneConfiguration) {
    struct Configuration {
        std::string path;
        std::string items;
        int servers;
    };
    Configuration first{configuration("lifecycle_first", firstConfiguration()), "", 1};
    Configuration second{configuration("lifecycle_second", secondConfiguration()), "", 2};
    ASSERT_FALSE(first.path.empty() || second.path.empty());
    for (Configuration* c : {&first, &second}) {
        ASSERT_EQ(tw().connect(c->path.c_str()), 0);
        c->items = itemList();
    }
    ASSERT_EQ(tw().disconnect(), 1);

    // Several rounds, each its own race: the threads meet at a line and call
    // at once.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ready{0};
        int results[2] = {-1, -1};
        auto connect = [&](int which, const std::string& path) {
            ++ready;
            while (ready.load() < 2) {
            }
            results[which] = tw().connect(path.c_str());
        };
        std::thread a(connect, 0, first.path);
        std::thread b(connect, 1, second.path);
        a.join();
        b.join();
        EXPECT_EQ(results[0], 0) << "round " << round;
        EXPECT_EQ(results[1], 0) << "round " << round;

        const std::string items = itemList();
        const Configuration* loaded = items == first.items ? &first : items == second.items ? &second : nullptr;
        ASSERT_NE(loaded, nullptr) << "round " << round << ": the tree is neither configuration, "
                                   << std::count(items.begin(), items.end(), '\n') / 4 << " items, starting:\n"
                                   << items.substr(0, 300);
        // Servers of the other configuration left connected would show here.
        EXPECT_EQ(sim_->liveServers(), loaded->servers) << "round " << round;

        EXPECT_EQ(tw().disconnect(), 1);
        expectNothingLeftAtServer();
        if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// An export called from inside a lifecycle export on the same thread

// A window whose handler calls an export, as a LabVIEW event structure or a
// timer does when the library dispatches messages while it waits.
class NestedCallWindow {
public:
    static constexpr UINT kCallMessage = WM_APP + 1;

    NestedCallWindow() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &NestedCallWindow::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TagwireNestedCall";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    }
    ~NestedCallWindow() {
        if (window_) DestroyWindow(window_);
    }
    HWND handle() const { return window_; }

    static std::function<void()> onCall;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kCallMessage && onCall) {
            onCall();
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }
    HWND window_ = nullptr;
};
std::function<void()> NestedCallWindow::onCall;

TEST_F(LifecycleRace, ExportCalledWhileConnectDispatchesMessagesPasses) {
    std::string text = serverRecord("S", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("Sync", kNoUpdates);
    text += itemRecord("Static.I4");
    const std::string path = configuration("lifecycle_nested", text);
    ASSERT_FALSE(path.empty());

    const char* const kHeld = "IOPCItemMgt::AddItems";
    std::atomic<bool> connecting{false}, entered{false}, done{false}, calledInsideConnect{false};
    std::atomic<int> readResult{-2}, listSize{-2};
    NestedCallWindow window;
    ASSERT_NE(window.handle(), nullptr);
    NestedCallWindow::onCall = [&] {
        calledInsideConnect = connecting.load();
        entered = true;
        readResult = tw().readValue("S/Sync/Static.I4", 1);
        listSize = tw().getItemlistSize(0);
        done = true;
    };
    ASSERT_TRUE(PostMessageW(window.handle(), NestedCallWindow::kCallMessage, 0, 0));
    ASSERT_EQ(sim_->holdCall(kHeld), 0);

    // The start waits for its server, dispatching messages, and the held
    // AddItems keeps it waiting until the handler has run; the call is let go
    // once the handler is under way (its read may need the server's worker,
    // which the held call occupies).
    std::atomic<bool> arrived{false}, handlerStarted{false};
    std::thread releaser([&] {
        arrived = sim_->waitHeldCall(kHeld, static_cast<int>(kTestDeadlineMs)) == 1;
        handlerStarted = waitUntil([&] { return entered.load(); });
        sim_->releaseCall(kHeld);
        if (handlerStarted && !waitUntil([&] { return done.load(); })) {
            // The handler's export never got past the library: the connect
            // on the test's thread can never return either.
            std::fprintf(stderr, "the export called inside OPCconnect did not return: deadlock\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    });
    connecting = true;
    const int connected = tw().connect(path.c_str());
    connecting = false;
    releaser.join();
    NestedCallWindow::onCall = nullptr;

    EXPECT_TRUE(arrived) << "the start never reached AddItems";
    EXPECT_TRUE(handlerStarted) << "OPCconnect dispatched no message while it waited";
    EXPECT_TRUE(calledInsideConnect);
    EXPECT_TRUE(done);
    EXPECT_EQ(connected, 0);
    EXPECT_TRUE(readResult == 0 || readResult == 1) << readResult.load();
    EXPECT_GE(listSize.load(), 1);
    EXPECT_EQ(tw().disconnect(), 1);
    expectNothingLeftAtServer();
}

}  // namespace
