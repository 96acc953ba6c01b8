// Change to host: how long after a value changes in the simulation server a
// host has it from tagwire's queue (OPCreadQueue), how fast values may change
// before the host misses one (an entry coalescing two changes), and how many
// entries mix two server states. Baseline, in the same run: a bare
// IOPCDataCallback client of the same server (bench/toolkit's bare client).
//
// Every step sets all items at once (sim_set_vqt_prefix) to the value `step`
// and the timestamp midnight + `step` ms, and forces a data-change cycle; so
// an entry's value names the step and its timestamp text must name the same
// one (else it is torn). Latency of an entry: from the moment the step's
// values were set to the moment the host has the entry (the bare client: to
// the moment its callback stored the item, or, for a host that polls every
// 1 ms, to that host's next look at the bare client's values).
//
// Under Wine the absolute times include Wine's thread wake-ups; compare the
// ratios.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "sim_configuration.h"
#include "tagwire/tagwire.h"
#include "tests/support/sim_server_loader.h"
#include "tools/simserver/simserver_control.h"

namespace {

constexpr int kItemsPerGroup = 1000;
constexpr DWORD kForcedCyclesOnly = 3600000;  // update rate: the server sends only forced cycles
const wchar_t kPrefix[] = L"Lat.";
constexpr unsigned long long kTicksPerMs = 10000;
constexpr unsigned long long kMidnight = 154000ull * 86400000ull * kTicksPerMs;  // a day's start, UTC
constexpr int kStepRing = 1 << 16;
constexpr double kStepDeadlineSeconds = 20.0;

std::string itemId(int n) { return "Lat." + std::to_string(n); }

// The server side: steps, each one state of all items, and when it was made.
class Stepper {
public:
    explicit Stepper(const SimControls& sim) : sim_(sim), madeAt_(kStepRing) {}

