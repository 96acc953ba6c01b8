// Change to host: how long after a value changes in the simulation server a
// host has it from tagwire's queue (OPCreadQueue), how fast values may change
// before the host misses one (an entry coalescing two changes), and how many
// entries mix two server states. Baseline: a bare IOPCDataCallback client of
// the same server (bench/toolkit's bare client), which does only what such a
// client must: its callback copies each value, quality and timestamp into an
// array and publishes the item's version.
//
// Each side has items of its own (LatB.n for the bare client, LatT.n for
// tagwire; the same count, in groups of 1,000) and only the side being
// measured is active: the bare client's groups are switched off and tagwire
// is disconnected while the other side runs. A round measures both sides in
// turn (which side goes first alternates), and every figure is printed as
// min / median / max over the rounds, with the per-round ratio.
//
// A step sets all items of one side at once (sim_set_vqt_prefix) to the value
// `step` and the timestamp midnight + `step` ms, and forces a data-change
// cycle; so an entry's value names its step and its timestamp text must name
// the same one (else it is torn). The latency of an item at a step runs from
// the moment the step's values were set to the moment the host has the item:
//   - busy host, tagwire: a thread that calls OPCcheckQueue/OPCreadQueue
//     without pause; the moment OPCreadQueue returned the entry;
//   - busy host, bare client: the callback is the host; the moment its
//     callback stored the item. The callback reads the time-stamp counter
//     before its first item and after its last, and the moment of item j of
//     n is start + (end - start) * (j + 1) / n (items cost the same);
//   - host polling every 1 ms: tagwire's host drains the queue, then sleeps
//     1 ms; the bare client's host scans the items' versions every 1 ms and
//     reads the changed values, and has an item when its scan reaches it.
// Times are read from the time-stamp counter (a few ns; QueryPerformanceCounter
// costs about 70 ns under Wine, which would slow the side that reads it most).
// The lossless rate is the highest paced rate of steps at which tagwire's busy
// host sees every step of every item; the bare callback sees every step by
// construction, so its rate is the unpaced one: as fast as the server sets
// and delivers.
//
// Under Wine the absolute times include Wine's thread wake-ups; compare the
// ratios. Rounds: the first argument (default 3).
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
const wchar_t kBarePrefix[] = L"LatB.";
const wchar_t kTagwirePrefix[] = L"LatT.";
constexpr unsigned long long kFileTicksPerMs = 10000;
constexpr unsigned long long kMidnight = 154000ull * 86400000ull * kFileTicksPerMs;  // a day's start, UTC
constexpr int kStepRing = 1 << 16;
constexpr double kStepDeadlineSeconds = 20.0;

std::string tagwireItemId(int n) { return "LatT." + std::to_string(n); }

// One side's steps: each one state of all its items, and when it was made.
class Stepper {
public:
    Stepper(const SimControls& sim, const wchar_t* prefix)
        : sim_(sim), prefix_(prefix), madeAt_(kStepRing), seen_(kStepRing) {}

