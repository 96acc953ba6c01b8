#include "tests/toolkit/sim_fixture.h"

#include "tests/support/sim_exe_link.h"

using namespace toolkit;

const CLSID kSimDa30 = SIMSERVER_CLSID_DA30;
const CLSID kSimDa20 = SIMSERVER_CLSID_DA20;
const CLSID kSimDa10 = SIMSERVER_CLSID_DA10;

namespace {

bool g_simOverExe = false;

// The in-process class a test names, as the run reaches it.
CLSID classOfThisRun(const CLSID& classId) {
    static const CLSID exeDa30 = SIMSERVER_EXE_CLSID_DA30, exeDa20 = SIMSERVER_EXE_CLSID_DA20,
                       exeDa10 = SIMSERVER_EXE_CLSID_DA10;
    if (!g_simOverExe) return classId;
    if (IsEqualCLSID(classId, kSimDa30)) return exeDa30;
    if (IsEqualCLSID(classId, kSimDa20)) return exeDa20;
    if (IsEqualCLSID(classId, kSimDa10)) return exeDa10;
    return classId;
}

// The control functions of simserver.exe, bound like the DLL's exports.
void bindExeControls(SimServer& s) {
    s.reset = simlink::sim_reset;
    s.addItem = simlink::sim_add_item;
    s.addItemsBulk = simlink::sim_add_items_bulk;
    s.setValue = simlink::sim_set_value;
    s.setVqt = simlink::sim_set_vqt;
    s.getItem = simlink::sim_get_item;
    s.bumpPrefix = simlink::sim_bump_prefix;
    s.failItemReads = simlink::sim_fail_item_reads;
    s.failItemWrites = simlink::sim_fail_item_writes;
    s.failCall = simlink::sim_fail_call;
    s.holdCall = simlink::sim_hold_call;
    s.waitHeldCall = simlink::sim_wait_held_call;
    s.releaseCall = simlink::sim_release_call;
    s.shutdown = simlink::sim_shutdown;
    s.runSimulation = simlink::sim_run_simulation;
    s.forceCycle = simlink::sim_force_cycle;
    s.setAsyncDelay = simlink::sim_set_async_delay;
    s.marshalCallbacks = simlink::sim_marshal_callbacks;
    s.recordClear = simlink::sim_record_clear;
    s.recordCount = simlink::sim_record_count;
    s.recordGet = simlink::sim_record_get;
    s.recordCountOf = simlink::sim_record_count_of;
    s.lastLogonUser = simlink::sim_last_logon_user;
    s.lastCallThread = simlink::sim_last_call_thread;
    s.liveServers = simlink::sim_live_servers;
    s.liveGroups = simlink::sim_live_groups;
    s.outstandingRefs = simlink::sim_outstanding_refs;
    s.advisedSinks = simlink::sim_advised_sinks;
}

template <class F>
bool bind(HMODULE module, const char* name, F& target, std::string* problem) {
    target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!target && problem) *problem += std::string("missing export ") + name + "; ";
    return target != nullptr;
}

}  // namespace

SimServer* SimServer::load(std::string* problem) {
    static SimServer server;
    static bool loaded = false;
    static std::string failure;
    if (loaded) {
        if (!failure.empty() && problem) *problem = failure;
        return failure.empty() ? &server : nullptr;
    }
    loaded = true;
    if (g_simOverExe) {
        if (simlink::connect(&failure)) bindExeControls(server);
        if (!failure.empty() && problem) *problem = failure;
        return failure.empty() ? &server : nullptr;
    }
    HMODULE module = LoadLibraryA("simserver.dll");
    if (!module) {
        failure = "simserver.dll cannot be loaded";
    } else {
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        if (!reg || FAILED(reg())) failure = "simserver.dll does not register; ";
        bool ok = true;
        ok &= bind(module, "sim_reset", server.reset, &failure);
        ok &= bind(module, "sim_add_item", server.addItem, &failure);
        ok &= bind(module, "sim_add_items_bulk", server.addItemsBulk, &failure);
        ok &= bind(module, "sim_set_value", server.setValue, &failure);
        ok &= bind(module, "sim_set_vqt", server.setVqt, &failure);
        ok &= bind(module, "sim_get_item", server.getItem, &failure);
        ok &= bind(module, "sim_bump_prefix", server.bumpPrefix, &failure);
        ok &= bind(module, "sim_fail_item_reads", server.failItemReads, &failure);
        ok &= bind(module, "sim_fail_item_writes", server.failItemWrites, &failure);
        ok &= bind(module, "sim_fail_call", server.failCall, &failure);
        ok &= bind(module, "sim_hold_call", server.holdCall, &failure);
        ok &= bind(module, "sim_wait_held_call", server.waitHeldCall, &failure);
        ok &= bind(module, "sim_release_call", server.releaseCall, &failure);
        ok &= bind(module, "sim_shutdown", server.shutdown, &failure);
        ok &= bind(module, "sim_run_simulation", server.runSimulation, &failure);
        ok &= bind(module, "sim_force_cycle", server.forceCycle, &failure);
        ok &= bind(module, "sim_set_async_delay", server.setAsyncDelay, &failure);
        ok &= bind(module, "sim_marshal_callbacks", server.marshalCallbacks, &failure);
        ok &= bind(module, "sim_record_clear", server.recordClear, &failure);
        ok &= bind(module, "sim_record_count", server.recordCount, &failure);
        ok &= bind(module, "sim_record_get", server.recordGet, &failure);
        ok &= bind(module, "sim_record_count_of", server.recordCountOf, &failure);
        ok &= bind(module, "sim_last_logon_user", server.lastLogonUser, &failure);
        ok &= bind(module, "sim_last_call_thread", server.lastCallThread, &failure);
        ok &= bind(module, "sim_live_servers", server.liveServers, &failure);
        ok &= bind(module, "sim_live_groups", server.liveGroups, &failure);
        ok &= bind(module, "sim_outstanding_refs", server.outstandingRefs, &failure);
        ok &= bind(module, "sim_advised_sinks", server.advisedSinks, &failure);
        (void)ok;
    }
    if (!failure.empty() && problem) *problem = failure;
    return failure.empty() ? &server : nullptr;
}

