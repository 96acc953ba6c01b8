// Data changes per second reaching the items' caches through the toolkit,
// against a bare IOPCDataCallback sink on an identical group of the same
// in-process simulation server, measured in the same run; where the
// toolkit's time goes per item; and the memory a configured item costs.
//
// Under Wine the figures include Wine's costs (a kernel wait is a wineserver
// round trip); the ratios compare like with like.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bare_sink.h"
#include "bench_harness.h"
#include "tests/support/private_bytes.h"
#include "tests/support/sim_server_loader.h"
#include "toolkit/toolkit.h"
#include "tools/simserver/simserver_control.h"

using namespace toolkit;

namespace {

// The simulation server's controls; the benchmark cannot run without them.
const SimControls& loadSim() {
    std::string problem;
    const SimControls* sim = simControls(&problem);
    if (!sim) {
        std::printf("%s\n", problem.c_str());
        std::exit(1);
    }
    return *sim;
}

const CLSID kDa30 = SIMSERVER_CLSID_DA30;

bench::Result summarise(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    bench::Result r;
    r.reps = static_cast<int>(seconds.size());
    r.min = seconds.front();
    const size_t n = seconds.size();
    r.median = (n % 2) ? seconds[n / 2] : 0.5 * (seconds[n / 2 - 1] + seconds[n / 2]);
    return r;
}

// One data-change cycle of every active group, timed: the server changes all
// values first (not timed), then delivers them.
std::vector<double> timeCycles(const SimControls& sim, int reps) {
    std::vector<double> seconds;
    for (int i = 0; i < reps; ++i) {
        sim.bumpPrefix(L"B.");
        const double start = bench::now();
        sim.forceCycle();
        seconds.push_back(bench::now() - start);
    }
    return seconds;
}

template <class Condition>
bool waitFor(Condition condition, DWORD timeoutMs = 60000) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

std::string itemId(int i) { return "B." + std::to_string(i); }

void measureMemory(const SimControls& sim) {
    const int count = 100000;
    sim.reset();
    sim.addItemsBulk(L"B.", count, VT_I4);
    OpcRoot* root = getRoot();
    ObjectCreator* creator = root->getCreator();
    OpcServer* server = creator ? creator->createServer(root) : nullptr;
    if (creator) creator->release();
    if (!server) {
        std::printf("memory: no creator\n");
        root->release();
        return;
    }
    server->setServerName("bench");
    server->setClassId(kDa30);
    server->setClassContext(CLSCTX_INPROC_SERVER);
    root->addServer(server);
    OpcGroup* group = server->addGroup("memory", 3600000, nullptr, nullptr, nullptr);
    group->setRetrievalMode(1);
    std::vector<std::string> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i) ids.push_back(itemId(i));
    const SIZE_T before = committedPrivateBytes();
    for (int i = 0; i < count; ++i) group->addItem(ids[i].c_str(), VT_EMPTY, "")->release();
    const SIZE_T configured = committedPrivateBytes();
    const double startTime = bench::now();
    root->startAll(true, -1);
    const double connectSeconds = bench::now() - startTime;
    const SIZE_T connected = committedPrivateBytes();
    std::printf("memory per configured item (100000 items, tree only): %.0f bytes\n",
                static_cast<double>(configured - before) / count);
    std::printf("memory per item once connected (toolkit and in-process server together): %.0f bytes\n",
                static_cast<double>(connected - before) / count);
    std::printf("connect and add 100000 items (one AddItems call): %.2f s\n", connectSeconds);
    root->disconnectAll();
    root->removeAllItems(true);
    root->removeAllChildren();
    group->release();
    server->release();
    root->release();
}

// Where a data change's time goes in the toolkit, per item, outside COM: the
// lookup by client handle, the setters with and without the value copy, and
// the bare copy the baseline makes.
void profileDataPath(const std::vector<OpcItem*>& items, double wholeCycleRatio) {
    const size_t n = items.size();
    std::vector<VARIANT> values(n);
    std::vector<WORD> qualities(n, 0xC0);
    std::vector<FILETIME> stamps(n);
    std::vector<OPCHANDLE> handles(n);
    FILETIME now;
    CoFileTimeNow(&now);
    for (size_t i = 0; i < n; ++i) {
        VariantInit(&values[i]);
        values[i].vt = VT_I4;
        values[i].lVal = static_cast<LONG>(i * 7 + 1);
        stamps[i] = now;
        handles[i] = static_cast<OPCHANDLE>((i * 7919) % n);  // not in order, as a server may send them
    }
    std::vector<BareEntry> flat(n);
    for (BareEntry& e : flat) VariantInit(&e.value);
    const int reps = n >= 100000 ? 5 : 21;
    bench::Result lookup = bench::run(reps, [&] {
        for (size_t i = 0; i < n; ++i) bench::keep(items[handles[i]]);
    });
    bench::Result withoutValue = bench::run(reps, [&] {
        for (size_t i = 0; i < n; ++i) items[handles[i]]->updateCache(S_OK, nullptr, qualities[i], &stamps[i]);
    });
    bench::Result full = bench::run(reps, [&] {
        for (size_t i = 0; i < n; ++i) {
            items[handles[i]]->updateCache(S_OK, &values[i], qualities[i], &stamps[i]);
        }
    });
    bench::Result bare = bench::run(reps, [&] {
        for (size_t i = 0; i < n; ++i) {
            BareEntry& e = flat[handles[i]];
            VariantCopy(&e.value, &values[i]);
            e.quality = qualities[i];
            e.timestamp = stamps[i];
        }
    });
    auto ns = [n](const bench::Result& r) { return r.median * 1e9 / static_cast<double>(n); };
    std::printf("  per item: lookup %.1f ns, setters without value %.1f ns, setters with value copy %.1f ns; "
                "bare copy %.1f ns\n",
                ns(lookup), ns(withoutValue), ns(full), ns(bare));
    // What the toolkit itself adds per item (the lookup and its setters with
    // the value copy) against the bare sink's copy, beside the whole cycle,
    // in which the server's own work is the same on both sides.
    std::printf("  the toolkit's own work per item %.1f ns against the bare copy %.1f ns: ratio %.2f "
                "(whole cycle ratio %.2f)\n",
                ns(lookup) + ns(full), ns(bare), ns(bare) > 0 ? (ns(lookup) + ns(full)) / ns(bare) : 0.0,
                wholeCycleRatio);
    for (BareEntry& e : flat) VariantClear(&e.value);
}