    // The next step's values set; returns the step. Not yet delivered.
    int set() {
        const int step = ++step_;
        seen_[step % kStepRing].store(0, std::memory_order_relaxed);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = step;
        sim_.setVqtPrefix(prefix_, &v, 0xC0, kMidnight + static_cast<unsigned long long>(step) * kFileTicksPerMs);
        madeAt_[step % kStepRing].store(bench::ticks(), std::memory_order_release);
        current_.store(step, std::memory_order_release);
        return step;
    }
    // Delivers the step (returns after the callbacks returned) and keeps how
    // long the server's cycle took.
    void deliver() {
        const unsigned long long start = bench::ticks();
        sim_.forceCycle();
        cycles_.push_back(static_cast<double>(bench::ticks() - start) * bench::secondsPerTick());
    }
    // The median cycle since the last call, in seconds.
    double takeMedianCycle() {
        std::vector<double> taken;
        taken.swap(cycles_);
        return bench::spread(taken).median;
    }
    unsigned long long madeAt(int step) const { return madeAt_[step % kStepRing].load(std::memory_order_acquire); }
    int current() const { return current_.load(std::memory_order_acquire); }
    // The host has all `items` items of the step (one store a step, so
    // that the driver, which waits for it, and the host share no line the
    // host writes at every entry).
    void allSeen(int step, int items) { seen_[step % kStepRing].store(items, std::memory_order_release); }
    // Waits until the host has `items` items of the step, or the deadline.
    bool awaitSeen(int step, int items) const {
        const double deadline = bench::now() + kStepDeadlineSeconds;
        while (seen_[step % kStepRing].load(std::memory_order_acquire) < items) {
            if (bench::now() > deadline) return false;
            YieldProcessor();
        }
        return true;
    }

private:
    const SimControls& sim_;
    const wchar_t* prefix_;
    int step_ = 0;
    std::atomic<int> current_{0};
    std::vector<std::atomic<unsigned long long>> madeAt_;
    std::vector<std::atomic<int>> seen_;
    std::vector<double> cycles_;
};

// What one host thread saw: latencies (in counter ticks), skipped steps, torn
// entries. Written by that thread only; read once it has stopped.
struct HostRecord {
    explicit HostRecord(int itemCount) : lastStep(static_cast<size_t>(itemCount), 0), tally(kStepRing) {}
    void clear(size_t expectedSamples, bool record) {
        latencies.clear();
        latencies.reserve(expectedSamples);
        recordLatency = record;
        lost = 0;
        torn = 0;
        entries = 0;
    }
    // One item at one step, had at `when`.
    void see(Stepper& stepper, int item, int step, unsigned long long when, bool tornEntry) {
        if (tornEntry) ++torn;
        int& last = lastStep[static_cast<size_t>(item)];
        if (last != 0 && step > last + 1) lost += step - last - 1;
        last = step;
        ++entries;
        if (recordLatency) latencies.push_back(static_cast<float>(when - stepper.madeAt(step)));
        Tally& t = tally[static_cast<size_t>(step % kStepRing)];
        if (t.step != step) t = Tally{step, 0};
        if (++t.count == static_cast<int>(lastStep.size())) stepper.allSeen(step, t.count);
    }
    // Items seen of a step, kept by the host alone.
    struct Tally {
        int step = 0;
        int count = 0;
    };
    std::vector<int> lastStep;
    std::vector<Tally> tally;
    std::vector<float> latencies;
    bool recordLatency = false;
    long long lost = 0;
    long long torn = 0;
    long long entries = 0;
};

struct Percentiles {
    double p50 = 0, p99 = 0;  // seconds
    size_t samples = 0;
};

Percentiles percentiles(std::vector<float>& ticks) {
    Percentiles p;
    p.samples = ticks.size();
    if (ticks.empty()) return p;
    std::sort(ticks.begin(), ticks.end());
    p.p50 = ticks[ticks.size() / 2] * bench::secondsPerTick();
    p.p99 = ticks[std::min(ticks.size() - 1, ticks.size() * 99 / 100)] * bench::secondsPerTick();
    return p;
}

// A pseudo-random wait of 0 to 1 ms before a step, so that steps fall at
// every point of a polling host's sleep.
void spinFor(double seconds) {
    const double until = bench::now() + seconds;
    while (bench::now() < until) YieldProcessor();
}
double jitter() { return (std::rand() % 1000) * 1e-6; }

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

// ---------------------------------------------------------------------------
// tagwire's host: drains the queue without pause, or every 1 ms.

