// Memory per value delivered across processes: simserver.exe (the simulation
// as a local server) sends data changes through tagwire_opcproxy.dll, and this
// process counts its committed private bytes before and after a fixed number
// of delivered values.
//   tagwire - tagwire.dll subscribed to the items, the host taking every entry
//       from the queue (OPCcheckQueue/OPCreadQueue);
//   bare    - the baseline: a bare IOPCDataCallback client (bench/toolkit's
//       bare client) of the same EXE through the same proxy, which only copies
//       each value into its own array.
// Both sides get the same rounds (every item changes, the server sends one
// forced data change per group), alternate, and repeat; a round counts once
// its values have arrived, never by time. Two figures: committed private
// bytes, which also move by a thread's stack (3 MB under Wine) when the RPC
// runtime starts or ends a thread, and the bytes in use in the heaps, which
// do not. A client that keeps nothing per value stays near 0 bytes per
// value; one VARIANT kept per value is 16 bytes (x86) or 24 bytes (x64).
// Under Wine the figures are Wine's; read them against the bare client's.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "sim_configuration.h"
#include "tagwire/tagwire.h"
#include "tests/support/heap_bytes.h"
#include "tests/support/private_bytes.h"
#include "tests/support/sim_exe_link.h"
#include "tools/simserver/simserver_control.h"

namespace {

constexpr int kItemsPerGroup = 1000;
constexpr DWORD kForcedCyclesOnly = 3600000;  // update rate: the server sends only forced cycles
constexpr double kWaitSeconds = 60.0;         // a round that takes longer fails the run
constexpr int kWarmUpRounds = 20;
constexpr int kReps = 5;
const wchar_t kPrefix[] = L"Pm.";
const CLSID kExeClass = SIMSERVER_EXE_CLSID_DA30;

std::string itemId(int n) { return "Pm." + std::to_string(n); }

std::string configurationPath() {
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "pm_bench.osf";
}

bool failed = false;

void fail(const char* why) {
    if (!failed) std::printf("failed: %s\n", why);
    failed = true;
}

// Takes every waiting entry; the number taken.
int drainQueue() {
    static char path[TAGWIRE_MAX_PATH_TEXT], value[TAGWIRE_MAX_VALUE_TEXT], time[TAGWIRE_MAX_TIME_TEXT],
        quality[TAGWIRE_MAX_QUALITY_TEXT];
    int taken = 0;
    for (int waiting = OPCcheckQueue(); waiting > 0;) {
        int readError = 0, writeError = 0;
        time[0] = '\0';
        const int left = OPCreadQueue(path, &readError, value, time, quality, &writeError);
        if (left < 0 || time[0] == '\0') break;
        ++taken;
        waiting = left;
    }
    return taken;
}

// One side of the comparison: delivers `rounds` rounds of changes to every
// one of `items` items and waits for each round's values.
class Side {
public:
    virtual ~Side() = default;
    virtual const char* name() const = 0;
    virtual bool connect(int items) = 0;
    virtual void disconnect() = 0;
    // Waits until `values` more values have arrived since the last call.
    virtual bool waitValues(long long values) = 0;
};

class TagwireSide : public Side {
public:
    const char* name() const override { return "tagwire"; }
    bool connect(int items) override {
        const std::string file = writeSimConfiguration(configurationPath(), items, kItemsPerGroup,
                                                       kForcedCyclesOnly, itemId,
                                                       SimTarget{kExeClass, CLSCTX_LOCAL_SERVER, 1});
        return !file.empty() && OPCconnect(file.c_str()) == 0;
    }
    void disconnect() override { OPCdisconnect(); }
    bool waitValues(long long values) override {
        const double start = bench::now();
        for (long long taken = 0; taken < values;) {
            const int now = drainQueue();
            taken += now;
            if (now == 0) {
                if (bench::now() - start > kWaitSeconds) return false;
                Sleep(0);
            }
        }
        return true;
    }
};

class BareSide : public Side {
public:
    const char* name() const override { return "bare"; }
    bool connect(int items) override {
        std::vector<std::wstring> ids;
        for (int n = 0; n < items; ++n) ids.push_back(kPrefix + std::to_wstring(n));
        const char* problem = "";
        seen_ = 0;
        return client_.connect(kExeClass, ids, &problem, kItemsPerGroup, kForcedCyclesOnly, CLSCTX_LOCAL_SERVER);
    }
    void disconnect() override { client_.disconnect(); }
    bool waitValues(long long values) override {
        const double start = bench::now();
        while (client_.delivered() < seen_ + values) {
            if (bench::now() - start > kWaitSeconds) return false;
            Sleep(0);
        }
        seen_ += values;
        return true;
    }

private:
    BareClient client_;
    long long seen_ = 0;
};

// Rounds of changes to every item; false when a round's values did not arrive.
bool deliver(Side& side, int items, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        if (simlink::sim_bump_prefix(kPrefix) < 0 || simlink::sim_force_cycle() < 0) return false;
        if (!side.waitValues(items)) return false;
    }
    return true;
}

