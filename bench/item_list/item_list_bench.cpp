// The item list of 20,000 items with descriptions, on the simulation server
// in this process (simserver.dll) and in a process of its own
// (simserver.exe), for a DA 3.0 and a DA 2.0 server. One repetition is what a
// host does: OPCgetItemlistSize, then OPCgenerateItemlist into a buffer of
// that size. Two baselines, each measured in the same run, alternating with
// the measured side:
//   - the same list without descriptions (the library's tree alone, no
//     server call): the goal is the list with descriptions within 2x of it;
//   - a bare client that asks the same server for the same descriptions
//     directly over COM: IOPCBrowse::GetProperties of property 101 in
//     chunks (DA 3.0; every chunk size tagwire could use is shown), or
//     IOPCItemProperties::GetItemProperties item by item (DA 2.0).
// Across processes also the whole monitor run (connect, list, disconnect) of
// "monitor --list-items" with and without --descriptions.
// Min/median/max in seconds; ratios from the medians. Under Wine the
// cross-process figures are Wine's RPC; read the ratios.
//   item_list_bench [repetitions]   (default 5)
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "opc/opc_com.h"
#include "sim_configuration.h"
#include "tagwire/tagwire.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_server_loader.h"
#include "tools/simserver/simserver_control.h"

namespace {

// Sets the length of the listing, the number of items made in each simulation server and the value
// each count is checked against. With kItemsPerGroup it gives 20,000 / 1,000 = 20 groups, G0 to
// G19.
constexpr int kItems = 20000;
constexpr int kItemsPerGroup = 1000;
constexpr DWORD kNoUpdates = 3600000;
// Must stay the same text as in itemId() below: the servers make their items from this prefix,
// while the configuration and the bare client take their names from itemId().
const wchar_t kPrefix[] = L"Il.";

std::string itemId(int n) { return "Il." + std::to_string(n); }

// GetTempPathA ends the folder with a backslash, so the name is appended without a separator.
std::string configurationPath(const char* name) {
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + name;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one time, since front()
// and back() are undefined on an empty vector. Five times give t[2] as the median; four give the
// mean of t[1] and t[2].
Spread spreadOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    Spread s;
    s.min = t.front();
    s.max = t.back();
    const size_t n = t.size();
    s.median = (n % 2) ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    return s;
}

struct Listing {
    int size = 0;
    int count = 0;
    size_t described = 0;  // items whose fourth line is not empty
};

// What a host does: the size, a buffer of that size, the list.
Listing listItems(int withDescription) {
    Listing l;
    l.size = OPCgetItemlistSize(withDescription);
    // At least one byte, filled with zero, so that data() points at a terminated text even when
    // the size comes back as 0 or negative.
    std::vector<char> buffer(static_cast<size_t>(l.size > 0 ? l.size : 1));
    l.count = OPCgenerateItemlist(buffer.data(), withDescription);
    const std::string text(buffer.data());
    size_t line = 0;
    for (size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1, ++line) {
        if (line % 4 == 3 && lf > at) ++l.described;
    }
    return l;
}

// Set by any step that goes wrong and not cleared again. It holds back the runs across processes
// and decides the exit code.
bool failed = false;

void printSpread(const char* what, const std::vector<double>& times, const char* tail = "") {
    const Spread s = spreadOf(times);
    std::printf("  %-34s %8.3f %8.3f %8.3f%s\n", what, s.min, s.median, s.max, tail);
}

// Runs the two pieces of work in alternating repetitions.
void alternate(int reps, std::vector<double>& first, std::vector<double>& second, const std::function<void()>& a,
               const std::function<void()>& b) {
    // Interleaved as a, b, a, b, so a slow drift of the machine falls on both sides alike. Times
    // are appended, so what the vectors already hold is kept.
    for (int i = 0; i < reps; ++i) {
        double start = bench::now();
        a();
        first.push_back(bench::now() - start);
        start = bench::now();
        b();
        second.push_back(bench::now() - start);
    }
}

// The least a client does for the descriptions of the items: its own
// connection to the server, property 101 asked directly.
class BareDescriptions {
public:
    // True when the server offers at least one of the two interfaces. After a false return the
    // destructor still releases whatever was obtained. Call it once per object, as it overwrites
    // the pointers and appends to the IDs.
    bool connect(const GUID& classId, DWORD context) {
        // The one requested interface carries its own result in hr, so both that and the call's
        // result are checked before the pointer is used.
        MULTI_QI qi = {&IID_IOPCServer, nullptr, S_OK};
        if (FAILED(CoCreateInstanceEx(classId, nullptr, context, nullptr, 1, &qi)) || FAILED(qi.hr)) return false;
        server_ = static_cast<IOPCServer*>(qi.pItf);
        // The results of the two queries are not looked at: a refused interface leaves its pointer
        // null, and that null is what hasBrowse() and the return value test.
        server_->QueryInterface(IID_IOPCBrowse, reinterpret_cast<void**>(&browse_));
        server_->QueryInterface(IID_IOPCItemProperties, reinterpret_cast<void**>(&properties_));
        // The wide IDs are made here, outside the timed work, so the bare client's figures hold no
        // text conversion. Copying char by char is enough because the IDs are plain ASCII.
        for (int n = 0; n < kItems; ++n) {
            const std::string id = itemId(n);
            ids_.push_back(std::wstring(id.begin(), id.end()));
        }
        return browse_ || properties_;
    }
    ~BareDescriptions() {
        if (browse_) browse_->Release();
        if (properties_) properties_->Release();
        if (server_) server_->Release();
    }
    bool hasBrowse() const { return browse_ != nullptr; }