class QueueHost {
public:
    QueueHost(Stepper& stepper, HostRecord& record, bool pollEveryMs)
        : stepper_(stepper), record_(record), pollEveryMs_(pollEveryMs), thread_([this] { run(); }) {}
    ~QueueHost() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
            quality(TAGWIRE_MAX_QUALITY_TEXT);
        const int items = static_cast<int>(record_.lastStep.size());
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int waiting = OPCcheckQueue(); waiting > 0;) {
                int readError = 0, writeError = 0;
                const int left = OPCreadQueue(path.data(), &readError, value.data(), time.data(), quality.data(),
                                              &writeError);
                if (left < 0) break;
                const unsigned long long when = bench::ticks();
                waiting = left;
                const int step = std::atoi(value.data());
                const int item = itemOfPath(path.data());
                if (item < 0 || item >= items || step <= 0) continue;
                record_.see(stepper_, item, step, when, stepOfTimeText(time.data()) != step % 86400000);
            }
            if (pollEveryMs_) Sleep(1);
        }
    }

    Stepper& stepper_;
    HostRecord& record_;
    const bool pollEveryMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// The bare client: its callback is the busy host; a polling host scans the
// items' versions every 1 ms.

// The data changes of one step, as the bare callback reported them.
class CallbackLog {
public:
    CallbackLog() : records_(4096) {}
    static void onCallback(void* context, DWORD count, unsigned long long start, unsigned long long end) {
        CallbackLog& log = *static_cast<CallbackLog*>(context);
        const size_t at = log.used_.fetch_add(1, std::memory_order_relaxed);
        if (at < log.records_.size()) log.records_[at] = Record{start, end, count};
    }
    // The latencies of the step's items (ticks) into `out`; the number of
    // items delivered. Called once the step's cycle has returned.
    int takeStep(unsigned long long madeAt, std::vector<float>* out) {
        const size_t used = std::min(used_.exchange(0), records_.size());
        int items = 0;
        for (size_t r = 0; r < used; ++r) {
            const Record& rec = records_[r];
            items += static_cast<int>(rec.count);
            if (!out || rec.count == 0) continue;
            const double span = static_cast<double>(rec.end - rec.start);
            for (DWORD j = 0; j < rec.count; ++j) {
                const double at = static_cast<double>(rec.start) + span * (j + 1) / rec.count;
                out->push_back(static_cast<float>(at - static_cast<double>(madeAt)));
            }
        }
        return items;
    }

private:
    struct Record {
        unsigned long long start, end;
        DWORD count;
    };
    std::vector<Record> records_;
    std::atomic<size_t> used_{0};
};

class BarePollingHost {
public:
    BarePollingHost(Stepper& stepper, HostRecord& record, const BareClient& bare)
        : stepper_(stepper), record_(record), bare_(bare), thread_([this] { run(); }) {}
    ~BarePollingHost() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        const size_t items = record_.lastStep.size();
        std::vector<unsigned> lastVersion(items, 0);
        for (size_t i = 0; i < items; ++i) lastVersion[i] = bare_.version(i);
        struct Found {
            size_t item;
            int step;
        };
        std::vector<Found> found;
        found.reserve(items);
        const std::vector<BareEntry>& entries = bare_.entries();
        while (!stop_.load(std::memory_order_relaxed)) {
            Sleep(1);
            found.clear();
            const unsigned long long start = bench::ticks();
            for (size_t i = 0; i < items; ++i) {
                const unsigned v = bare_.version(i);
                if (v == lastVersion[i]) continue;
                lastVersion[i] = v;
                found.push_back(Found{i, entries[i].value.lVal});
            }
            const unsigned long long end = bench::ticks();
            const double span = static_cast<double>(end - start);
            for (const Found& f : found) {
                if (f.step <= 0) continue;
                const double at = static_cast<double>(start) + span * static_cast<double>(f.item + 1) / items;
                record_.see(stepper_, static_cast<int>(f.item), f.step, static_cast<unsigned long long>(at), false);
            }
        }
    }
    Stepper& stepper_;
    HostRecord& record_;
    const BareClient& bare_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// Measurements