bool simOverExe() { return g_simOverExe; }
void setSimOverExe(bool on) { g_simOverExe = on; }

std::vector<std::string> SimServer::records() const {
    std::vector<std::string> lines;
    const int count = recordCount();
    std::vector<char> buffer(65536);
    for (int i = 0; i < count; ++i) {
        if (recordGet(i, buffer.data(), static_cast<int>(buffer.size())) >= 0) lines.emplace_back(buffer.data());
    }
    return lines;
}

std::vector<std::string> SimServer::recordsOf(const std::string& method) const {
    std::vector<std::string> lines;
    for (const std::string& line : records()) {
        if (recordField(line, "call") == method) lines.push_back(line);
    }
    return lines;
}

size_t SimServer::requestCount() const {
    size_t count = 0;
    for (const std::string& line : records()) {
        if (recordField(line, "call") != "IOPCServer::GetStatus") ++count;
    }
    return count;
}

std::string recordField(const std::string& line, const std::string& key) {
    const std::string prefix = key + "=";
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find('\t', start);
        if (end == std::string::npos) end = line.size();
        if (line.compare(start, prefix.size(), prefix) == 0) {
            return line.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return std::string();
}

void ToolkitTest::SetUp() {
    std::string problem;
    sim = SimServer::load(&problem);
    ASSERT_NE(sim, nullptr) << problem;
    sim->reset();
    sim->recordClear();
    root = getRoot();
    creator = new RecordingCreator();
    root->setCreator(creator);
    baselineObjects = toolkitCounters().objects;
}

void ToolkitTest::TearDown() {
    if (!root) return;
    tearDownTree();
    root->setCreator(nullptr);
    if (creator) creator->release();
    creator = nullptr;
    root->release();
    root = nullptr;
}

void ToolkitTest::tearDownTree() {
    root->disconnectAll(-1);
    root->removeAllItems(true);
    root->removeAllChildren(true);
    // A completion the server's thread was delivering for a removed group
    // holds that group until it returns; a cycle on that thread comes after it.
    sim->forceCycle();
    // Nothing of the tree, no worker, no COM reference, no group, no sink left.
    EXPECT_EQ(toolkitCounters().objects, baselineObjects);
    EXPECT_EQ(toolkitCounters().workerThreads, 0);
    EXPECT_EQ(sim->outstandingRefs(), 0);
    EXPECT_EQ(sim->liveGroups(), 0);
    EXPECT_EQ(sim->advisedSinks(), 0);
    EXPECT_EQ(sim->liveServers(), 0);
}

OpcServer* ToolkitTest::addServer(const CLSID& classId, const char* name) {
    ObjectCreator* made = root->getCreator();
    OpcServer* server = made->createServer(root);
    made->release();
    server->setServerName(name);
    server->setClassId(classOfThisRun(classId));
    server->setClassContext(g_simOverExe ? CLSCTX_LOCAL_SERVER : CLSCTX_INPROC_SERVER);
    root->addServer(server);
    server->release();
    return server;
}

OpcGroup* ToolkitTest::addGroup(OpcServer* server, BYTE retrievalMode, DWORD updateRate, const char* name) {
    OpcGroup* group = server->addGroup(name, updateRate, nullptr, nullptr, nullptr);
    group->setRetrievalMode(retrievalMode);
    group->release();
    return group;
}

RecordingItem* ToolkitTest::addItem(OpcGroup* group, const char* itemId, VARTYPE requested) {
    OpcItem* item = group->addItem(itemId, requested, "");
    item->release();
    return static_cast<RecordingItem*>(item);
}