struct PerValue {
    double privateBytes;  // committed private bytes
    double heapBytes;     // bytes in use in the heaps
};

// Bytes per value of one repetition on a freshly connected side.
bool measure(Side& side, int items, int rounds, PerValue* perValue) {
    if (!side.connect(items)) {
        fail("a side cannot connect");
        return false;
    }
    // The first values, then rounds that let every cache and pool settle.
    bool ok = side.waitValues(items) && deliver(side, items, kWarmUpRounds);
    const std::size_t heapBefore = heapBytesInUse();
    const std::size_t before = committedPrivateBytes();
    ok = ok && deliver(side, items, rounds);
    const std::size_t after = committedPrivateBytes();
    const std::size_t heapAfter = heapBytesInUse();
    side.disconnect();
    if (!ok) {
        fail("the values of a round did not all arrive");
        return false;
    }
    const double values = static_cast<double>(items) * rounds;
    perValue->privateBytes = (static_cast<double>(after) - static_cast<double>(before)) / values;
    perValue->heapBytes = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / values;

    return true;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v.front(), (n % 2) ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]), v.back()};
}

void compare(int items, int rounds) {
    TagwireSide tagwire;
    BareSide bare;
    std::vector<double> library, baseline, libraryHeap, baselineHeap;
    for (int rep = 0; rep < kReps && !failed; ++rep) {
        PerValue bytes{};
        if (measure(tagwire, items, rounds, &bytes)) {
            library.push_back(bytes.privateBytes);
            libraryHeap.push_back(bytes.heapBytes);
        }
        if (!failed && measure(bare, items, rounds, &bytes)) {
            baseline.push_back(bytes.privateBytes);
            baselineHeap.push_back(bytes.heapBytes);
        }
    }
    if (failed) return;
    const long long values = static_cast<long long>(items) * rounds;
    const Spread t = spread(library), b = spread(baseline);
    std::printf("private bytes per delivered value, %d items, %lld values per repetition: tagwire %.2f (min %.2f, "
                "max %.2f), bare client %.2f (min %.2f, max %.2f), difference %.2f\n",
                items, values, t.median, t.min, t.max, b.median, b.min, b.max, t.median - b.median);
    const Spread th = spread(libraryHeap), bh = spread(baselineHeap);
    std::printf("heap bytes per delivered value,    %d items, %lld values per repetition: tagwire %.2f (min %.2f, "
                "max %.2f), bare client %.2f (min %.2f, max %.2f), difference %.2f\n",
                items, values, th.median, th.min, th.max, bh.median, bh.min, bh.max, th.median - bh.median);
    std::fflush(stdout);
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("sizeof(VARIANT) = %u bytes\n", static_cast<unsigned>(sizeof(VARIANT)));
    std::string problem;
    if (!simlink::connect(&problem)) {
        std::printf("simserver.exe cannot be started: %s\n", problem.c_str());
        return 1;
    }
    simlink::sim_reset();
    simlink::sim_run_simulation(0);  // only the benchmark's own changes
    if (simlink::sim_add_items_bulk(kPrefix, kItemsPerGroup, VT_I4) < 0) fail("the items cannot be made");
    if (!failed) compare(1000, 100);
    if (!failed) compare(100, 1000);
    if (failed) std::printf("a step failed or did not finish; the figures above are not valid\n");
    if (!simlink::disconnect(&problem)) std::printf("simserver.exe: %s\n", problem.c_str());
    CoUninitialize();
    return failed ? 1 : 0;
}