    // The next step's values set; returns the step. Not yet delivered.
    int set() {
        const int step = ++step_;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = step;
        sim_.setVqtPrefix(kPrefix, &v, 0xC0, kMidnight + static_cast<unsigned long long>(step) * kTicksPerMs);
        madeAt_[step % kStepRing].store(bench::now(), std::memory_order_release);
        current_.store(step, std::memory_order_release);
        return step;
    }
    // Delivers the step and keeps how long the server's cycle took.
    void deliver() {
        const double start = bench::now();
        sim_.forceCycle();
        cycles_.push_back(static_cast<float>(bench::now() - start));
    }
    // The median cycle since the last call, in seconds.
    double takeMedianCycle() {
        std::vector<float> taken;
        taken.swap(cycles_);
        if (taken.empty()) return 0;
        std::sort(taken.begin(), taken.end());
        return taken[taken.size() / 2];
    }
    double madeAt(int step) const { return madeAt_[step % kStepRing].load(std::memory_order_acquire); }
    int current() const { return current_.load(std::memory_order_acquire); }

private:
    const SimControls& sim_;
    int step_ = 0;
    std::atomic<int> current_{0};
    std::vector<std::atomic<double>> madeAt_;
    std::vector<float> cycles_;
};

// What the host saw: latencies, skipped steps, torn entries, and how many
// items have the current step.
struct Observations {
    explicit Observations(int itemCount) : lastStep(static_cast<size_t>(itemCount), 0) {}
    // The host's thread records while the driver clears between runs.
    void clear(size_t expectedSamples) {
        AcquireSRWLockExclusive(&lock);
        latencies.clear();
        latencies.reserve(expectedSamples);
        lost = 0;
        torn = 0;
        entries = 0;
        ReleaseSRWLockExclusive(&lock);
    }
    // One item at one step, seen at `when`.
    void see(int item, int step, double madeAt, double when, int countingStep, bool tornEntry) {
        AcquireSRWLockExclusive(&lock);
        if (tornEntry) ++torn;
        int& last = lastStep[static_cast<size_t>(item)];
        if (last != 0 && step > last + 1) lost += step - last - 1;
        last = step;
        ++entries;
        if (recordLatency) latencies.push_back(static_cast<float>(when - madeAt));
        ReleaseSRWLockExclusive(&lock);
        if (step == countingStep) seenOfStep.fetch_add(1, std::memory_order_acq_rel);
    }
    std::vector<int> lastStep;
    std::vector<float> latencies;
    long long lost = 0;
    long long torn = 0;
    long long entries = 0;
    bool recordLatency = true;
    std::atomic<int> seenOfStep{0};
    SRWLOCK lock = SRWLOCK_INIT;
};

struct Percentiles {
    double p50 = 0, p99 = 0;
    size_t samples = 0;
};

Percentiles percentiles(std::vector<float>& v) {
    Percentiles p;
    p.samples = v.size();
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    p.p50 = v[v.size() / 2];
    p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return p;
}

// A pseudo-random wait of 0 to 1 ms before a step, so that steps fall at
// every point of a polling host's sleep.
void spinFor(double seconds) {
    const double until = bench::now() + seconds;
    while (bench::now() < until) YieldProcessor();
}
double jitter() { return (std::rand() % 1000) * 1e-6; }

// Waits until the host has every item of the step, or the deadline.
bool awaitStep(Observations& seen, int itemCount) {
    const double deadline = bench::now() + kStepDeadlineSeconds;
    while (seen.seenOfStep.load(std::memory_order_acquire) < itemCount) {
        if (bench::now() > deadline) return false;
        YieldProcessor();
    }
    return true;
}

// ---------------------------------------------------------------------------
// The host reading tagwire's queue

// "hh:mm:ss.mmm" as milliseconds of the day; -1 when it is not that form.
int stepOfTimeText(const char* t) {
    auto digits = [t](int at, int count) {
        int n = 0;
        for (int i = at; i < at + count; ++i) {
            if (t[i] < '0' || t[i] > '9') return -1;
            n = n * 10 + (t[i] - '0');
        }
        return n;
    };
    const int h = digits(0, 2), m = digits(3, 2), s = digits(6, 2), ms = digits(9, 3);
    if (h < 0 || m < 0 || s < 0 || ms < 0) return -1;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

int itemOfPath(const char* path) {
    const char* dot = std::strrchr(path, '.');
    return dot ? std::atoi(dot + 1) : -1;
}

class QueueHost {
public:
    QueueHost(const Stepper& stepper, Observations& seen, bool pollEveryMs)
        : stepper_(stepper), seen_(seen), pollEveryMs_(pollEveryMs), thread_([this] { run(); }) {}
    ~QueueHost() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
            quality(TAGWIRE_MAX_QUALITY_TEXT);
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int waiting = OPCcheckQueue(); waiting > 0;) {
                int readError = 0, writeError = 0;
                const int left = OPCreadQueue(path.data(), &readError, value.data(), time.data(), quality.data(),
                                              &writeError);
                if (left < 0) break;
                const double when = bench::now();
                const int step = std::atoi(value.data());
                const int item = itemOfPath(path.data());
                if (item < 0 || item >= static_cast<int>(seen_.lastStep.size()) || step <= 0) continue;
                seen_.see(item, step, stepper_.madeAt(step), when, stepper_.current(),
                          stepOfTimeText(time.data()) != step % 86400000);
                waiting = left;
            }
            if (pollEveryMs_) Sleep(1);
        }
    }

    const Stepper& stepper_;
    Observations& seen_;
    const bool pollEveryMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// The bare client: its callback sees each change; a polling host looks at the
// values the callback stored, every 1 ms.

struct BareWatch {
    const Stepper* stepper = nullptr;
    Observations* seen = nullptr;
    std::vector<std::atomic<int>>* latest = nullptr;  // for the polling host; null: the callback is the host
};

void observeBare(void* context, OPCHANDLE handle, const BareEntry& entry) {
    BareWatch& watch = *static_cast<BareWatch*>(context);
    const int step = entry.value.lVal;
    if (step <= 0) return;
    if (watch.latest) {
        (*watch.latest)[handle].store(step, std::memory_order_release);
        return;
    }
    const unsigned long long ticks =
        (static_cast<unsigned long long>(entry.timestamp.dwHighDateTime) << 32) | entry.timestamp.dwLowDateTime;
    watch.seen->see(static_cast<int>(handle), step, watch.stepper->madeAt(step), bench::now(),
                    watch.stepper->current(), ticks != kMidnight + static_cast<unsigned long long>(step) * kTicksPerMs);
}

class BarePollingHost {
public:
    BarePollingHost(const Stepper& stepper, Observations& seen, std::vector<std::atomic<int>>& latest)
        : stepper_(stepper), seen_(seen), latest_(latest), thread_([this] { run(); }) {}
    ~BarePollingHost() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        while (!stop_.load(std::memory_order_relaxed)) {
            for (size_t i = 0; i < latest_.size(); ++i) {
                const int step = latest_[i].load(std::memory_order_acquire);
                if (step > seen_.lastStep[i])
                    seen_.see(static_cast<int>(i), step, stepper_.madeAt(step), bench::now(), stepper_.current(),
                              false);
            }
            Sleep(1);
        }
    }
    const Stepper& stepper_;
    Observations& seen_;
    std::vector<std::atomic<int>>& latest_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// Measurements

