/*
 * Builds and removes the toolkit tree a test works on, and reads back the requests the simulation
 * server recorded. SetUp resets the server and notes how many toolkit objects exist; the add
 * functions then hang servers, groups and items under the root, and TearDown removes them and
 * compares the count again. Records are lines of tab-separated fields, which the filtering
 * functions take apart through recordField. A process-wide flag picks the in-process or the EXE
 * classes when a server is added.
 */
#include "tests/toolkit/sim_fixture.h"

#include "tests/support/sim_exe_link.h"

using namespace toolkit;

const CLSID kSimDa30 = SIMSERVER_CLSID_DA30;
const CLSID kSimDa20 = SIMSERVER_CLSID_DA20;
const CLSID kSimDa10 = SIMSERVER_CLSID_DA10;

namespace {

// A plain bool without a lock: main sets it before the tests run, and it must not change while
// they do.
bool g_simOverExe = false;

// The in-process class a test names, as the run reaches it.
CLSID classOfThisRun(const CLSID& classId) {
    static const CLSID exeDa30 = SIMSERVER_EXE_CLSID_DA30, exeDa20 = SIMSERVER_EXE_CLSID_DA20,
                       exeDa10 = SIMSERVER_EXE_CLSID_DA10;
    if (!g_simOverExe) return classId;
    if (IsEqualCLSID(classId, kSimDa30)) return exeDa30;
    if (IsEqualCLSID(classId, kSimDa20)) return exeDa20;
    if (IsEqualCLSID(classId, kSimDa10)) return exeDa10;
    // A class outside the three is used as given.
    return classId;
}

}  // namespace

bool simOverExe() { return g_simOverExe; }
void setSimOverExe(bool on) { g_simOverExe = on; }

std::vector<std::string> records(const SimControls& sim) {
    std::vector<std::string> lines;
    // Taken once, so requests recorded during the loop are not in the result.
    const int count = sim.recordCount();
    std::vector<char> buffer(65536);
    for (int i = 0; i < count; ++i) {
        if (sim.recordGet(i, buffer.data(), static_cast<int>(buffer.size())) >= 0) lines.emplace_back(buffer.data());
    }
    return lines;
}

// Compares the whole "call" field: "IOPCSyncIO::Read" does not find "IOPCSyncIO2::ReadMaxAge".
std::vector<std::string> recordsOf(const SimControls& sim, const std::string& method) {
    std::vector<std::string> lines;
    for (const std::string& line : records(sim)) {
        if (recordField(line, "call") == method) lines.push_back(line);
    }
    return lines;
}

size_t requestCount(const SimControls& sim) {
    size_t count = 0;
    for (const std::string& line : records(sim)) {
        if (recordField(line, "call") != "IOPCServer::GetStatus") ++count;
    }
    return count;
}

// Walks from tab to tab and compares the key only at the start of a field, so the same text inside
// a value is not found. In "call=A\titems=x|y" the key "items" fails at 0, matches at 7 and gives
// the 3 characters from 13, "x|y".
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
    sim = simControls(&problem);
    ASSERT_NE(sim, nullptr) << problem;
    sim->reset();
    sim->recordClear();
    root = getRoot();
    creator = new RecordingCreator();
    root->setCreator(creator);
    // Read after the root and the creator exist, so these two do not count as left behind.
    baselineObjects = toolkitCounters().objects;
}

void ToolkitTest::TearDown() {
    // SetUp leaves root null when its assertion fails, and TearDown still runs.
    if (!root) return;
    tearDownTree();
    root->setCreator(nullptr);
    if (creator) creator->release();
    creator = nullptr;
    root->release();
    root = nullptr;
}

// Disconnects first, then empties the tree. The counts are compared last, since a group still held
// by a callback would show up in them.
void ToolkitTest::tearDownTree() {
    root->disconnectAll();
    root->removeAllItems(true);
    root->removeAllChildren();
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

// The root's reference keeps the server alive once the local one is released, so the returned
// pointer is good only until the server is removed from the root.
OpcServer* ToolkitTest::addServer(const CLSID& classId, const char* name) {
    ObjectCreator* made = root->getCreator();
    OpcServer* server = made->createServer(root);
    made->release();
    server->setServerName(name);
    server->setClassId(classOfThisRun(classId));
    // Has to match the class chosen above, as the EXE classes run in a process of their own.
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
    // Valid only while the root's creator is the RecordingCreator from SetUp, which makes each
    // item a RecordingItem.
    return static_cast<RecordingItem*>(item);
}
