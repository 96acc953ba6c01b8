// tallybox_bench - the tallybox exports against a thread-safe store of the same data
// structure (locked_stores.h: one SRW lock, shared for reads, exclusive for writes,
// uncontended), measured in the same run.
//
// Each figure is the time of one operation: the two sides run in alternating
// repetitions (the side that goes first alternates too), and each side's min, median
// and max over its repetitions are printed. Ratio = tallybox median / baseline median
// (1.00 = as fast as the baseline). Reads have a goal, ratio <= 1.20; writes are shown
// without one. Every C read looks at the block's length and first byte, on both sides.
#include "bench_harness.h"
#include "locked_stores.h"
#include "lvrt_standin.h"
#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kReadGoal = 1.20;
constexpr int kReadReps = 9;
constexpr int kWriteReps = 5;
// A repetition of a quick read makes at least this many calls, so that it lasts long
// enough for the performance counter.
constexpr int kLeastReadsPerRep = 100000;

const char* const kStore = "bench";

struct Spread {
    double min = 0, median = 0, max = 0;  // seconds per repetition
};

Spread spreadOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    Spread s;
    s.min = t.front();
    s.max = t.back();
    s.median = (n % 2) ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    return s;
}

struct Pair {
    Spread mine, base;
};

// Runs tallybox's work and the baseline's in alternating repetitions; each setup runs
// untimed before its side's work.
template <typename SetupMine, typename Mine, typename SetupBase, typename Base>
Pair alternate(int reps, SetupMine setupMine, Mine mine, SetupBase setupBase, Base base) {
    std::vector<double> a, b;
    auto timeMine = [&] {
        setupMine();
        const double start = bench::now();
        mine();
        a.push_back(bench::now() - start);
    };
    auto timeBase = [&] {
        setupBase();
        const double start = bench::now();
        base();
        b.push_back(bench::now() - start);
    };
    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            timeMine();
            timeBase();
        } else {
            timeBase();
            timeMine();
        }
    }
    return {spreadOf(a), spreadOf(b)};
}

template <typename Mine, typename Base>
Pair alternate(int reps, Mine mine, Base base) {
    return alternate(reps, [] {}, mine, [] {}, base);
}

int goalsMet = 0;
int goalsTotal = 0;

// One line: time per operation of each side (median, then min-max), the ratio and, for a
// row with a goal, whether it was met.
void report(const char* name, double opsPerRep, const Pair& p, bool withGoal) {
    const bool micro = p.base.median / opsPerRep >= 10e-6;
    const double scale = (micro ? 1e6 : 1e9) / opsPerRep;
    const char* unit = micro ? "us" : "ns";
    const double ratio = p.base.median > 0 ? p.mine.median / p.base.median : 0;
    std::printf("%-36s tallybox %9.1f %s (%.1f-%.1f)  baseline %9.1f %s (%.1f-%.1f)  ratio %6.2f", name,
                p.mine.median * scale, unit, p.mine.min * scale, p.mine.max * scale, p.base.median * scale, unit,
                p.base.min * scale, p.base.max * scale, ratio);
    if (withGoal) {
        const bool met = ratio <= kReadGoal;
        ++goalsTotal;
        goalsMet += met;
        std::printf("  goal <= %.2f: %s", kReadGoal, met ? "met" : "NOT MET");
    }
    std::printf("\n");
    std::fflush(stdout);
}

std::string keyOf(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%07d", i);
    return key;
}

// What a reader does with a block it got: looks at its length and its first byte.
inline long long touch(const DataBlock* b) { return b->length + (b->length ? b->data[0] : 0); }

struct Shape {
    const char* label;
    int blocks;
    int size;
};

