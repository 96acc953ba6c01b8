// The data path across processes: simserver.exe (the simulation as a local
// server) serves tagwire.dll in this program and, in the same run, a bare
// client of the same EXE (bench/toolkit's bare client) as the baseline.
//   changes into the queue - every item changes (sim_bump_prefix) and the
//       server sends one forced data change per group; tagwire: until the
//       host has taken every item's entry (OPCcheckQueue/OPCreadQueue);
//       bare: until its IOPCDataCallback has stored every item. At 1,000 and
//       10,000 items (groups of 1,000).
//   OPCreadValue - one device read of one item of a group without updates:
//       a synchronous read, done when OPCreadValue returns (the result is
//       stored in the item; an unchanged value queues nothing), against one
//       IOPCSyncIO::Read of the bare client.
//   item list - a host that connects 20,000 items of the DA 3.0 local server
//       and lists them (OPCconnect, OPCgetItemlistSize, OPCgenerateItemlist)
//       with descriptions, against the same without descriptions, in
//       alternating rounds (the first argument, default 3); goal: at most 2x.
//       The two list calls alone are printed beside it.
// Goal of the first two: within 1.5x of the bare client; Wine's RPC transport
// dominates both.
// Under Wine the absolute figures are Wine's; read the ratios.
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "sim_configuration.h"
#include "tagwire/tagwire.h"
#include "tests/support/sim_exe_link.h"
#include "tools/simserver/simserver_control.h"

