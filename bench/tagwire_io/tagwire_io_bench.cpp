// Item access figures of tagwire.dll against the simulation server:
//   1. OPCreadValue per call on configurations of 100, 10,000 and 100,000
//      items (cache reads, synchronous group), and per call on a path that
//      names no item (the lookup alone); baseline: the 100-item figures.
//   2. OPCreadMultiple / OPCwriteMultiple with 10,000 lines over 100 groups;
//      baseline: readItems / writeItems on the same items, called directly
//      through the toolkit (its own copy, linked into this program).
//   3. OPCgenerateItemlist of 100,000 items: time and bytes.
//   4. OPCreadValue and OPCwriteValue per call from a thread in the
//      multithreaded apartment and from one in a single-threaded apartment;
//      baseline: a direct synchronous IOPCSyncIO::Read / Write of one item
//      from a thread of the same apartment kind (bench/toolkit's bare
//      client), in alternating rounds (the first argument, default 3), each
//      figure min / median / max with the ratio and its goal; beside it the
//      same against IOPCSyncIO2::ReadMaxAge (what a DA 3.0 group sends) and
//      against the call handed to a thread that spins for it (the least a
//      client that never waits for a server without bound can do).
// Every figure is measured in this run, its baseline right beside it. Under
// Wine the COM calls into the in-process server are real calls; the figures
// are for comparison within the run, not absolute.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "tests/tagwire_io/sim_bench.h"
#include "toolkit/toolkit.h"

