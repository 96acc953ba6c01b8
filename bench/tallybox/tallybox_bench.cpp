// tallybox_bench - throughput of the tallybox exports against the same work done
// directly on a structure of the same shape, measured in the same run: one map of
// stores by name, each store a vector of blocks and one map of keys to indexes, both
// maps looked up with the caller's text without copying it (std::less<>). Also times a bare kernel-mutex
// wait+release, the fixed cost every write pays.
//
// Ratio = baseline ops/s / tallybox ops/s (1.00 = as fast as the baseline). Every read
// looks at the block's length and first byte, on both sides.
#include "bench_harness.h"
#include "lvrt_standin.h"
#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Blocks = std::vector<std::vector<char>>;
struct BaselineStore {
    Blocks blocks;
    std::map<std::string, int32_t, std::less<>> keys;
};
using Baseline = std::map<std::string, BaselineStore, std::less<>>;

// The baseline's store by name and block by key, as tallybox looks them up.
BaselineStore& storeOf(Baseline& base, const char* name) { return base.find(std::string_view(name))->second; }
BaselineStore& openStoreOf(Baseline& base, const char* name) {
    auto it = base.find(std::string_view(name));
    return it != base.end() ? it->second : base.emplace(name, BaselineStore{}).first->second;
}
int32_t indexOf(const BaselineStore& store, const char* key) { return store.keys.find(std::string_view(key))->second; }

const char* const kStore = "bench";

std::string keyOf(int i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%07d", i);
    return key;
}

// What a reader does with a block it got: looks at its length and its first byte.
inline long long touch(const DataBlock* b) { return b->length + (b->length ? b->data[0] : 0); }
inline long long touch(const std::vector<char>& v) {
    return static_cast<long long>(v.size()) + (v.empty() ? 0 : v[0]);
}

// Bytes of a fresh string handle of `size` bytes, via the stand-in run-time.
void fillBaselineHandle(LvStringHandle* slot, const std::vector<char>& bytes) {
    const int32_t n = static_cast<int32_t>(bytes.size());
    if (NumericArrayResize(5, 1, slot, n) != 0) return;
    (**slot)->count = n;
    std::memcpy((**slot)->bytes, bytes.data(), bytes.size());
}

struct Shape {
    const char* label;
    int blocks;
    int size;
    int writeReps;
    int readReps;
};