void measureThroughput(const SimControls& sim, int count) {
    sim.reset();
    sim.runSimulation(0);
    sim.addItemsBulk(L"B.", count, VT_I4);
    OpcRoot* root = getRoot();
    ObjectCreator* creator = root->getCreator();
    OpcServer* server = creator->createServer(root);
    creator->release();
    server->setServerName("bench");
    server->setClassId(kDa30);
    server->setClassContext(CLSCTX_INPROC_SERVER);
    root->addServer(server);
    OpcGroup* group = server->addGroup("toolkit", 3600000, nullptr, nullptr, nullptr);
    group->setRetrievalMode(1);
    std::vector<OpcItem*> items;
    std::vector<std::wstring> wideIds;
    for (int i = 0; i < count; ++i) {
        const std::string id = itemId(i);
        items.push_back(group->addItem(id.c_str(), VT_EMPTY, ""));
        wideIds.push_back(std::wstring(id.begin(), id.end()));
    }
    root->startAll(true, -1);
    if (!waitFor([&] { return items.back()->getQuality() != 0; })) std::printf("  no first data change\n");

    BareClient bare;
    const char* problem = "";
    if (!bare.connect(kDa30, wideIds, &problem)) {
        std::printf("  bare client failed at %s\n", problem);
        return;
    }
    waitFor([&] { return bare.delivered() >= count; });

    const int reps = count >= 100000 ? 7 : (count >= 10000 ? 21 : 51);
    // The toolkit alone.
    bare.setActive(false);
    timeCycles(sim, 2);  // warm up
    std::vector<double> toolkitTimes = timeCycles(sim, reps);
    // Check that the values arrived.
    VARIANT last;
    VariantInit(&last);
    items[count / 2]->getValue(&last);
    const LONG seenByToolkit = last.lVal;
    VariantClear(&last);
    // The bare sink alone.
    root->connectAll(true, -1);
    bare.setActive(true);
    timeCycles(sim, 2);
    std::vector<double> bareTimes = timeCycles(sim, reps);
    const LONG seenByBare = bare.entries()[count / 2].value.lVal;

    char name[96];
    std::snprintf(name, sizeof name, "data changes into item caches, %d items per cycle", count);
    const bench::Result toolkitCycle = summarise(toolkitTimes), bareCycle = summarise(bareTimes);
    bench::report(name, count, toolkitCycle, bareCycle);
    std::printf("  check: value seen by toolkit %ld, by bare sink %ld (bare ran %d cycles later)\n",
                static_cast<long>(seenByToolkit), static_cast<long>(seenByBare), reps + 2);
    profileDataPath(items, bareCycle.median > 0 ? toolkitCycle.median / bareCycle.median : 0.0);

    bare.disconnect();
    root->disconnectAll();
    root->removeAllItems(true);
    root->removeAllChildren();
    for (OpcItem* item : items) item->release();
    group->release();
    server->release();
    root->release();
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    startToolkit();
    const SimControls& sim = loadSim();
    sim.recordEnable(0);  // the request record is not part of either path
    OpcRoot* root = getRoot();
    ObjectCreator* creator = new ObjectCreator();
    root->setCreator(creator);
    creator->release();
    std::printf("toolkit data path against a bare sink, in-process simulation server (DA 3.0)\n");
    // Memory first, while the heap holds nothing freed that items could reuse.
    measureMemory(sim);
    for (int count : {1000, 10000, 100000}) measureThroughput(sim, count);
    ToolkitCounters left = toolkitCounters();
    std::printf("left after teardown: %ld objects (root and creator), %ld worker threads\n", left.objects,
                left.workerThreads);
    root->terminateRoot();
    root->release();
    stopToolkit();
    CoUninitialize();
    return 0;
}