void benchShape(const Shape& shape, LockedStores& base) {
    const int n = shape.blocks;
    const int32_t size = shape.size;
    const std::vector<char> bytes(static_cast<size_t>(size), 'b');
    const std::vector<char> other(static_cast<size_t>(size), 'c');
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys.push_back(keyOf(i));
    const int passes = std::max(1, kLeastReadsPerRep / n);
    char name[96];
    long long sink = 0;
    auto label = [&](const char* what) {
        std::snprintf(name, sizeof name, "%s %s", what, shape.label);
        return name;
    };

    std::printf("\n%s: %d blocks of %d bytes; per operation, median (min-max) of %d repetitions (writes %d)\n",
                shape.label, n, size, kReadReps, kWriteReps);

    // Writes. storeNewData: fill an empty store.
    Pair p = alternate(
        kWriteReps, [] { clearAll(); }, [&] { for (int i = 0; i < n; ++i) storeNewData(kStore, size, bytes.data()); },
        [&] { base.clear(); }, [&] { for (int i = 0; i < n; ++i) base.append(kStore, size, bytes.data()); });
    report(label("storeNewData"), n, p, false);

    p = alternate(
        kWriteReps, [&] { for (int r = 0; r < passes; ++r) setInitSize(kStore, static_cast<uint32_t>(n)); },
        [&] { for (int r = 0; r < passes; ++r) base.reset(kStore, static_cast<uint32_t>(n)); });
    report(label("setInitSize (per block)"), static_cast<double>(n) * passes, p, false);

    // The stores as the reads find them: n blocks, each bound to a key.
    clearAll();
    base.clear();
    for (int i = 0; i < n; ++i) {
        storeDataByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, bytes.data());
        base.storeByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, bytes.data());
    }
    p = alternate(
        kWriteReps,
        [&] { for (int i = 0; i < n; ++i) storeDataByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, other.data()); },
        [&] { for (int i = 0; i < n; ++i) base.storeByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, other.data()); });
    report(label("storeDataByKey (replace)"), n, p, false);

    // C reads.
    p = alternate(
        kReadReps,
        [&] {
            for (int r = 0; r < passes; ++r)
                for (int i = 0; i < n; ++i) sink += touch(getDataByIndex(kStore, static_cast<uint32_t>(i)));
        },
        [&] {
            for (int r = 0; r < passes; ++r)
                for (int i = 0; i < n; ++i) sink += touch(base.byIndex(kStore, static_cast<uint32_t>(i)));
        });
    report(label("getDataByIndex"), static_cast<double>(n) * passes, p, true);

    p = alternate(
        kReadReps,
        [&] {
            for (int r = 0; r < passes; ++r)
                for (int i = 0; i < n; ++i) sink += touch(getDataByKey(kStore, keys[static_cast<size_t>(i)].c_str()));
        },
        [&] {
            for (int r = 0; r < passes; ++r)
                for (int i = 0; i < n; ++i) sink += touch(base.byKey(kStore, keys[static_cast<size_t>(i)].c_str()));
        });
    report(label("getDataByKey"), static_cast<double>(n) * passes, p, true);

    std::vector<DataBlock*> all;
    const int calls = std::max(1, 2000000 / n);
    p = alternate(
        kReadReps, [&] { for (int c = 0; c < calls; ++c) sink += getAllElements(kStore, &all); },
        [&] { for (int c = 0; c < calls; ++c) sink += base.allElements(kStore, all); });
    report(label("getAllElements (per call)"), calls, p, true);

    // LabVIEW reads: the bytes copied into LabVIEW strings through the stand-in's
    // NumericArrayResize, on both sides. A 1 MiB copy is one operation's worth.
    const int lvPasses = size > 4096 ? 1 : std::max(1, kLeastReadsPerRep / n);
    LvStringHandle text = nullptr;
    p = alternate(
        kReadReps,
        [&] {
            for (int r = 0; r < lvPasses; ++r)
                for (int i = 0; i < n; ++i) sink += lv_getDataByIndex(kStore, static_cast<uint32_t>(i), &text);
        },
        [&] {
            for (int r = 0; r < lvPasses; ++r)
                for (int i = 0; i < n; ++i) sink += base.fillByIndex(kStore, static_cast<uint32_t>(i), &text);
        });
    report(label("lv_getDataByIndex"), static_cast<double>(n) * lvPasses, p, true);

    p = alternate(
        kReadReps,
        [&] {
            for (int r = 0; r < lvPasses; ++r)
                for (int i = 0; i < n; ++i) sink += lv_getDataByKey(kStore, keys[static_cast<size_t>(i)].c_str(), &text);
        },
        [&] {
            for (int r = 0; r < lvPasses; ++r)
                for (int i = 0; i < n; ++i) sink += base.fillByKey(kStore, keys[static_cast<size_t>(i)].c_str(), &text);
        });
    report(label("lv_getDataByKey"), static_cast<double>(n) * lvPasses, p, true);
    standin_freeHandle(reinterpret_cast<StandinHandle>(text));

    // lv_getAllElements: every block into a fresh array (freed, untimed, before each call).
    LvStringArrayHandle arr = nullptr;
    auto freeArr = [&] {
        standin_freeStringArray(reinterpret_cast<StandinHandle>(arr));
        arr = nullptr;
    };
    p = alternate(
        kReadReps, freeArr, [&] { sink += lv_getAllElements(kStore, &arr); }, freeArr,
        [&] { sink += base.fillAll(kStore, &arr); });
    freeArr();
    report(label("lv_getAllElements (per call)"), 1, p, true);

    bench::keep(sink);
    clearAll();
    base.clear();
}

// The lock pairs: SRW shared (each read, on both sides) and exclusive (each write), and
// for comparison a kernel mutex, which each write would pay if every store had one.
void benchLocks() {
    constexpr int kLoops = 20000;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    const bench::Result m = bench::run(3, [&] {
        for (int i = 0; i < kLoops; ++i) {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        }
    });
    CloseHandle(mutex);
    SRWLOCK srw = SRWLOCK_INIT;
    const bench::Result shared = bench::run(3, [&] {
        for (int i = 0; i < kLoops * 10; ++i) {
            AcquireSRWLockShared(&srw);
            ReleaseSRWLockShared(&srw);
        }
    });
    const bench::Result exclusive = bench::run(3, [&] {
        for (int i = 0; i < kLoops * 10; ++i) {
            AcquireSRWLockExclusive(&srw);
            ReleaseSRWLockExclusive(&srw);
        }
    });
    std::printf("kernel mutex wait+release %.3f us; SRW pair shared %.1f ns, exclusive %.1f ns\n",
                1e6 * m.median / kLoops, 1e9 * shared.median / (kLoops * 10), 1e9 * exclusive.median / (kLoops * 10));
    std::printf("(under Wine a kernel mutex is a wineserver round trip, on Windows well under 1 us)\n");
}

}  // namespace

// --quick: 10,000 small blocks instead of 100,000.
int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    SetLVRTModule(GetModuleHandleA("lvstandin.dll"));
    std::printf("tallybox benchmark, %d-bit: tallybox against the same structure behind one uncontended SRW lock\n"
                "(ratio = tallybox time / baseline time; reads: goal <= %.2f)\n",
                static_cast<int>(sizeof(void*) * 8), kReadGoal);
    benchLocks();
    LockedStores base;
    benchShape({"64 B", quick ? 10000 : 100000, 64}, base);
    benchShape({"1 MiB", 100, 1 << 20}, base);
    std::printf("\nreads within %.2fx of the baseline: %d of %d (%s)\n", kReadGoal, goalsMet, goalsTotal,
                goalsMet == goalsTotal ? "goal met" : "goal NOT met");
    return 0;
}
