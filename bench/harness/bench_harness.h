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
// Timing uses QueryPerformanceCounter. run() calls the callable `reps` times and keeps
// the duration of each repetition; Result gives the median and the minimum in seconds.
// ops/s figures are "operations in one repetition / median seconds". The ratio printed
// is baseline ops/s divided by measured ops/s, so 1.0 means as fast as the baseline and
// 2.0 means twice as slow. Always measure the baseline in the same run, on the same
// machine, right next to the measured work.
#ifndef BENCH_HARNESS_H
#define BENCH_HARNESS_H

#include <windows.h>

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