// Steps one at a time, each after the host has all items of the previous one.
bool latencyRun(Stepper& stepper, HostRecord& record, int itemCount, int steps, bool jittered, bool recordLatency) {
    record.clear(recordLatency ? static_cast<size_t>(itemCount) * steps : 0, recordLatency);
    for (int i = 0; i < steps; ++i) {
        if (jittered) spinFor(jitter());
        const int step = stepper.set();
        stepper.deliver();
        if (!stepper.awaitSeen(step, itemCount)) return false;
    }
    return true;
}

// The bare busy host: the callback log gives the latencies.
bool bareLatencyRun(Stepper& stepper, CallbackLog& log, int itemCount, int steps, std::vector<float>* out) {
    bool complete = true;
    for (int i = 0; i < steps; ++i) {
        spinFor(jitter());
        const int step = stepper.set();
        stepper.deliver();
        complete = log.takeStep(stepper.madeAt(step), out) == itemCount && complete;
    }
    return complete;
}

// Steps paced at `rate` item changes a second (0: as fast as the server
// sets and delivers) for about `seconds`; the changes per second reached, and
// whether the host missed none.
struct RateTrial {
    double changesPerSecond = 0;
    bool lossless = false;
};

RateTrial rateRun(Stepper& stepper, HostRecord& record, int itemCount, double rate, double seconds) {
    record.clear(0, false);
    const double interval = rate > 0 ? itemCount / rate : 0.0;
    const double start = bench::now();
    int steps = 0;
    int last = 0;
    while (bench::now() - start < seconds || steps < 5) {
        if (interval > 0) {
            const double due = start + steps * interval;
            while (bench::now() < due) YieldProcessor();
        }
        last = stepper.set();
        stepper.deliver();
        ++steps;
    }
    const double elapsed = bench::now() - start;
    RateTrial trial;
    trial.changesPerSecond = static_cast<double>(itemCount) * steps / elapsed;
    // The last step must reach every item before the verdict.
    stepper.awaitSeen(last, itemCount);
    trial.lossless = record.lost == 0;
    for (int s : record.lastStep) trial.lossless = trial.lossless && s == last;
    return trial;
}

// The highest paced rate the host follows without missing a change: the
// unpaced rate if it already loses nothing, else a halving search, then a
// bisection between the last rate kept and the first lost.
double losslessRate(Stepper& stepper, HostRecord& record, int itemCount, double seconds) {
    const RateTrial flat = rateRun(stepper, record, itemCount, 0, seconds);
    if (flat.lossless) return flat.changesPerSecond;
    double lost = flat.changesPerSecond, kept = 0;
    for (double rate = lost / 2; rate > 100; rate /= 2) {
        if (rateRun(stepper, record, itemCount, rate, seconds).lossless) {
            kept = rate;
            break;
        }
        lost = rate;
    }
    if (kept == 0) return 0;
    for (int i = 0; i < 5; ++i) {
        const double rate = (kept + lost) / 2;
        if (rateRun(stepper, record, itemCount, rate, seconds).lossless) {
            kept = rate;
        } else {
            lost = rate;
        }
    }
    return kept;
}

// One side's figures of one round.
struct Figures {
    std::vector<double> busyP50, busyP99, pollP50, pollP99, lossless, cycle;
    size_t samples = 0;
    long long torn = 0, entries = 0;
    bool complete = true;
    void add(const Percentiles& busy, const Percentiles& polled, double rate, double cycleSeconds) {
        busyP50.push_back(busy.p50);
        busyP99.push_back(busy.p99);
        pollP50.push_back(polled.p50);
        pollP99.push_back(polled.p99);
        lossless.push_back(rate);
        cycle.push_back(cycleSeconds);
        samples = std::max(samples, busy.samples);
    }
};