namespace {

// Other work on the machine and thread hand-overs make single repetitions noisy.
constexpr int kReps = 9;

// Measures two pieces of work in alternating repetitions, so that both see
// the same load of the machine; first.median and second.median as bench::run.
template <class First, class Second>
void runAlternating(int reps, bench::Result& first, bench::Result& second, First firstWork, Second secondWork) {
    std::vector<double> a, b;
    for (int i = 0; i < reps; ++i) {
        a.push_back(bench::run(1, firstWork).median);
        b.push_back(bench::run(1, secondWork).median);
    }
    auto summary = [reps](std::vector<double>& t) {
        std::sort(t.begin(), t.end());
        bench::Result r;
        r.reps = reps;
        r.min = t.front();
        r.median = (reps % 2) ? t[reps / 2] : 0.5 * (t[reps / 2 - 1] + t[reps / 2]);
        return r;
    };
    first = summary(a);
    second = summary(b);
}

std::wstring itemPrefixFor(int count) { return L"B" + std::to_wstring(count) + L"_"; }
std::string itemId(int count, int i) { return "B" + std::to_string(count) + "_" + std::to_string(i); }

// One synchronous server "S" with `groups` groups sharing `count` items.
std::string configuration(int count, int groups) {
    std::string text = serverRecord("S", SIMSERVER_CLSID_DA30_TEXT);
    const int perGroup = count / groups;
    for (int g = 0; g < groups; ++g) {
        text += groupRecord("G" + std::to_string(g), kNoUpdates);
        for (int i = g * perGroup; i < (g + 1) * perGroup; ++i) text += itemRecord(itemId(count, i));
    }
    return text;
}

std::string pathOf(int count, int groups, int i) {
    return "S/G" + std::to_string(i / (count / groups)) + "/" + itemId(count, i);
}

bool connect(const SimControls& sim, int count, int groups) {
    sim.addItemsBulk(itemPrefixFor(count).c_str(), count, VT_I4);
    std::string problem;
    const std::string file =
        buildConfiguration("bench_" + std::to_string(count) + "_" + std::to_string(groups), configuration(count, groups),
                           &problem);
    if (file.empty()) {
        std::printf("configuration failed: %s\n", problem.c_str());
        return false;
    }
    if (tw().connect(file.c_str()) != 0) {
        std::printf("OPCconnect failed for %d items\n", count);
        return false;
    }
    drainQueue();
    return true;
}

// ---------------------------------------------------------------------------
// 1. OPCreadValue on growing configurations

void benchReadValue(const SimControls& sim) {
    const int sizes[] = {100, 10000, 100000};
    constexpr int kCalls = 2000;
    constexpr int kLookups = 50000;
    bench::Result results[3];
    bench::Result lookups[3];
    for (int s = 0; s < 3; ++s) {
        const int count = sizes[s];
        // All items in one group: the case a walk of the item list handles worst.
        if (!connect(sim, count, 1)) return;
        std::vector<std::string> paths;
        for (int j = 0; j < kCalls; ++j) paths.push_back(pathOf(count, 1, static_cast<int>((j * 7919LL) % count)));
        int failures = 0;
        results[s] = bench::run(kReps, [&] {
            for (const std::string& p : paths) failures += tw().readValue(p.c_str(), 1) != 1;
        });
        drainQueue();
        // A path that names no item: the lookup alone, which a walk of the
        // list would pay in full on every call.
        const std::string missing = "S/G0/NoSuchItem";
        lookups[s] = bench::run(kReps, [&] {
            for (int j = 0; j < kLookups; ++j) failures += tw().readValue(missing.c_str(), 1) != 0;
        });
        std::printf("OPCreadValue, %d items: %.2f us per call, %.3f us per unresolved path%s\n", count,
                    results[s].median * 1e6 / kCalls, lookups[s].median * 1e6 / kLookups,
                    failures ? " (SOME CALLS GAVE THE WRONG RESULT)" : "");
    }
    bench::report("OPCreadValue 10,000 items against 100", kCalls, results[1], results[0]);
    bench::report("OPCreadValue 100,000 items against 100 (goal: ratio <= 2)", kCalls, results[2], results[0]);
    bench::report("unresolved path, 100,000 items against 100", kLookups, lookups[2], lookups[0]);
}

// ---------------------------------------------------------------------------
// 2. Multiple reads and writes against the toolkit's own group requests

struct DirectTree {
    toolkit::OpcRoot* root = nullptr;
    std::vector<toolkit::OpcGroup*> groups;
    std::vector<toolkit::ObjectList*> lists;          // per group, items in item order
    std::vector<toolkit::ObjectList*> shuffledLists;  // per group, items in the shuffled lines' order
};

// The line order of the shuffled texts: line i names item shuffledIndex(i).
int shuffledIndex(int count, int i) { return static_cast<int>((i * 7919LL) % count); }

bool buildDirectTree(DirectTree& tree, int count, int groups) {
    toolkit::startToolkit();
    tree.root = toolkit::getRoot();
    tree.root->initializeRoot(0);
    toolkit::ObjectCreator* creator = new toolkit::ObjectCreator();
    tree.root->setCreator(creator);
    const CLSID classId = SIMSERVER_CLSID_DA30;
    toolkit::OpcServer* server = creator->createServer(tree.root);
    creator->release();
    server->setServerName("S");
    server->setClassId(classId);
    tree.root->addServer(server);
    const int perGroup = count / groups;
    for (int g = 0; g < groups; ++g) {
        toolkit::OpcGroup* group = server->addGroup(("G" + std::to_string(g)).c_str(), 3600000, nullptr, nullptr,
                                                    nullptr);
        group->setRetrievalMode(3);  // synchronous requests, no updates of its own
        tree.groups.push_back(group);
        tree.lists.push_back(new toolkit::ObjectList());
        tree.shuffledLists.push_back(new toolkit::ObjectList());
        for (int i = g * perGroup; i < (g + 1) * perGroup; ++i) {
            toolkit::OpcItem* item = group->addItem(itemId(count, i).c_str(), VT_EMPTY, "");
            tree.lists.back()->add(item);
            item->release();
        }
    }
    for (int i = 0; i < count; ++i) {
        const int j = shuffledIndex(count, i);
        toolkit::ObjectList& from = *tree.lists[j / perGroup];
        tree.shuffledLists[j / perGroup]->add(from[j % perGroup]);
    }
    server->release();
    return tree.root->startAll(true, -1);
}

void benchMultiple(const SimControls& sim) {
    constexpr int kCount = 10000;
    constexpr int kGroups = 100;
    if (!connect(sim, kCount, kGroups)) return;
    DirectTree tree;
    if (!buildDirectTree(tree, kCount, kGroups)) {
        std::printf("direct toolkit tree did not start\n");
        return;
    }
    // Lines in item order, so that the groups interleave nowhere; and the same
    // lines shuffled across groups, which the grouping has to sort out. Each
    // is compared with direct requests that list the items in the same order.
    std::string lines, values, shuffled, shuffledValues;
    for (int i = 0; i < kCount; ++i) {
        lines += pathOf(kCount, kGroups, i) + "\n";
        values += std::to_string(i % 1000) + "\n";
        const int j = shuffledIndex(kCount, i);
        shuffled += pathOf(kCount, kGroups, j) + "\n";
        shuffledValues += std::to_string(j % 1000) + "\n";
    }

    int failures = 0;
    auto directReads = [&](std::vector<toolkit::ObjectList*>& lists) {
        for (std::size_t g = 0; g < tree.groups.size(); ++g)
            failures += FAILED(tree.groups[g]->readItems(*lists[g], toolkit::kMaxAgeCache));
    };
    auto directWrites = [&](std::vector<toolkit::ObjectList*>& lists) {
        for (std::size_t g = 0; g < tree.groups.size(); ++g) failures += FAILED(tree.groups[g]->writeItems(*lists[g]));
    };
    bench::Result directRead, multipleRead, directShuffledRead, shuffledRead;
    runAlternating(
        kReps, directRead, multipleRead, [&] { directReads(tree.lists); },
        [&] { failures += tw().readMultiple(lines.c_str(), 1) != 1; });
    runAlternating(
        kReps, directShuffledRead, shuffledRead, [&] { directReads(tree.shuffledLists); },
        [&] { failures += tw().readMultiple(shuffled.c_str(), 1) != 1; });
    drainQueue();

    // The direct writes send prepared write values; the multiple writes also
    // turn each value line into the item's type and store it.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    for (toolkit::ObjectList* list : tree.lists) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            v.lVal = static_cast<LONG>(i);
            (*list)[i]->setWriteValue(&v);
        }
    }
    bench::Result directWrite, multipleWrite, directShuffledWrite, shuffledWrite;
    runAlternating(
        kReps, directWrite, multipleWrite, [&] { directWrites(tree.lists); },
        [&] { failures += tw().writeMultiple(lines.c_str(), values.c_str()) != 1; });
    runAlternating(
        kReps, directShuffledWrite, shuffledWrite, [&] { directWrites(tree.shuffledLists); },
        [&] { failures += tw().writeMultiple(shuffled.c_str(), shuffledValues.c_str()) != 1; });
    drainQueue();
    if (failures) std::printf("(%d requests or calls failed)\n", failures);

    // What the text of one value line costs before it is sent: making the
    // text value and converting it to the item's type (VT_I4 here).
    const bench::Result conversion = bench::run(kReps, [&] {
        VARIANT value;
        VariantInit(&value);
        for (int i = 0; i < kCount; ++i) {
            toolkit::variantFromText(&value, "123");
            toolkit::changeDataType(&value, VT_I4, LOCALE_SYSTEM_DEFAULT);
        }
        toolkit::variantClear(&value);
    });

    std::printf("10,000 lines over 100 groups, items per second (goal: ratio <= 3):\n");
    bench::report("  OPCreadMultiple, lines in group order vs readItems", kCount, multipleRead, directRead);
    bench::report("  OPCreadMultiple, lines shuffled vs readItems in the same order", kCount, shuffledRead,
                  directShuffledRead);
    bench::report("  OPCwriteMultiple, lines in group order vs writeItems", kCount, multipleWrite, directWrite);
    bench::report("  OPCwriteMultiple, lines shuffled vs writeItems in the same order", kCount, shuffledWrite,
                  directShuffledWrite);
    std::printf("  of which text to VT_I4 conversion alone: %.2f us per value (writeItems: %.2f us per item)\n",
                conversion.median * 1e6 / kCount, directWrite.median * 1e6 / kCount);

    for (toolkit::ObjectList* list : tree.shuffledLists) delete list;
    for (toolkit::ObjectList* list : tree.lists) delete list;
    tree.root->disconnectAll();
    tree.root->terminateRoot();
    tree.root->release();
    toolkit::stopToolkit();
}

