// OPCconnect of configurations with 1,000, 10,000 and 100,000 items against
// the in-process simulation server: time and private bytes per item. The
// baseline is the server's own floor for what a subscribing client does: the
// same groups and items added with plain IOPCServer::AddGroup and
// IOPCItemMgt::AddItems calls and a data callback advised on each group
// (bench/toolkit's bare client), with nothing of the library or the toolkit
// in between. Each side runs in a fresh process of this program (so neither
// reuses heap the other freed); the parent prints both. Under Wine the
// figures include Wine's COM and heap; compare the ratios rather than the
// absolute times.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "binary_format.h"
#include "config_model.h"
#include "opc/opc_com.h"
#include "sim_configuration.h"
#include "tagwire/tagwire.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_server_loader.h"
#include "tools/simserver/simserver_control.h"

namespace {

constexpr int kItemsPerGroup = 1000;

// Committed private memory of the process, summed over its address space.
// (Wine leaves PROCESS_MEMORY_COUNTERS_EX::PrivateUsage at 0; on Windows the
// two agree closely.)
double privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters) &&
        counters.PrivateUsage != 0)
        return static_cast<double>(counters.PrivateUsage);
    double total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* address = nullptr; VirtualQuery(address, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<double>(info.RegionSize);
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

std::string itemId(int n) { return "Bench." + std::to_string(n); }

// One server (the simulation's DA 3.0 class), groups of kItemsPerGroup items.
std::string writeConfiguration(int itemCount) {
    return writeSimConfiguration("bench_connect_" + std::to_string(itemCount) + ".osf", itemCount, kItemsPerGroup,
                                 1000, itemId);
}

// One side in this process: `reps` connects (memory from the first, before
// freed blocks are there for the next one to reuse); prints
// "result <ok> <median seconds> <bytes>".
int runSide(const std::string& side, int itemCount) {
    const SimControls* controls = simControls(nullptr);
    if (!controls) {
        std::printf("result 0 0 0\n");
        return 1;
    }
    const SimControls& sim = *controls;
    sim.recordEnable(0);  // the request record would grow with every item
    sim.reset();
    if (sim.addItemsBulk(L"Bench.", itemCount, VT_I4) != itemCount) {
        std::printf("result 0 0 0\n");
        return 1;
    }
    const int reps = itemCount >= 100000 ? 1 : 3;
    const int groupCount = (itemCount + kItemsPerGroup - 1) / kItemsPerGroup;
    double bytes = -1;
    bool ok = true;
    bench::Result timing;
    if (side == "direct") {
        static const GUID simClass = SIMSERVER_CLSID_DA30;
        std::vector<std::wstring> ids;
        for (int n = 0; n < itemCount; ++n) ids.push_back(L"Bench." + std::to_wstring(n));
        BareClient client;
        timing = bench::runWithSetup(
            reps, [&] { client.disconnect(); },
            [&] {
                const char* problem = "";
                const double before = privateBytes();
                ok = client.connect(simClass, ids, &problem, kItemsPerGroup, 1000) && ok;
                if (bytes < 0) bytes = privateBytes() - before;
            });
        client.disconnect();
    } else {
        const std::string path = writeConfiguration(itemCount);
        timing = bench::runWithSetup(
            reps, [&] { OPCdisconnect(); },
            [&] {
                const double before = privateBytes();
                ok = OPCconnect(path.c_str()) == 0 && ok;
                if (bytes < 0) bytes = privateBytes() - before;
                ok = sim.liveGroups() >= groupCount && ok;
            });
        OPCdisconnect();
        DeleteFileA(path.c_str());
    }
    std::printf("result %d %.9f %.0f\n", ok ? 1 : 0, timing.median, bytes);
    return ok ? 0 : 1;
}

struct SideResult {
    bool ok = false;
    double seconds = 0;
    double bytes = 0;
};

SideResult runFresh(const char* program, const char* side, int itemCount) {
    SideResult r;
    const ProcessResult run = runProgram(program, {"--side", side, std::to_string(itemCount)}, 600000);
    for (const std::string& line : linesOf(run.out)) {
        int ok = 0;
        if (std::sscanf(line.c_str(), "result %d %lf %lf", &ok, &r.seconds, &r.bytes) == 3) r.ok = ok == 1;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--side") return runSide(argv[2], std::atoi(argv[3]));
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    const char* slash = std::strrchr(self, '\\');
    const char* program = length && slash ? slash + 1 : "connect_bench.exe";
    std::printf("OPCconnect against the in-process simulation server (%d items per group), each side in a fresh "
                "process\n", kItemsPerGroup);
    std::printf("baseline: the same groups and items added with plain AddGroup/AddItems calls and Advise\n\n");
    for (int itemCount : {1000, 10000, 100000}) {
        const SideResult base = runFresh(program, "direct", itemCount);
        const SideResult mine = runFresh(program, "tagwire", itemCount);
        if (!base.ok || !mine.ok) {
            std::printf("%d items: connect failed (direct %s, OPCconnect %s)\n", itemCount, base.ok ? "ok" : "failed",
                        mine.ok ? "ok" : "failed");
            continue;
        }
        const double perItemUs = mine.seconds / itemCount * 1e6;
        const double basePerItemUs = base.seconds / itemCount * 1e6;
        std::printf("%6d items: OPCconnect %8.1f ms (%.2f us/item, %.0f private bytes/item); "
                    "baseline %8.1f ms (%.2f us/item, %.0f bytes/item); time ratio %.2f, memory ratio %.2f\n",
                    itemCount, mine.seconds * 1e3, perItemUs, mine.bytes / itemCount, base.seconds * 1e3,
                    basePerItemUs, base.bytes / itemCount, basePerItemUs > 0 ? perItemUs / basePerItemUs : 0.0,
                    base.bytes > 0 ? mine.bytes / base.bytes : 0.0);
    }
    return 0;
}