    // IOPCBrowse::GetProperties in chunks of `chunk` items; the descriptions read.
    size_t browse(size_t chunk) {
        size_t read = 0;
        DWORD id = 101;
        for (size_t first = 0; first < ids_.size(); first += chunk) {
            // The last chunk may be shorter. With 20,000 IDs, chunks of 250 make 80 calls, chunks
            // of 2,500 make 8, and a chunk of 20,000 makes one.
            const DWORD count = static_cast<DWORD>(std::min(chunk, ids_.size() - first));
            std::vector<LPWSTR> ids;
            // Only pointers into ids_ are passed, so ids_ must not change during the call. The
            // cast is there because the interface takes non-const strings.
            for (DWORD i = 0; i < count; ++i) ids.push_back(const_cast<LPWSTR>(ids_[first + i].c_str()));
            OPCITEMPROPERTIES* answer = nullptr;
            // A chunk that fails adds nothing to the count, so the total falls short of kItems and
            // measure() reports it.
            if (FAILED(browse_->GetProperties(count, ids.data(), TRUE, 1, &id, &answer)) || !answer) continue;
            // The server allocates the answer and the client has to free it, from the inside out:
            // each property's strings and value, then the item's property array, then the outer
            // array. Freeing an outer block first would lose the pointers within it.
            for (DWORD i = 0; i < count; ++i) {
                for (DWORD p = 0; p < answer[i].dwNumProperties; ++p) {
                    OPCITEMPROPERTY& property = answer[i].pItemProperties[p];
                    if (property.dwPropertyID == id && SUCCEEDED(property.hrErrorID)) ++read;
                    CoTaskMemFree(property.szItemID);
                    CoTaskMemFree(property.szDescription);
                    VariantClear(&property.vValue);
                }
                CoTaskMemFree(answer[i].pItemProperties);
            }
            CoTaskMemFree(answer);
        }
        return read;
    }
    // IOPCItemProperties::GetItemProperties, item by item.
    size_t itemByItem() {
        size_t read = 0;
        DWORD id = 101;
        // One call for each ID, so 20,000 calls a repetition; across processes each is a round
        // trip.
        for (const std::wstring& itemId : ids_) {
            VARIANT* values = nullptr;
            HRESULT* errors = nullptr;
            if (SUCCEEDED(properties_->GetItemProperties(const_cast<LPWSTR>(itemId.c_str()), 1, &id, &values,
                                                          &errors)) &&
                values && errors) {
                if (SUCCEEDED(errors[0])) ++read;
                VariantClear(&values[0]);
            }
            // Reached after a failed call too; CoTaskMemFree ignores null. The value is cleared
            // before its array goes, since it may own a string.
            CoTaskMemFree(values);
            CoTaskMemFree(errors);
        }
        return read;
    }

private:
    IOPCServer* server_ = nullptr;
    IOPCBrowse* browse_ = nullptr;
    IOPCItemProperties* properties_ = nullptr;
    std::vector<std::wstring> ids_;
};

// Connects tagwire and the bare client to the same server, times them in turns, disconnects
// tagwire, then checks the counts and prints. Needs reps of at least 1, because spreadOf() cannot
// take an empty series.
void measure(const char* name, const GUID& classId, DWORD context, int reps) {
    const std::string file = writeSimConfiguration(configurationPath("item_list_bench.osf"), kItems, kItemsPerGroup,
                                                   kNoUpdates, itemId, SimTarget{classId, context, 3});
    if (file.empty() || OPCconnect(file.c_str()) != 0) {
        std::printf("%s: tagwire cannot connect\n", name);
        failed = true;
        return;
    }
    BareDescriptions bare;
    if (!bare.connect(classId, context)) {
        std::printf("%s: the bare client cannot connect\n", name);
        failed = true;
        OPCdisconnect();
        return;
    }
    // plain and described are timed against each other. listed holds the runs of the described
    // list that alternate with the bare client, and direct stays empty when the server has
    // IOPCBrowse.
    std::vector<double> plain, described, direct, listed;
    Listing withPlain, withDescriptions;
    size_t bareRead = 0;
    alternate(
        reps, plain, described, [&] { withPlain = listItems(0); }, [&] { withDescriptions = listItems(1); });
    std::vector<std::pair<size_t, std::vector<double>>> chunks;
    if (bare.hasBrowse()) {
        for (size_t chunk : {250u, 1000u, 2500u, 5000u, 20000u}) {
            std::vector<double> times, again;
            alternate(
                reps, times, again, [&] { bareRead = bare.browse(chunk); },
                [&] { withDescriptions = listItems(1); });
            chunks.emplace_back(chunk, times);
            // The list's times from all five chunk sizes are pooled, so 5 repetitions give 25
            // samples here. Each chunk's ratio is then taken from this one pooled median.
            listed.insert(listed.end(), again.begin(), again.end());
        }
    } else {
        alternate(
            reps, direct, listed, [&] { bareRead = bare.itemByItem(); }, [&] { withDescriptions = listItems(1); });
    }
    OPCdisconnect();
    // These counts are overwritten by each repetition, so the check sees the last one; for chunks
    // that is the 20,000 size. A mismatch still prints the figures, and main() declares them
    // invalid at the end.
    if (withPlain.count != kItems || withDescriptions.count != kItems || withDescriptions.described != kItems ||
        bareRead != kItems) {
        std::printf("%s: %d items listed, %d with descriptions of which %zu described, %zu read by the bare client "
                    "(expected %d)\n",
                    name, withPlain.count, withDescriptions.count, withDescriptions.described, bareRead, kItems);
        failed = true;
    }
    char tail[96];
    std::printf("%s, %d items, seconds min/median/max:\n", name, kItems);
    std::snprintf(tail, sizeof tail, "   (%d bytes)", withPlain.size);
    printSpread("list without descriptions", plain, tail);
    std::snprintf(tail, sizeof tail, "   (%d bytes), ratio %.2f to the list without", withDescriptions.size,
                  spreadOf(described).median / spreadOf(plain).median);
    printSpread("list with descriptions", described, tail);
    // Ratios divide tagwire's median by the bare client's, so above 1 tagwire is slower: 0.30 s
    // against 0.20 s prints 1.50.
    const double listedMedian = spreadOf(listed).median;
    printSpread("the same, beside the bare client", listed);
    for (const auto& chunk : chunks) {
        char what[64];
        std::snprintf(what, sizeof what, "bare GetProperties, %zu a call", chunk.first);
        std::snprintf(tail, sizeof tail, "   tagwire's list: ratio %.2f", listedMedian / spreadOf(chunk.second).median);
        printSpread(what, chunk.second, tail);
    }
    if (!direct.empty()) {
        std::snprintf(tail, sizeof tail, "   tagwire's list: ratio %.2f", listedMedian / spreadOf(direct).median);
        printSpread("bare GetItemProperties item by item", direct, tail);
    }
    std::fflush(stdout);
}

// The whole monitor run a user starts, with and without descriptions.
void measureMonitor(const GUID& classId, int reps) {
    // The configuration goes to monitor.exe by its path, so each timed run includes starting that
    // process, and the server is named as a local server rather than a DLL.
    const std::string file = writeSimConfiguration(configurationPath("item_list_monitor.osf"), kItems,
                                                   kItemsPerGroup, kNoUpdates, itemId,
                                                   SimTarget{classId, CLSCTX_LOCAL_SERVER, 3});
    std::vector<double> plain, described;
    int plainExit = 0, describedExit = 0;
    size_t plainLines = 0, describedLines = 0;
    alternate(
        reps, plain, described,
        [&] {
            const ProcessResult r = runProgram("monitor.exe", {file, "--list-items"}, 600000);
            plainExit = r.exitCode;
            plainLines = linesOf(r.out).size();
        },
        [&] {
            const ProcessResult r = runProgram("monitor.exe", {file, "--list-items", "--descriptions"}, 600000);
            describedExit = r.exitCode;
            describedLines = linesOf(r.out).size();
        });
    // One output line per item is expected with and without descriptions, so both runs must give
    // exactly kItems lines. Values are those of the last repetition.
    if (plainExit != 0 || describedExit != 0 || plainLines != kItems || describedLines != kItems) {
        std::printf("monitor: exit codes %d and %d, %zu and %zu lines (expected %d)\n", plainExit, describedExit,
                    plainLines, describedLines, kItems);
        failed = true;
    }
    std::printf("monitor run across processes, DA 3.0, %d items, seconds min/median/max:\n", kItems);
    printSpread("monitor --list-items", plain);
    char tail[64];
    std::snprintf(tail, sizeof tail, "   ratio %.2f", spreadOf(described).median / spreadOf(plain).median);
    printSpread("monitor --list-items --descriptions", described, tail);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi turns text that is not a number into 0, and max lifts that to 1, so each series has a
    // sample for spreadOf().
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string problem;
    // In process: simserver.dll loaded and registered here.
    HMODULE dll = loadSimServer(&problem);
    // decltype takes the pointer types from the header's declarations without linking to the
    // functions; the addresses come from the loaded DLL.
    decltype(&sim_add_items_bulk) addItemsBulk = nullptr;
    decltype(&sim_record_enable) recordEnable = nullptr;
    decltype(&sim_run_simulation) runSimulation = nullptr;
    if (!dll || !bindSimExport(dll, "sim_add_items_bulk", addItemsBulk, &problem) ||
        !bindSimExport(dll, "sim_record_enable", recordEnable, &problem) ||
        !bindSimExport(dll, "sim_run_simulation", runSimulation, &problem)) {
        std::printf("simserver.dll: %s\n", problem.c_str());
        return 1;
    }
    runSimulation(0);
    recordEnable(0);
    if (addItemsBulk(kPrefix, kItems, VT_I4) != kItems) {
        std::printf("simserver.dll: the items cannot be made\n");
        return 1;
    }
    OPCsetNSdelimiter('/');
    measure("in process, DA 3.0", SIMSERVER_CLSID_DA30, CLSCTX_INPROC_SERVER, reps);
    measure("in process, DA 2.0", SIMSERVER_CLSID_DA20, CLSCTX_INPROC_SERVER, reps);

    // Across processes: simserver.exe.
    if (!simlink::connect(&problem)) {
        std::printf("simserver.exe cannot be started: %s\n", problem.c_str());
        return 1;
    }
    simlink::sim_run_simulation(0);
    simlink::sim_record_enable(0);
    // The items are made a second time because simserver.exe is a process of its own and does not
    // share those made in the DLL.
    if (simlink::sim_add_items_bulk(kPrefix, kItems, VT_I4) != kItems) {
        std::printf("simserver.exe: the items cannot be made\n");
        // Unlike the earlier failures this does not return, so the link to simserver.exe is still
        // closed below.
        failed = true;
    }
    if (!failed) measure("across processes, DA 3.0", SIMSERVER_EXE_CLSID_DA30, CLSCTX_LOCAL_SERVER, reps);
    if (!failed) measure("across processes, DA 2.0", SIMSERVER_EXE_CLSID_DA20, CLSCTX_LOCAL_SERVER, reps);
    if (!failed) measureMonitor(SIMSERVER_EXE_CLSID_DA30, reps);
    if (failed) std::printf("a step failed; the figures above are not valid\n");
    if (!simlink::disconnect(&problem)) std::printf("simserver.exe: %s\n", problem.c_str());
    CoUninitialize();
    return failed ? 1 : 0;
}