void measure(const SimControls& sim, int itemCount, int rounds) {
    const int steps = itemCount >= 10000 ? 60 : 2000;
    const double rateSeconds = itemCount >= 10000 ? 1.0 : 0.3;
    const int perGroup = std::min(itemCount, kItemsPerGroup);
    sim.reset();
    sim.runSimulation(0);
    if (sim.addItemsBulk(kBarePrefix, itemCount, VT_I4) != itemCount ||
        sim.addItemsBulk(kTagwirePrefix, itemCount, VT_I4) != itemCount) {
        std::printf("%d items: the simulation refused the items\n", itemCount);
        return;
    }
    std::vector<std::wstring> ids;
    for (int n = 0; n < itemCount; ++n) ids.push_back(std::wstring(kBarePrefix) + std::to_wstring(n));
    BareClient bare;
    const char* problem = "";
    static const GUID kDa30 = SIMSERVER_CLSID_DA30;
    if (!bare.connect(kDa30, ids, &problem, static_cast<size_t>(perGroup), kForcedCyclesOnly)) {
        std::printf("%d items: bare client failed at %s\n", itemCount, problem);
        return;
    }
    bare.setActive(false);
    const std::string path = writeSimConfiguration("bench_latency_" + std::to_string(itemCount) + ".osf", itemCount,
                                                   perGroup, kForcedCyclesOnly, tagwireItemId);
    Stepper bareStepper(sim, kBarePrefix), tagwireStepper(sim, kTagwirePrefix);
    Figures bareFigures, tagwireFigures;
    CallbackLog log;

    auto bareRound = [&] {
        bare.setActive(true);
        bare.setObserver(&CallbackLog::onCallback, &log);
        bareStepper.deliver();  // what changed while the groups were off
        log.takeStep(0, nullptr);
        bareLatencyRun(bareStepper, log, itemCount, 3, nullptr);
        bareStepper.takeMedianCycle();
        std::vector<float> busyTicks;
        busyTicks.reserve(static_cast<size_t>(itemCount) * steps);
        bareFigures.complete = bareLatencyRun(bareStepper, log, itemCount, steps, &busyTicks) && bareFigures.complete;
        const double cycle = bareStepper.takeMedianCycle();
        const Percentiles busy = percentiles(busyTicks);
        // Unpaced: the callback stores every step of every item.
        const long long before = bare.delivered();
        const double start = bench::now();
        int rateSteps = 0;
        while (bench::now() - start < rateSeconds || rateSteps < 5) {
            bareStepper.set();
            bareStepper.deliver();
            ++rateSteps;
        }
        const double rate = static_cast<double>(itemCount) * rateSteps / (bench::now() - start);
        bareFigures.complete = bare.delivered() - before == static_cast<long long>(itemCount) * rateSteps &&
                               bareFigures.complete;
        log.takeStep(0, nullptr);
        // The polling host: no bookkeeping on the server's thread at all.
        bare.setObserver(nullptr, nullptr);
        HostRecord polledRecord(itemCount);
        Percentiles polled;
        {
            BarePollingHost host(bareStepper, polledRecord, bare);
            latencyRun(bareStepper, polledRecord, itemCount, 3, false, false);
            bareFigures.complete =
                latencyRun(bareStepper, polledRecord, itemCount, steps / 2, true, true) && bareFigures.complete;
        }
        polled = percentiles(polledRecord.latencies);
        bareStepper.takeMedianCycle();
        bare.setActive(false);
        bareFigures.add(busy, polled, rate, cycle);
    };

    auto tagwireRound = [&] {
        if (path.empty() || OPCconnect(path.c_str()) != 0) {
            std::printf("%d items: OPCconnect failed\n", itemCount);
            tagwireFigures.complete = false;
            return;
        }
        HostRecord record(itemCount);
        Percentiles busy, polled;
        double rate = 0, cycle = 0;
        bool complete = true;
        {
            QueueHost host(tagwireStepper, record, false);
            tagwireStepper.deliver();
            complete = latencyRun(tagwireStepper, record, itemCount, 3, false, false);
            tagwireStepper.takeMedianCycle();
            complete = latencyRun(tagwireStepper, record, itemCount, steps, true, true) && complete;
            cycle = tagwireStepper.takeMedianCycle();
        }
        busy = percentiles(record.latencies);
        tagwireFigures.torn += record.torn;
        tagwireFigures.entries += record.entries;
        {
            QueueHost host(tagwireStepper, record, false);
            rate = losslessRate(tagwireStepper, record, itemCount, rateSeconds);
        }
        tagwireFigures.torn += record.torn;
        tagwireFigures.entries += record.entries;
        {
            QueueHost host(tagwireStepper, record, true);
            latencyRun(tagwireStepper, record, itemCount, 3, false, false);
            complete = latencyRun(tagwireStepper, record, itemCount, steps / 2, true, true) && complete;
        }
        polled = percentiles(record.latencies);
        tagwireFigures.torn += record.torn;
        tagwireFigures.entries += record.entries;
        tagwireStepper.takeMedianCycle();
        OPCdisconnect();
        tagwireFigures.complete = complete && tagwireFigures.complete;
        tagwireFigures.add(busy, polled, rate, cycle);
    };

    bench::alternate(rounds, bareRound, tagwireRound);
    DeleteFileA(path.c_str());
    bare.disconnect();

    std::printf("%d changing items, %d groups (%d steps, %zu samples a latency figure a round):%s\n", itemCount,
                (itemCount + perGroup - 1) / perGroup, steps, tagwireFigures.samples,
                bareFigures.complete && tagwireFigures.complete ? "" : " (SOME STEPS NEVER REACHED THE HOST)");
    using bench::Goal;
    bench::printCompared("busy host, p50 latency", "us", 1e6, tagwireFigures.busyP50, bareFigures.busyP50,
                         Goal::atMost, 2.0);
    bench::printCompared("busy host, p99 latency", "us", 1e6, tagwireFigures.busyP99, bareFigures.busyP99,
                         Goal::atMost, 2.0);
    bench::printCompared("host polling every 1 ms, p50 latency", "us", 1e6, tagwireFigures.pollP50,
                         bareFigures.pollP50, Goal::atMost, 2.0);
    bench::printCompared("host polling every 1 ms, p99 latency", "us", 1e6, tagwireFigures.pollP99,
                         bareFigures.pollP99, Goal::atMost, 2.0);
    bench::printCompared("highest lossless change rate, busy host", "M changes/s", 1e-6, tagwireFigures.lossless,
                         bareFigures.lossless, Goal::atLeast, 0.5);
    const bench::Spread tagwireCycle = bench::spread(tagwireFigures.cycle), bareCycle = bench::spread(bareFigures.cycle);
    std::printf("  the server's delivery cycle (a step into every item, busy host, median a round): %.0f / %.0f / "
                "%.0f us; to the bare callback %.0f / %.0f / %.0f us (no goal)\n",
                tagwireCycle.min * 1e6, tagwireCycle.median * 1e6, tagwireCycle.max * 1e6, bareCycle.min * 1e6,
                bareCycle.median * 1e6, bareCycle.max * 1e6);
    std::printf("  torn entries: %lld of %lld (goal 0: %s)\n\n", tagwireFigures.torn, tagwireFigures.entries,
                tagwireFigures.torn == 0 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string problem;
    const SimControls* controls = simControls(&problem);
    if (!controls) {
        std::printf("latency_bench: %s\n", problem.c_str());
        return 1;
    }
    const SimControls& sim = *controls;
    timeBeginPeriod(1);  // Sleep(1) is 1 ms on Windows too
    sim.recordEnable(0);
    bench::secondsPerTick();
    std::printf("Change to host: tagwire's queue against a bare IOPCDataCallback client, in-process simulation "
                "server (DA 3.0), forced cycles; %d rounds, each figure min / median / max over them\n\n",
                rounds);
    for (int itemCount : {100, 10000}) measure(sim, itemCount, rounds);
    timeEndPeriod(1);
    return 0;
}