// ---------------------------------------------------------------------------
// 3. The item list of 100,000 items

void benchItemList(const SimControls& sim) {
    constexpr int kCount = 100000;
    if (!connect(sim, kCount, 100)) return;
    // Let the first data changes of the new configuration settle first.
    Sleep(500);
    drainQueue();
    int size = tw().getItemlistSize(0);
    const bench::Result sizing = bench::run(kReps, [&] { size = tw().getItemlistSize(0); });
    std::vector<char> buffer(static_cast<std::size_t>(size));
    int written = 0;
    const bench::Result generating =
        bench::run(kReps, [&] { written = tw().generateItemlist(buffer.data(), 0); });
    std::printf("item list, %d items: %d bytes; OPCgetItemlistSize %.1f ms, OPCgenerateItemlist %.1f ms "
                "(%d entries written)\n",
                kCount, size, sizing.median * 1e3, generating.median * 1e3, written);
    bench::reportPlain("  OPCgenerateItemlist items", kCount, generating);
}

// ---------------------------------------------------------------------------
// 4. Single reads and writes by the caller's apartment

// One thread in the apartment kind asked for, running `work` there.
template <class Work>
void onThreadOf(DWORD coinit, Work work) {
    std::thread t([&] {
        CoInitializeEx(nullptr, coinit);
        work();
        CoUninitialize();
    });
    t.join();
}