// Steps one at a time, each after the host has the previous one.
bool latencyRun(Stepper& stepper, Observations& seen, int itemCount, int steps, bool jittered) {
    seen.clear(static_cast<size_t>(itemCount) * steps);
    seen.recordLatency = true;
    for (int i = 0; i < steps; ++i) {
        if (jittered) spinFor(jitter());
        seen.seenOfStep.store(0, std::memory_order_release);
        stepper.set();
        stepper.deliver();
        if (!awaitStep(seen, itemCount)) return false;
    }
    return true;
}

// Steps paced at `rate` item changes a second (0: as fast as the server
// delivers) for about `seconds`; the changes per second reached, and whether
// the host missed none.
struct RateTrial {
    double changesPerSecond = 0;
    bool lossless = false;
};

RateTrial rateRun(Stepper& stepper, Observations& seen, int itemCount, double rate, double seconds) {
    seen.clear(0);
    seen.recordLatency = false;
    const double interval = rate > 0 ? itemCount / rate : 0.0;
    const double start = bench::now();
    int steps = 0;
    int last = 0;
    while (bench::now() - start < seconds || steps < 5) {
        if (interval > 0) {
            const double due = start + steps * interval;
            while (bench::now() < due) YieldProcessor();
        }
        seen.seenOfStep.store(0, std::memory_order_release);
        last = stepper.set();
        stepper.deliver();
        ++steps;
    }
    const double elapsed = bench::now() - start;
    RateTrial trial;
    trial.changesPerSecond = static_cast<double>(itemCount) * steps / elapsed;
    // The last step must reach every item before the verdict.
    awaitStep(seen, itemCount);
    trial.lossless = seen.lost == 0;
    for (int s : seen.lastStep) trial.lossless = trial.lossless && s == last;
    return trial;
}

// The highest paced rate the host follows without missing a change: the
// unpaced rate if it already loses nothing, else a halving search, then a
// bisection between the last rate kept and the first lost.
double losslessRate(Stepper& stepper, Observations& seen, int itemCount, double seconds) {
    const RateTrial flat = rateRun(stepper, seen, itemCount, 0, seconds);
    if (flat.lossless) return flat.changesPerSecond;
    double lost = flat.changesPerSecond, kept = 0;
    for (double rate = lost / 2; rate > 100; rate /= 2) {
        if (rateRun(stepper, seen, itemCount, rate, seconds).lossless) {
            kept = rate;
            break;
        }
        lost = rate;
    }
    if (kept == 0) return 0;
    for (int i = 0; i < 5; ++i) {
        const double rate = (kept + lost) / 2;
        if (rateRun(stepper, seen, itemCount, rate, seconds).lossless) {
            kept = rate;
        } else {
            lost = rate;
        }
    }
    return kept;
}

void printLatency(const char* what, Percentiles mine, Percentiles base) {
    std::printf("  %-36s p50 %8.1f us, p99 %8.1f us; baseline p50 %8.1f us, p99 %8.1f us; "
                "ratio p50 %.2f, p99 %.2f (goal <= 2)\n",
                what, mine.p50 * 1e6, mine.p99 * 1e6, base.p50 * 1e6, base.p99 * 1e6,
                base.p50 > 0 ? mine.p50 / base.p50 : 0.0, base.p99 > 0 ? mine.p99 / base.p99 : 0.0);
}