void benchShape(const Shape& shape) {
    const int n = shape.blocks;
    const int32_t size = shape.size;
    std::vector<char> bytes(static_cast<size_t>(size), 'b');
    std::vector<char> other(static_cast<size_t>(size), 'c');
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) keys.push_back(keyOf(i));
    char name[96];
    Baseline base;

    std::printf("\n%s (%d blocks of %d bytes)\n", shape.label, n, size);

    // storeNewData: fill an empty store.
    bench::Result mine = bench::runWithSetup(shape.writeReps, [] { clearAll(); }, [&] {
        for (int i = 0; i < n; ++i) storeNewData(kStore, size, bytes.data());
    });
    bench::Result ref = bench::runWithSetup(shape.writeReps, [&] { base.clear(); }, [&] {
        for (int i = 0; i < n; ++i) openStoreOf(base, kStore).blocks.emplace_back(bytes.begin(), bytes.end());
    });
    std::snprintf(name, sizeof name, "storeNewData %s", shape.label);
    bench::report(name, n, mine, ref);

    // setInitSize: size the store with empty blocks (one lock for the whole fill).
    mine = bench::run(shape.writeReps, [&] { setInitSize(kStore, static_cast<uint32_t>(n)); });
    Blocks sized;
    ref = bench::run(shape.writeReps, [&] {
        sized.clear();
        sized.resize(static_cast<size_t>(n));
    });
    std::snprintf(name, sizeof name, "setInitSize %s (blocks)", shape.label);
    bench::report(name, n, mine, ref);
    // Filled again as storeNewData left it, for the reads below.
    clearAll();
    for (int i = 0; i < n; ++i) storeNewData(kStore, size, bytes.data());

    // Reads by index over the filled store.
    long long sink = 0;
    mine = bench::run(shape.readReps, [&] {
        for (int i = 0; i < n; ++i) sink += touch(getDataByIndex(kStore, static_cast<uint32_t>(i)));
    });
    ref = bench::run(shape.readReps, [&] {
        for (int i = 0; i < n; ++i) sink += touch(storeOf(base, kStore).blocks[static_cast<size_t>(i)]);
    });
    std::snprintf(name, sizeof name, "getDataByIndex %s", shape.label);
    bench::report(name, n, mine, ref);

    // Keyed store: bind every block to a key, then read and replace through the keys.
    clearAll();
    base.clear();
    for (int i = 0; i < n; ++i) {
        storeDataByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, bytes.data());
        openStoreOf(base, kStore).blocks.emplace_back(bytes.begin(), bytes.end());
        openStoreOf(base, kStore).keys[keys[static_cast<size_t>(i)]] = i;
    }
    mine = bench::run(shape.readReps, [&] {
        for (int i = 0; i < n; ++i) sink += touch(getDataByKey(kStore, keys[static_cast<size_t>(i)].c_str()));
    });
    ref = bench::run(shape.readReps, [&] {
        for (int i = 0; i < n; ++i) {
            BaselineStore& store = storeOf(base, kStore);
            sink += touch(store.blocks[static_cast<size_t>(indexOf(store, keys[static_cast<size_t>(i)].c_str()))]);
        }
    });
    std::snprintf(name, sizeof name, "getDataByKey %s", shape.label);
    bench::report(name, n, mine, ref);

    mine = bench::run(shape.writeReps, [&] {
        for (int i = 0; i < n; ++i) storeDataByKey(kStore, keys[static_cast<size_t>(i)].c_str(), size, other.data());
    });
    ref = bench::run(shape.writeReps, [&] {
        for (int i = 0; i < n; ++i) {
            BaselineStore& store = storeOf(base, kStore);
            store.blocks[static_cast<size_t>(indexOf(store, keys[static_cast<size_t>(i)].c_str()))] =
                std::vector<char>(other.begin(), other.end());
        }
    });
    std::snprintf(name, sizeof name, "storeDataByKey (replace) %s", shape.label);
    bench::report(name, n, mine, ref);

    // getAllElements: one call hands out every block pointer.
    std::vector<DataBlock*> all;
    const int calls = n >= 1000 ? 20 : 2000;
    mine = bench::run(shape.readReps, [&] {
        for (int c = 0; c < calls; ++c) sink += getAllElements(kStore, &all);
    });
    std::vector<const std::vector<char>*> baseAll;
    ref = bench::run(shape.readReps, [&] {
        for (int c = 0; c < calls; ++c) {
            const Blocks& blocks = storeOf(base, kStore).blocks;
            std::vector<const std::vector<char>*> copy;
            copy.reserve(blocks.size());
            for (const auto& b : blocks) copy.push_back(&b);
            baseAll.swap(copy);
            sink += static_cast<long long>(baseAll.size());
        }
    });
    std::snprintf(name, sizeof name, "getAllElements %s (calls)", shape.label);
    bench::report(name, calls, mine, ref);

    // lv_getAllElements: every block copied into LabVIEW strings; the baseline fills
    // the same handles from the map through the same NumericArrayResize.
    LvStringArrayHandle arr = nullptr;
    auto freeArr = [&] {
        standin_freeStringArray(reinterpret_cast<StandinHandle>(arr));
        arr = nullptr;
    };
    mine = bench::runWithSetup(shape.readReps, freeArr, [&] { sink += lv_getAllElements(kStore, &arr); });
    ref = bench::runWithSetup(shape.readReps, freeArr, [&] {
        const Blocks& blocks = storeOf(base, kStore).blocks;
        const int32_t count = static_cast<int32_t>(blocks.size());
        // A slot holds one handle: type code 7 (4 bytes) in 32-bit LabVIEW, 8 in 64-bit LabVIEW.
        if (NumericArrayResize(sizeof(void*) == 8 ? 8 : 7, 1, &arr, count) != 0) return;
        (*arr)->count = count;
        for (int32_t i = 0; i < count; ++i) fillBaselineHandle(&(*arr)->slots[i], blocks[static_cast<size_t>(i)]);
    });
    freeArr();
    std::snprintf(name, sizeof name, "lv_getAllElements %s (calls)", shape.label);
    bench::report(name, 1, mine, ref);

    bench::keep(sink);
    clearAll();
}

void benchMutex() {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    constexpr int kLoops = 20000;
    const bench::Result r = bench::run(3, [&] {
        for (int i = 0; i < kLoops; ++i) {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        }
    });
    CloseHandle(mutex);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    const bench::Result c = bench::run(3, [&] {
        for (int i = 0; i < kLoops; ++i) {
            EnterCriticalSection(&cs);
            LeaveCriticalSection(&cs);
        }
    });
    DeleteCriticalSection(&cs);
    SRWLOCK srw = SRWLOCK_INIT;
    const bench::Result s = bench::run(3, [&] {
        for (int i = 0; i < kLoops * 10; ++i) {
            AcquireSRWLockShared(&srw);
            ReleaseSRWLockShared(&srw);
        }
    });
    std::printf("\nkernel mutex wait+release: %.3f us per pair (%.0f ops/s); critical section: %.3f us\n",
                1e6 * r.median / kLoops, bench::opsPerSecond(kLoops, r), 1e6 * c.median / kLoops);
    std::printf("shared reader-lock pair (taken by every store lookup): %.1f ns\n", 1e9 * s.median / (kLoops * 10));
    std::printf("every storeNewData / storeDataByKey / storeDataByIndex pays one mutex pair; under Wine a kernel\n"
                "mutex is a wineserver round trip (~45 us), on Windows well under 1 us, so the write figures\n"
                "below measure mostly Wine.\n");
}

}  // namespace

// --quick: 10,000 small blocks instead of 100,000 (the writes take ~50 us each under Wine).
int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    SetLVRTModule(GetModuleHandleA("lvstandin.dll"));
    std::printf("tallybox benchmark (ratio = baseline ops/s / tallybox ops/s)\n");
    benchMutex();
    benchShape({"64 B", quick ? 10000 : 100000, 64, 3, 5});
    benchShape({"1 MiB", 100, 1 << 20, 3, 5});
    return 0;
}