// A thread that runs one call at a time for another and spins, never
// sleeps, between calls and while it waits: a hand-over with nothing but two
// atomic stores and the spins around them.
class SpinningThread {
public:
    ~SpinningThread() { stop(); }
    void start() {
        thread_ = std::thread([this] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (;;) {
                int state;
                while ((state = state_.load(std::memory_order_acquire)) == kIdle) YieldProcessor();
                if (state == kQuit) break;
                (*work_)();
                state_.store(kIdle, std::memory_order_release);
            }
            CoUninitialize();
        });
    }
    bool running() const { return thread_.joinable(); }
    template <class Work>
    void run(Work work) {
        std::function<void()> call(std::move(work));
        work_ = &call;
        state_.store(kCall, std::memory_order_release);
        while (state_.load(std::memory_order_acquire) != kIdle) YieldProcessor();
    }
    void stop() {
        if (!thread_.joinable()) return;
        state_.store(kQuit, std::memory_order_release);
        thread_.join();
    }

private:
    enum { kIdle, kCall, kQuit };
    std::atomic<int> state_{kIdle};
    std::function<void()>* work_ = nullptr;
    std::thread thread_;
};

// OPCreadValue (from the cache) and OPCwriteValue per call, from a caller in
// the multithreaded apartment and from one in a single-threaded apartment,
// each against a direct IOPCSyncIO::Read (cache) / Write of one item of the
// same in-process server, made by a bare client that the same thread created
// (the server's classes are ThreadingModel Both, so that thread holds the
// server's own interfaces, not a proxy). Rounds alternate the two sides.
void benchSingleByApartment(const SimControls& sim, int rounds) {
    constexpr int kCount = 100;
    constexpr int kCalls = 5000;
    if (!connect(sim, kCount, 1)) return;
    std::vector<std::wstring> ids;
    for (int i = 0; i < kCount; ++i) {
        const std::string id = itemId(kCount, i);
        ids.push_back(std::wstring(id.begin(), id.end()));
    }
    std::vector<std::string> paths;
    for (int j = 0; j < kCalls; ++j) paths.push_back(pathOf(kCount, 1, (j * 37) % kCount));
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 5;
    int failures = 0;
    struct Series {
        // seconds per call, one a round
        std::vector<double> directRead, directReadMaxAge, handOverRead, directWrite, handOverWrite, read, write;
    } mta, sta;
    auto perCall = [](const auto& work) {
        const double start = bench::now();
        work();
        return (bench::now() - start) / kCalls;
    };
    auto measureIn = [&](DWORD coinit, Series& series) {
        onThreadOf(coinit, [&] {
            BareClient bare;
            const char* problem = "";
            static const GUID kDa30 = SIMSERVER_CLSID_DA30;
            if (!bare.connect(kDa30, ids, &problem)) {
                std::printf("bare client failed at %s\n", problem);
                ++failures;
                return;
            }
            bare.setActive(false);
            // The bare client's interfaces belong to the multithreaded
            // apartment there, so another thread of it may call them.
            SpinningThread handOver;
            if (coinit == COINIT_MULTITHREADED) handOver.start();
            bench::alternate(
                rounds,
                [&] {
                    series.directRead.push_back(perCall([&] {
                        for (int j = 0; j < kCalls; ++j) failures += FAILED(bare.readOne((j * 37) % kCount, OPC_DS_CACHE));
                    }));
                    series.directReadMaxAge.push_back(perCall([&] {
                        for (int j = 0; j < kCalls; ++j)
                            failures += FAILED(bare.readOneMaxAge((j * 37) % kCount, toolkit::kMaxAgeCache));
                    }));
                    if (handOver.running()) {
                        series.handOverRead.push_back(perCall([&] {
                            for (int j = 0; j < kCalls; ++j)
                                handOver.run([&] {
                                    failures += FAILED(bare.readOneMaxAge((j * 37) % kCount, toolkit::kMaxAgeCache));
                                });
                        }));
                    }
                },
                [&] {
                    series.read.push_back(perCall([&] {
                        for (const std::string& p : paths) failures += tw().readValue(p.c_str(), 1) != 1;
                    }));
                });
            bench::alternate(
                rounds,
                [&] {
                    series.directWrite.push_back(perCall([&] {
                        for (int j = 0; j < kCalls; ++j) failures += FAILED(bare.writeOne((j * 37) % kCount, value));
                    }));
                    if (handOver.running()) {
                        series.handOverWrite.push_back(perCall([&] {
                            for (int j = 0; j < kCalls; ++j)
                                handOver.run([&] { failures += FAILED(bare.writeOne((j * 37) % kCount, value)); });
                        }));
                    }
                },
                [&] {
                    series.write.push_back(perCall([&] {
                        for (const std::string& p : paths) failures += tw().writeValue(p.c_str(), "5") != 1;
                    }));
                });
            handOver.stop();
            bare.disconnect();
        });
        drainQueue();
    };
    measureIn(COINIT_MULTITHREADED, mta);
    measureIn(COINIT_APARTMENTTHREADED, sta);
    std::printf("single read and write by the caller's apartment, %d items, us per call, %d rounds (min / median / "
                "max)%s:\n",
                kCount, rounds, failures ? " (SOME CALLS FAILED)" : "");
    using bench::Goal;
    bench::printCompared("OPCreadValue from a multithreaded caller vs IOPCSyncIO::Read from one", "us", 1e6, mta.read,
                         mta.directRead, Goal::atMost, 3.0);
    bench::printCompared("OPCwriteValue from a multithreaded caller vs IOPCSyncIO::Write from one", "us", 1e6,
                         mta.write, mta.directWrite, Goal::atMost, 3.0);
    bench::printCompared("OPCreadValue from a single-threaded caller vs IOPCSyncIO::Read from one", "us", 1e6,
                         sta.read, sta.directRead, Goal::atMost, 5.0);
    bench::printCompared("OPCwriteValue from a single-threaded caller vs IOPCSyncIO::Write from one", "us", 1e6,
                         sta.write, sta.directWrite, Goal::atMost, 5.0);
    // What the calls cost beside a direct call of what tagwire sends (a
    // DA 3.0 group reads by max age), and beside the least any client that
    // must not wait for a server without bound can do: hand the call to
    // another thread, which spins for it, and spin for its end.
    bench::printCompared("OPCreadValue from a multithreaded caller vs IOPCSyncIO2::ReadMaxAge from one", "us", 1e6,
                         mta.read, mta.directReadMaxAge, Goal::atMost, 3.0);
    bench::printCompared("OPCreadValue from a single-threaded caller vs IOPCSyncIO2::ReadMaxAge from one", "us", 1e6,
                         sta.read, sta.directReadMaxAge, Goal::atMost, 5.0);
    bench::printCompared("OPCreadValue from a multithreaded caller vs ReadMaxAge handed to a spinning thread", "us",
                         1e6, mta.read, mta.handOverRead, Goal::atMost, 3.0);
    bench::printCompared("OPCwriteValue from a multithreaded caller vs Write handed to a spinning thread", "us", 1e6,
                         mta.write, mta.handOverWrite, Goal::atMost, 3.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string problem;
    if (!tagwireApi(&problem)) {
        std::printf("%s\n", problem.c_str());
        return 1;
    }
    SimControls* sim = simControls(&problem);
    if (!sim) {
        std::printf("%s\n", problem.c_str());
        return 1;
    }
    sim->reset();
    sim->runSimulation(0);
    sim->recordEnable(0);
    tw().setNSdelimiter('/');
    benchReadValue(*sim);
    benchMultiple(*sim);
    benchItemList(*sim);
    benchSingleByApartment(*sim, rounds);
    tw().disconnect();
    return 0;
}