void measure(const SimControls& sim, int itemCount) {
    const int steps = itemCount >= 10000 ? 60 : 2000;
    const double rateSeconds = itemCount >= 10000 ? 1.0 : 0.3;
    sim.reset();
    sim.runSimulation(0);
    if (sim.addItemsBulk(kPrefix, itemCount, VT_I4) != itemCount) {
        std::printf("%d items: the simulation refused the items\n", itemCount);
        return;
    }
    Stepper stepper(sim);
    Observations bareSeen(itemCount), mineSeen(itemCount);

    // The bare client.
    std::vector<std::wstring> ids;
    for (int n = 0; n < itemCount; ++n) ids.push_back(std::wstring(kPrefix) + std::to_wstring(n));
    BareClient bare;
    const char* problem = "";
    BareWatch watch{&stepper, &bareSeen, nullptr};
    bare.setObserver(&observeBare, &watch);
    static const GUID kDa30 = SIMSERVER_CLSID_DA30;
    if (!bare.connect(kDa30, ids, &problem, kItemsPerGroup, kForcedCyclesOnly)) {
        std::printf("%d items: bare client failed at %s\n", itemCount, problem);
        return;
    }
    stepper.deliver();  // the first cycle after Advise sends everything
    latencyRun(stepper, bareSeen, itemCount, 3, false);
    stepper.takeMedianCycle();
    const bool bareOk = latencyRun(stepper, bareSeen, itemCount, steps, true);
    const double bareCycle = stepper.takeMedianCycle();
    Percentiles bareCallback = percentiles(bareSeen.latencies);
    const long long bareTorn = bareSeen.torn;
    const double bareRate = rateRun(stepper, bareSeen, itemCount, 0, rateSeconds).changesPerSecond;
    const bool bareLossless = bareSeen.lost == 0;
    std::vector<std::atomic<int>> latest(static_cast<size_t>(itemCount));
    for (auto& l : latest) l.store(0);
    Percentiles barePolled;
    {
        watch.latest = &latest;
        BarePollingHost host(stepper, bareSeen, latest);
        latencyRun(stepper, bareSeen, itemCount, 3, false);
        latencyRun(stepper, bareSeen, itemCount, steps / 2, true);
        barePolled = percentiles(bareSeen.latencies);
    }
    bare.setObserver(nullptr, nullptr);
    bare.setActive(false);

    // tagwire, the same items in the same groups.
    const std::string path = writeSimConfiguration("bench_latency_" + std::to_string(itemCount) + ".osf", itemCount,
                                                   kItemsPerGroup, kForcedCyclesOnly, itemId);
    if (path.empty() || OPCconnect(path.c_str()) != 0) {
        std::printf("%d items: OPCconnect failed\n", itemCount);
        bare.disconnect();
        return;
    }
    Percentiles busy, polled;
    long long torn = 0, entries = 0;
    double mineRate = 0, mineCycle = 0;
    bool mineOk = true;
    {
        QueueHost host(stepper, mineSeen, false);
        stepper.deliver();
        mineOk = latencyRun(stepper, mineSeen, itemCount, 3, false);
        stepper.takeMedianCycle();
        mineOk = latencyRun(stepper, mineSeen, itemCount, steps, true) && mineOk;
        mineCycle = stepper.takeMedianCycle();
        busy = percentiles(mineSeen.latencies);
        torn += mineSeen.torn;
        entries += mineSeen.entries;
        mineRate = losslessRate(stepper, mineSeen, itemCount, rateSeconds);
        torn += mineSeen.torn;
        entries += mineSeen.entries;
    }
    {
        QueueHost host(stepper, mineSeen, true);
        latencyRun(stepper, mineSeen, itemCount, 3, false);
        mineOk = latencyRun(stepper, mineSeen, itemCount, steps / 2, true) && mineOk;
        polled = percentiles(mineSeen.latencies);
        torn += mineSeen.torn;
        entries += mineSeen.entries;
    }
    OPCdisconnect();
    DeleteFileA(path.c_str());
    bare.disconnect();

    std::printf("%d changing items (%d steps, %zu samples a figure):%s\n", itemCount, steps, busy.samples,
                bareOk && mineOk ? "" : " (SOME STEPS NEVER REACHED THE HOST)");
    printLatency("busy host vs the bare callback", busy, bareCallback);
    printLatency("host polling every 1 ms vs the same", polled, barePolled);
    std::printf("  %-36s %10.0f changes/s; baseline (bare callback, unpaced%s) %10.0f changes/s; "
                "ratio %.2f (goal >= 0.5)\n",
                "lossless rate, busy host", mineRate, bareLossless ? ", nothing lost" : ", LOST SOME", bareRate,
                bareRate > 0 ? mineRate / bareRate : 0.0);
    std::printf("  the server's delivery cycle (a step into every item, busy host): %.1f us; to the bare callback "
                "%.1f us\n", mineCycle * 1e6, bareCycle * 1e6);
    std::printf("  torn entries: %lld of %lld (goal 0); bare callback %lld\n\n", torn, entries, bareTorn);
}

}  // namespace

int main() {
    std::string problem;
    const SimControls* controls = simControls(&problem);
    if (!controls) {
        std::printf("latency_bench: %s\n", problem.c_str());
        return 1;
    }
    const SimControls& sim = *controls;
    timeBeginPeriod(1);  // Sleep(1) is 1 ms on Windows too
    sim.recordEnable(0);
    std::printf("Change to host: tagwire's queue against a bare IOPCDataCallback client, in-process simulation "
                "server (DA 3.0), forced cycles\n\n");
    for (int itemCount : {100, 10000}) measure(sim, itemCount);
    timeEndPeriod(1);
    return 0;
}