namespace {

constexpr int kItemsPerGroup = 1000;
constexpr DWORD kForcedCyclesOnly = 3600000;  // update rate: the server sends only forced cycles
constexpr double kWaitSeconds = 30.0;         // a repetition that takes longer counts as failed
const wchar_t kPrefix[] = L"Xp.";
const CLSID kExeClass = SIMSERVER_EXE_CLSID_DA30;

std::string itemId(int n) { return "Xp." + std::to_string(n); }
const wchar_t kListPrefix[] = L"Xl.";
constexpr int kListItems = 20000;
std::string listItemId(int n) { return "Xl." + std::to_string(n); }

std::string configurationPath(const char* name) {
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + name;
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

bool failed = false;

// Marks the run failed, saying why once.
void fail(const char* why) {
    if (!failed) std::printf("failed: %s\n", why);
    failed = true;
}

// One round of changes to all items, delivered by forced cycles.
void changeEverything() {
    if (simlink::sim_bump_prefix(kPrefix) < 0 || simlink::sim_force_cycle() < 0) fail("a change of every item");
}

// Changes per second into tagwire's queue, and the bare client's, at `items`.
void changeRate(int items, int reps) {
    char name[96];
    std::snprintf(name, sizeof name, "changes into the queue, %d items", items);
    const std::string file = writeSimConfiguration(configurationPath("xp_bench_changes.osf"), items, kItemsPerGroup,
                                                   kForcedCyclesOnly, itemId,
                                                   SimTarget{kExeClass, CLSCTX_LOCAL_SERVER, 1});
    if (file.empty() || OPCconnect(file.c_str()) != 0) {
        std::printf("%s: tagwire cannot connect\n", name);
        failed = true;
        return;
    }
    // The first values, then a settled queue.
    for (int taken = 0; taken < items && !failed;) {
        taken += drainQueue();
        Sleep(1);
    }
    const bench::Result queued = bench::run(reps, [&] {
        changeEverything();
        const double start = bench::now();
        for (int taken = 0; taken < items;) {
            taken += drainQueue();
            if (bench::now() - start > kWaitSeconds) {
                fail("the queue did not get every item's change");
                break;
            }
        }
    });
    OPCdisconnect();

    std::vector<std::wstring> ids;
    for (int n = 0; n < items; ++n) ids.push_back(kPrefix + std::to_wstring(n));
    BareClient bare;
    const char* problem = "";
    if (!bare.connect(kExeClass, ids, &problem, kItemsPerGroup, kForcedCyclesOnly, CLSCTX_LOCAL_SERVER)) {
        std::printf("%s: the bare client cannot connect (%s)\n", name, problem);
        failed = true;
        return;
    }
    const double start = bench::now();
    while (bare.delivered() < items && bench::now() - start < kWaitSeconds) Sleep(1);  // the first values
    const bench::Result direct = bench::run(reps, [&] {
        const long long before = bare.delivered();
        changeEverything();
        const double begin = bench::now();
        while (bare.delivered() < before + items) {
            if (bench::now() - begin > kWaitSeconds) {
                fail("the bare client did not get every item's change");
                break;
            }
        }
    });
    bare.disconnect();
    bench::report(name, items, queued, direct);
}

// OPCreadValue of one item, against the bare client's synchronous read.
void readRate(int reps, int readsPerRep) {
    const char* name = "OPCreadValue (device, synchronous group) against IOPCSyncIO::Read";
    const std::string file =
        writeSimConfiguration(configurationPath("xp_bench_reads.osf"), 1, kItemsPerGroup, kForcedCyclesOnly, itemId,
                              SimTarget{kExeClass, CLSCTX_LOCAL_SERVER, 3});
    if (file.empty() || OPCconnect(file.c_str()) != 0) {
        std::printf("%s: tagwire cannot connect\n", name);
        failed = true;
        return;
    }
    const char d = TAGWIRE_DEFAULT_DELIMITER;
    const std::string path = std::string("Sim") + d + "G0" + d + itemId(0);
    drainQueue();
    const bench::Result library = bench::run(reps, [&] {
        for (int i = 0; i < readsPerRep && !failed; ++i) {
            if (OPCreadValue(path.c_str(), 0) != 1) {
                fail("OPCreadValue refused the read");
                break;
            }
        }
    });
    OPCdisconnect();

    BareClient bare;
    const char* problem = "";
    if (!bare.connect(kExeClass, {kPrefix + std::to_wstring(0)}, &problem, kItemsPerGroup, kForcedCyclesOnly,
                      CLSCTX_LOCAL_SERVER)) {
        std::printf("%s: the bare client cannot connect (%s)\n", name, problem);
        failed = true;
        return;
    }
    const bench::Result direct = bench::run(reps, [&] {
        for (int i = 0; i < readsPerRep; ++i) {
            if (FAILED(bare.readOne(0, OPC_DS_DEVICE))) fail("a bare read");
        }
    });
    bare.disconnect();
    bench::report(name, readsPerRep, library, direct);
}

// The item list with descriptions against the list without, `items` items:
// a host that connects and lists its items (OPCconnect, OPCgetItemlistSize,
// OPCgenerateItemlist), and the two list calls alone. Each round connects,
// lists and disconnects once without and once with descriptions.
void itemList(int items, int rounds) {
    const std::string file = writeSimConfiguration(configurationPath("xp_bench_list.osf"), items, kItemsPerGroup,
                                                   kForcedCyclesOnly, listItemId,
                                                   SimTarget{kExeClass, CLSCTX_LOCAL_SERVER, 3});
    if (file.empty()) {
        fail("the item list's configuration");
        return;
    }
    std::vector<char> buffer;
    struct Side {
        std::vector<double> whole, list;  // seconds, one a round
    } with, without;
    auto run = [&](int withDescription, Side& side) {
        const double start = bench::now();
        if (OPCconnect(file.c_str()) != 0) {
            fail("tagwire cannot connect for the item list");
            return;
        }
        const double listStart = bench::now();
        const int size = OPCgetItemlistSize(withDescription);
        buffer.assign(static_cast<size_t>(size > 0 ? size : 1), '\0');
        if (OPCgenerateItemlist(buffer.data(), withDescription) != items) fail("the item list missed items");
        const double end = bench::now();
        OPCdisconnect();
        side.whole.push_back(end - start);
        side.list.push_back(end - listStart);
    };
    bench::alternate(rounds, [&] { run(0, without); }, [&] { run(1, with); });
    std::printf("item list, %d items of the local server (DA 3.0), seconds, %d rounds (min / median / max):\n",
                items, rounds);
    bench::printCompared("OPCconnect + item list with descriptions vs without", "s", 1, with.whole, without.whole,
                         bench::Goal::atMost, 2.0);
    const bench::Spread listWith = bench::spread(with.list), listWithout = bench::spread(without.list);
    std::printf("    of which the two list calls: with descriptions %.4g / %.4g / %.4g s, without %.4g / %.4g / "
                "%.4g s (no goal)\n",
                listWith.min, listWith.median, listWith.max, listWithout.min, listWithout.median, listWithout.max);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string problem;
    if (!simlink::connect(&problem)) {
        std::printf("simserver.exe cannot be started: %s\n", problem.c_str());
        return 1;
    }
    simlink::sim_reset();
    simlink::sim_run_simulation(0);  // only the benchmark's own changes
    if (simlink::sim_add_items_bulk(kPrefix, 10000, VT_I4) < 0) {
        std::printf("the items cannot be made\n");
        failed = true;
    }
    if (!failed) changeRate(1000, 15);
    if (!failed) changeRate(10000, 7);
    if (!failed) readRate(7, 300);
    if (!failed && simlink::sim_add_items_bulk(kListPrefix, kListItems, VT_I4) < 0) fail("the list's items");
    if (!failed) itemList(kListItems, rounds);
    if (failed) std::printf("a step failed or did not finish; the figures above are not valid\n");
    if (!simlink::disconnect(&problem)) std::printf("simserver.exe: %s\n", problem.c_str());
    CoUninitialize();
    return failed ? 1 : 0;
}
