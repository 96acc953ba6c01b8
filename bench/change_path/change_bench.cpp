// The change path under load: the simulation server changes every item each
// cycle (1,000 and 100,000 items), the toolkit delivers the changes into the
// items, and a host drains OPCcheckQueue/OPCreadQueue.
//
// Baseline, measured in the same run: the toolkit's own rate into plain item
// caches (a tree of plain OpcItems built with the toolkit linked into this
// program, the same server, the same cycles). Figures:
//   delivery   - a cycle (server bump + forced data change) into TrackedItems,
//                against the same cycle into plain items;
//   host loop  - OPCcheckQueue and one OPCreadQueue per entry, per entry,
//                taken while a thread keeps the server delivering, against
//                the per-change cost of the cache updates (goal: at most 2x);
//   overload   - a host thread draining while the server changes everything
//                as fast as it can: changes/s, entries/s, changes per entry.
// Under Wine the absolute times include Wine's COM and heap; read the ratios.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.h"
#include "sim_configuration.h"
#include "binary_format.h"
#include "config_model.h"
#include "tagwire/tagwire.h"
#include "tagwire/text.h"
#include "tests/support/sim_server_loader.h"
#include "tools/simserver/simserver_control.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int kItemsPerGroup = 1000;
constexpr DWORD kSlowRateMs = 3600000;  // the server sends only forced cycles
const wchar_t kPrefix[] = L"Chg.";

// One server-side change of every item, delivered before it returns.
void cycle(const SimControls& sim) {
    sim.bumpPrefix(kPrefix);
    sim.forceCycle();
}

std::string itemId(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "Chg.%d", n);
    return text;
}

std::string writeConfiguration(int itemCount) {
    return writeSimConfiguration("bench_change_path_" + std::to_string(itemCount) + ".osf", itemCount, kItemsPerGroup,
                                 kSlowRateMs, itemId);
}

// The baseline tree: plain toolkit items, the toolkit linked into this program.
class PlainTree {
public:
    bool connect(int itemCount) {
        toolkit::startToolkit();
        root_ = toolkit::getRoot();
        root_->initializeRoot(0);
        toolkit::ObjectCreator* creator = new toolkit::ObjectCreator();
        root_->setCreator(creator);
        creator->release();
        toolkit::ObjectCreator* made = root_->getCreator();
        toolkit::OpcServer* server = made->createServer(root_);
        made->release();
        static const GUID simClass = SIMSERVER_CLSID_DA30;
        server->setServerName("Plain");
        server->setClassId(simClass);
        server->setClassContext(CLSCTX_INPROC_SERVER);
        root_->addServer(server);
        for (int first = 0; first < itemCount; first += kItemsPerGroup) {
            const std::string name = "P" + std::to_string(first / kItemsPerGroup);
            toolkit::OpcGroup* group = server->addGroup(name.c_str(), kSlowRateMs, nullptr, nullptr, nullptr);
            for (int n = first; n < first + kItemsPerGroup && n < itemCount; ++n)
                group->addItem(itemId(n).c_str(), VT_EMPTY, "")->release();
            group->release();
        }
        server->release();
        return root_->startAll(true, -1);
    }
    void disconnect() {
        if (!root_) return;
        root_->disconnectAll();
        root_->removeAllItems(true);
        root_->removeAllChildren();
        root_->terminateRoot();
        root_->release();
        root_ = nullptr;
        toolkit::stopToolkit();
    }

private:
    toolkit::OpcRoot* root_ = nullptr;
};

// Takes every waiting entry; the number taken.
int drain() {
    static std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT),
        time(TAGWIRE_MAX_TIME_TEXT), quality(TAGWIRE_MAX_QUALITY_TEXT);
    int readError = 0, writeError = 0, taken = 0;
    for (int waiting = OPCcheckQueue(); waiting > 0; --waiting) {
        if (OPCreadQueue(path.data(), &readError, value.data(), time.data(), quality.data(), &writeError) >= 0)
            ++taken;
    }
    return taken;
}

