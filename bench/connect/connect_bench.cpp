// OPCconnect of configurations with 1,000, 10,000 and 100,000 items against
// the in-process simulation server: time and private bytes per item. The
// baseline, measured in the same run, is the server's own floor: the same
// groups and items added with plain IOPCServer::AddGroup and
// IOPCItemMgt::AddItems calls, with nothing of the library or the toolkit in
// between. Under Wine the figures include Wine's COM and heap; compare the
// ratios rather than the absolute times.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "sim_configuration.h"
#include "binary_format.h"
#include "config_model.h"
#include "tagwire/tagwire.h"
#include "tests/support/sim_server_loader.h"
#include "tools/simserver/simserver_control.h"
#include "toolkit/opc_com.h"

namespace {

constexpr int kItemsPerGroup = 1000;

struct Simulation {
    decltype(&sim_reset) reset = nullptr;
    decltype(&sim_add_items_bulk) addItemsBulk = nullptr;
    decltype(&sim_record_enable) recordEnable = nullptr;
    decltype(&sim_live_groups) liveGroups = nullptr;

    bool load() {
        HMODULE module = loadSimServer(nullptr);
        if (!module) return false;
        return bindSimExport(module, "sim_reset", reset, nullptr) &&
               bindSimExport(module, "sim_add_items_bulk", addItemsBulk, nullptr) &&
               bindSimExport(module, "sim_record_enable", recordEnable, nullptr) &&
               bindSimExport(module, "sim_live_groups", liveGroups, nullptr);
    }
};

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

// The floor: the same groups and items added straight to the server.
class DirectClient {
public:
    bool connect(int itemCount) {
        static const GUID simClass = SIMSERVER_CLSID_DA30;
        if (FAILED(CoCreateInstance(simClass, nullptr, CLSCTX_INPROC_SERVER, IID_IOPCServer,
                                    reinterpret_cast<void**>(&server_))))
            return false;
        std::vector<std::wstring> ids;
        for (int first = 0; first < itemCount; first += kItemsPerGroup) {
            OPCHANDLE groupHandle = 0;
            DWORD revised = 0;
            IOPCItemMgt* items = nullptr;
            std::wstring name = L"G" + std::to_wstring(first / kItemsPerGroup);
            if (FAILED(server_->AddGroup(name.c_str(), TRUE, 1000, first, nullptr, nullptr, 2048, &groupHandle,
                                         &revised, IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(&items))))
                return false;
            groups_.push_back(items);
            const int count = itemCount - first < kItemsPerGroup ? itemCount - first : kItemsPerGroup;
            ids.clear();
            for (int n = first; n < first + count; ++n) ids.push_back(L"Bench." + std::to_wstring(n));
            std::vector<OPCITEMDEF> defs(count);
            for (int i = 0; i < count; ++i) {
                defs[i] = OPCITEMDEF{};
                defs[i].szAccessPath = const_cast<LPWSTR>(L"");
                defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
                defs[i].bActive = TRUE;
                defs[i].hClient = static_cast<OPCHANDLE>(first + i);
            }
            OPCITEMRESULT* results = nullptr;
            HRESULT* errors = nullptr;
            HRESULT hr = items->AddItems(count, defs.data(), &results, &errors);
            if (results) {
                for (int i = 0; i < count; ++i) CoTaskMemFree(results[i].pBlob);
                CoTaskMemFree(results);
            }
            CoTaskMemFree(errors);
            if (hr != S_OK) return false;
        }
        return true;
    }
    void disconnect() {
        for (IOPCItemMgt* g : groups_) g->Release();
        groups_.clear();
        if (server_) server_->Release();
        server_ = nullptr;
    }

private:
    IOPCServer* server_ = nullptr;
    std::vector<IOPCItemMgt*> groups_;
};

}  // namespace

int main() {
    Simulation sim;
    if (!sim.load()) {
        std::printf("connect_bench: simserver.dll not found or not registrable beside the program\n");
        return 1;
    }
    sim.recordEnable(0);  // the request record would grow with every item
    std::printf("OPCconnect against the in-process simulation server (%d items per group)\n", kItemsPerGroup);
    std::printf("baseline: the same groups and items added with plain AddGroup/AddItems calls\n\n");
    for (int itemCount : {1000, 10000, 100000}) {
        sim.reset();
        if (sim.addItemsBulk(L"Bench.", itemCount, VT_I4) != itemCount) {
            std::printf("%d items: the simulation refused the items\n", itemCount);
            return 1;
        }
        const std::string path = writeConfiguration(itemCount);
        const int reps = itemCount >= 100000 ? 1 : 3;
        const int groupCount = (itemCount + kItemsPerGroup - 1) / kItemsPerGroup;

        // Memory is taken from the first repetition, before freed blocks are
        // there for the next one to reuse.
        double directBytes = -1;
        bool directOk = true;
        DirectClient direct;
        bench::Result base = bench::runWithSetup(
            reps, [&] { direct.disconnect(); },
            [&] {
                const double before = privateBytes();
                directOk = direct.connect(itemCount) && directOk;
                if (directBytes < 0) directBytes = privateBytes() - before;
            });
        direct.disconnect();

        double connectBytes = -1;
        int result = 0, liveGroups = 0;
        bench::Result mine = bench::runWithSetup(
            reps, [&] { OPCdisconnect(); },
            [&] {
                const double before = privateBytes();
                result = OPCconnect(path.c_str());
                if (connectBytes < 0) connectBytes = privateBytes() - before;
                liveGroups = sim.liveGroups();
            });
        OPCdisconnect();
        DeleteFileA(path.c_str());

        if (!directOk || result != 0 || liveGroups < groupCount) {
            std::printf("%d items: connect failed (direct %s, OPCconnect %d, %d of %d groups at the server)\n",
                        itemCount, directOk ? "ok" : "failed", result, liveGroups, groupCount);
            continue;
        }
        const double perItemUs = mine.median / itemCount * 1e6;
        const double basePerItemUs = base.median / itemCount * 1e6;
        std::printf("%6d items: OPCconnect %8.1f ms (%.2f us/item, %.0f private bytes/item); "
                    "baseline %8.1f ms (%.2f us/item, %.0f bytes/item); time ratio %.2f\n",
                    itemCount, mine.median * 1e3, perItemUs, connectBytes / itemCount, base.median * 1e3,
                    basePerItemUs, directBytes / itemCount, basePerItemUs > 0 ? perItemUs / basePerItemUs : 0.0);
    }
    return 0;
}
