// bench_harness.h - small header-only timing harness for the benchmark programs.
//
// Usage:
//   #include "bench_harness.h"
//   bench::Result base = bench::run(5, [&] { /* one repetition of the baseline work */ });
//   bench::Result mine = bench::run(5, [&] { /* one repetition of the measured work */ });
//   bench::report("storeNewData 64 B", opsPerRep, mine, base);
//   // prints "storeNewData 64 B: X ops/s (baseline Y ops/s, ratio Z)"
//   bench::runWithSetup(5, [&] { /* untimed reset */ }, [&] { /* timed work */ });
//
// Figures compared with a baseline over rounds:
//   std::vector<double> mine, base;
//   bench::alternate(3, [&] { base.push_back(...); }, [&] { mine.push_back(...); });
//   bench::printCompared("busy host p50", "us", 1e6, mine, base, bench::Goal::atMost, 2.0);
//   // prints min/median/max of each side and of the per-round ratio mine/base, the goal and whether the
//   // median ratio meets it
//
// Timing uses QueryPerformanceCounter. run() calls the callable `reps` times and keeps
// the duration of each repetition; Result gives the median and the minimum in seconds.
// ops/s figures are "operations in one repetition / median seconds". The ratio printed
// is baseline ops/s divided by measured ops/s, so 1.0 means as fast as the baseline and
// 2.0 means twice as slow. Always measure the baseline in the same run, on the same
// machine, right next to the measured work.
#ifndef BENCH_HARNESS_H
#define BENCH_HARNESS_H

#include <windows.h>

#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

// Seconds since an arbitrary origin, from the performance counter.
inline double now() {
    static const double period = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * period;
}

struct Result {
    double median = 0.0;  // seconds per repetition, median over all repetitions
    double min = 0.0;     // seconds per repetition, fastest repetition
    int reps = 0;
};

// Runs `fn` `reps` times (at least once), calling `setup` before each repetition, outside the timed part (for work
// that must start from a fresh state, such as filling an empty store).
template <typename Setup, typename Fn>
Result runWithSetup(int reps, Setup&& setup, Fn&& fn) {
    if (reps < 1) reps = 1;
    std::vector<double> t;
    t.reserve(static_cast<size_t>(reps));
    for (int i = 0; i < reps; ++i) {
        setup();
        const double start = now();
        fn();
        t.push_back(now() - start);
    }
    std::sort(t.begin(), t.end());
    Result r;
    r.reps = reps;
    r.min = t.front();
    r.median = (reps % 2) ? t[reps / 2] : 0.5 * (t[reps / 2 - 1] + t[reps / 2]);
    return r;
}

// Runs `fn` `reps` times (at least once) and returns median and minimum seconds.
template <typename Fn>
Result run(int reps, Fn&& fn) {
    return runWithSetup(reps, [] {}, fn);
}

// Operations per second for `ops` operations per repetition, from the median.
inline double opsPerSecond(double ops, const Result& r) {
    return r.median > 0.0 ? ops / r.median : 0.0;
}

// Prints "name: X ops/s (baseline Y ops/s, ratio Z)"; ratio = baseline ops/s / measured ops/s.
inline void report(const char* name, double ops, const Result& measured, const Result& baseline) {
    const double m = opsPerSecond(ops, measured);
    const double b = opsPerSecond(ops, baseline);
    const double ratio = m > 0.0 ? b / m : 0.0;
    std::printf("%s: %.0f ops/s (baseline %.0f ops/s, ratio %.2f)\n", name, m, b, ratio);
    std::fflush(stdout);
}

// Prints "name: X ops/s (min-based Y ops/s)" for a figure that has no baseline of its own.
inline void reportPlain(const char* name, double ops, const Result& measured) {
    const double best = measured.min > 0.0 ? ops / measured.min : 0.0;
    std::printf("%s: %.0f ops/s (best repetition %.0f ops/s)\n", name, opsPerSecond(ops, measured), best);
    std::fflush(stdout);
}

// The processor's time-stamp counter: a few nanoseconds a reading, where QueryPerformanceCounter costs about
// 70 ns under Wine. For timing single events (an entry reaching the host) without slowing either side; the
// counter is invariant on the processors this runs on (constant_tsc), and secondsPerTick() calibrates it.
inline unsigned long long ticks() { return __rdtsc(); }

// Seconds per ticks() unit, measured once against the performance counter over about 50 ms.
inline double secondsPerTick() {
    static const double period = [] {
        const double start = now();
        const unsigned long long first = ticks();
        while (now() - start < 0.05) {
        }
        const double elapsed = now() - start;
        const unsigned long long last = ticks();
        return last > first ? elapsed / static_cast<double>(last - first) : 0.0;
    }();
    return period;
}

// Smallest, middle and largest value of a series (the median of an even count is the mean of the middle two).
struct Spread {
    double min = 0.0;
    double median = 0.0;
    double max = 0.0;
};

inline Spread spread(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = (n % 2) ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return s;
}

// Runs the baseline and the measured work `rounds` times, in turns: the baseline first in even rounds, the
// measured work first in odd ones, so that neither side always meets the machine warm or cold.
template <typename Baseline, typename Measured>
void alternate(int rounds, Baseline&& baseline, Measured&& measured) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            baseline();
            measured();
        } else {
            measured();
            baseline();
        }
    }
}

// Whether a figure's ratio to its baseline must stay at or below the goal (times) or reach it (rates).
enum class Goal { atMost, atLeast };

// Prints one figure measured in rounds beside its baseline: min/median/max of the measured values and of the
// baseline's (each times `scale`, in `unit`), of the per-round ratio measured/baseline, the goal, and whether
// the median ratio meets it (with how many rounds did).
inline void printCompared(const char* name, const char* unit, double scale, const std::vector<double>& measured,
                          const std::vector<double>& baseline, Goal kind, double goal) {
    std::vector<double> ratios;
    for (size_t i = 0; i < measured.size() && i < baseline.size(); ++i)
        ratios.push_back(baseline[i] > 0.0 ? measured[i] / baseline[i] : 0.0);
    const Spread m = spread(measured), b = spread(baseline), r = spread(ratios);
    int roundsMet = 0;
    for (double ratio : ratios) roundsMet += kind == Goal::atMost ? ratio <= goal : ratio >= goal;
    const bool met = !ratios.empty() && (kind == Goal::atMost ? r.median <= goal : r.median >= goal);
    std::printf("  %s: %.4g / %.4g / %.4g %s; baseline %.4g / %.4g / %.4g %s; ratio %.2f / %.2f / %.2f; "
                "goal %s %.2f: %s (%d of %zu rounds)\n",
                name, m.min * scale, m.median * scale, m.max * scale, unit, b.min * scale, b.median * scale,
                b.max * scale, unit, r.min, r.median, r.max, kind == Goal::atMost ? "<=" : ">=", goal,
                met ? "met" : "NOT MET", roundsMet, ratios.size());
    std::fflush(stdout);
}

// Keeps the optimiser from removing work whose result is otherwise unused.
template <typename T>
inline void keep(const T& value) {
#if defined(__GNUC__)
    asm volatile("" : : "g"(&value) : "memory");
#else
    static const void* volatile sink;
    sink = &value;
#endif
}

}  // namespace bench

#endif