void measure(const SimControls& sim, int itemCount) {
    const int reps = itemCount >= 100000 ? 5 : 21;
    sim.reset();
    sim.runSimulation(0);
    if (sim.addItemsBulk(kPrefix, itemCount, VT_I4) != itemCount) {
        std::printf("%d items: the simulation refused the items\n", itemCount);
        return;
    }
    const bench::Result bumpOnly = bench::run(reps, [&] { sim.bumpPrefix(kPrefix); });

    PlainTree plain;
    if (!plain.connect(itemCount)) {
        std::printf("%d items: the plain toolkit tree did not start\n", itemCount);
        return;
    }
    cycle(sim);
    const bench::Result base = bench::run(reps, [&] { cycle(sim); });
    plain.disconnect();

    const std::string path = writeConfiguration(itemCount);
    if (path.empty() || OPCconnect(path.c_str()) != 0) {
        std::printf("%d items: OPCconnect failed\n", itemCount);
        return;
    }
    cycle(sim);
    drain();
    // Each timed cycle starts from an empty queue, so every change queues.
    const bench::Result delivery = bench::runWithSetup(reps, [&] { drain(); }, [&] { cycle(sim); });
    // The host loop while the server delivers: a thread keeps cycling, the
    // host drains; the time inside the passes that took entries, per entry.
    drain();
    std::atomic<bool> delivering{true};
    std::thread server([&] {
        while (delivering.load()) cycle(sim);
    });
    double hostSeconds = 0;
    long long hostEntries = 0;
    int lastTaken = 0;
    const double hostStart = bench::now();
    while (bench::now() - hostStart < 1.0 || hostEntries < itemCount) {
        const double start = bench::now();
        const int taken = drain();
        if (taken == 0) continue;
        hostSeconds += bench::now() - start;
        hostEntries += taken;
        lastTaken = taken;
    }
    delivering = false;
    server.join();

    // Overload: the server changes everything as fast as it can while a host
    // thread keeps draining.
    drain();
    std::atomic<bool> stop{false};
    std::atomic<long> entries{0};
    std::thread host([&] {
        while (!stop.load()) {
            const int taken = drain();
            entries += taken;
            if (taken == 0) Sleep(0);
        }
    });
    int cycles = 0;
    const double start = bench::now();
    while (bench::now() - start < 2.0) {
        cycle(sim);
        ++cycles;
    }
    const double overloadSeconds = bench::now() - start;
    stop = true;
    host.join();
    entries += drain();
    OPCdisconnect();
    DeleteFileA(path.c_str());

    const double n = itemCount;
    const double cacheUs = (base.median - bumpOnly.median) / n * 1e6;
    const double trackedUs = (delivery.median - bumpOnly.median) / n * 1e6;
    const double hostUs = hostEntries > 0 ? hostSeconds / static_cast<double>(hostEntries) * 1e6 : 0.0;
    std::printf("%6d items (a cycle: server bump alone %.3f us/item, into plain items %.3f, into TrackedItems %.3f):\n",
                itemCount, bumpOnly.median / n * 1e6, base.median / n * 1e6, delivery.median / n * 1e6);
    std::printf("  baseline: plain cache updates     %10.0f changes/s (%.3f us/change)\n",
                cacheUs > 0 ? 1e6 / cacheUs : 0.0, cacheUs);
    std::printf("  delivery into TrackedItems        %10.0f changes/s (%.3f us/change), ratio %.2f\n",
                trackedUs > 0 ? 1e6 / trackedUs : 0.0, trackedUs, cacheUs > 0 ? trackedUs / cacheUs : 0.0);
    std::printf("  host loop (check + read queue) while the server delivers %10.0f entries/s (%.3f us/entry, "
                "%d entries the last pass), ratio %.2f to the cache update (goal <= 2)\n",
                hostUs > 0 ? 1e6 / hostUs : 0.0, hostUs, lastTaken, cacheUs > 0 ? hostUs / cacheUs : 0.0);
    const double changes = n * cycles;
    std::printf("  overload, %.1f s: %10.0f changes/s, %10.0f entries/s, %.2f changes per entry\n\n",
                overloadSeconds, changes / overloadSeconds, entries / overloadSeconds,
                entries > 0 ? changes / static_cast<double>(entries.load()) : 0.0);
}

// What one OPCreadQueue spends on the texts it makes: the same formatting
// calls on an I4 value, run on their own, against the printf and
// FileTimeToSystemTime forms of the same texts made in the same run.
void measureTexts() {
    constexpr int kCalls = 100000;
    toolkit::ToolkitText text;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const bench::Result value = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) {
            v.lVal = i;
            formatValue(text, &v, 2048);
        }
    });
    const bench::Result time = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) toolkit::formatTimestamp(text, &ft);
    });
    const bench::Result quality = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) toolkit::formatQuality(text, 0xC0, 2048);
    });
    const bench::Result printfValue = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) {
            text.clear();
            text.appendFormat("%li", static_cast<long>(i));
        }
    });
    const bench::Result printfTime = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) {
            SYSTEMTIME parts;
            FileTimeToSystemTime(&ft, &parts);
            text.format("%2.2d:%2.2d:%2.2d.%3.3d", parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds);
        }
    });
    const bench::Result printfQuality = bench::run(5, [&] {
        for (int i = 0; i < kCalls; ++i) {
            text.clear();
            text.append("GOOD ");
        }
    });
    const auto us = [](const bench::Result& r) { return r.median / kCalls * 1e6; };
    const auto ratio = [](const bench::Result& r, const bench::Result& base) {
        return base.median > 0 ? r.median / base.median : 0.0;
    };
    std::printf("texts of one entry, us a call (the printf/FileTimeToSystemTime forms, same run):\n");
    std::printf("  value (I4) %.3f (printf %.3f, ratio %.2f)\n", us(value), us(printfValue), ratio(value, printfValue));
    std::printf("  timestamp  %.3f (FileTimeToSystemTime + printf %.3f, ratio %.2f)\n", us(time), us(printfTime),
                ratio(time, printfTime));
    std::printf("  quality    %.3f (cleared and appended %.3f, ratio %.2f)\n\n", us(quality), us(printfQuality),
                ratio(quality, printfQuality));
}

}  // namespace

int main() {
    std::string problem;
    const SimControls* controls = simControls(&problem);
    if (!controls) {
        std::printf("change_bench: %s\n", problem.c_str());
        return 1;
    }
    const SimControls& sim = *controls;
    sim.recordEnable(0);
    std::printf("The change path: server changes -> item caches -> change queue -> host\n");
    std::printf("baseline: the same cycles into plain toolkit items (no queue), same run\n\n");
    measureTexts();
    for (int itemCount : {1000, 100000}) measure(sim, itemCount);
    return 0;
}
