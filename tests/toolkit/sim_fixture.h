// The simulation server loaded into the test process, its control functions,
// and a fixture that gives each test an empty toolkit tree whose items record
// every setter call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/toolkit/recording_item.h"
#include "toolkit/opc_com_types.h"
#include "toolkit/toolkit.h"
#include "tools/simserver/simserver_control.h"

struct SimServer {
    decltype(&sim_reset) reset = nullptr;
    decltype(&sim_add_item) addItem = nullptr;
    decltype(&sim_add_items_bulk) addItemsBulk = nullptr;
    decltype(&sim_set_value) setValue = nullptr;
    decltype(&sim_set_vqt) setVqt = nullptr;
    decltype(&sim_get_item) getItem = nullptr;
    decltype(&sim_bump_prefix) bumpPrefix = nullptr;
    decltype(&sim_fail_item_reads) failItemReads = nullptr;
    decltype(&sim_fail_item_writes) failItemWrites = nullptr;
    decltype(&sim_fail_call) failCall = nullptr;
    decltype(&sim_hold_call) holdCall = nullptr;
    decltype(&sim_wait_held_call) waitHeldCall = nullptr;
    decltype(&sim_release_call) releaseCall = nullptr;
    decltype(&sim_shutdown) shutdown = nullptr;
    decltype(&sim_run_simulation) runSimulation = nullptr;
    decltype(&sim_force_cycle) forceCycle = nullptr;
    decltype(&sim_set_async_delay) setAsyncDelay = nullptr;
    decltype(&sim_marshal_callbacks) marshalCallbacks = nullptr;
    decltype(&sim_record_clear) recordClear = nullptr;
    decltype(&sim_record_count) recordCount = nullptr;
    decltype(&sim_record_get) recordGet = nullptr;
    decltype(&sim_record_count_of) recordCountOf = nullptr;
    decltype(&sim_last_logon_user) lastLogonUser = nullptr;
    decltype(&sim_last_call_thread) lastCallThread = nullptr;
    decltype(&sim_live_servers) liveServers = nullptr;
    decltype(&sim_live_groups) liveGroups = nullptr;
    decltype(&sim_outstanding_refs) outstandingRefs = nullptr;
    decltype(&sim_advised_sinks) advisedSinks = nullptr;

    // Loads and registers simserver.dll (once); null with a reason when it
    // cannot.
    static SimServer* load(std::string* problem);
    // Every recorded request line, oldest first.
    std::vector<std::string> records() const;
    // The recorded lines of one method.
    std::vector<std::string> recordsOf(const std::string& method) const;
    // The recorded requests other than status requests, which the toolkit
    // makes by itself on a connection that has been quiet for a while.
    size_t requestCount() const;
};

// Whether this run reaches the simulation as the local server simserver.exe
// (toolkit_test --sim-exe) instead of loading simserver.dll: the control
// functions then go to the server's process and kSimDa30, kSimDa20 and
// kSimDa10 stand for the EXE's classes.
bool simOverExe();
void setSimOverExe(bool on);

extern const CLSID kSimDa30;
extern const CLSID kSimDa20;
extern const CLSID kSimDa10;

// The value of one tab-separated key=value field of a record line ("" if absent).
std::string recordField(const std::string& line, const std::string& key);

constexpr DWORD kDeadlineMs = kTestDeadlineMs;

// Waits (polling, at most timeoutMs) until the condition holds.
template <class Condition>
bool waitFor(Condition condition, DWORD timeoutMs = kDeadlineMs) {
    return waitUntil(condition, timeoutMs);
}

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A server of the simulation in the root; +0 (the root holds it).
    toolkit::OpcServer* addServer(const CLSID& classId, const char* name = "sim");
    // A group of the server (retrieval mode, update rate); +0.
    toolkit::OpcGroup* addGroup(toolkit::OpcServer* server, BYTE retrievalMode, DWORD updateRate = 3600000,
                                const char* name = nullptr);
    // An item of the group; +0.
    RecordingItem* addItem(toolkit::OpcGroup* group, const char* itemId, VARTYPE requested = VT_EMPTY);
    // Ends with the whole tree removed and checks nothing was left behind.
    void tearDownTree();

    SimServer* sim = nullptr;
    toolkit::OpcRoot* root = nullptr;
    RecordingCreator* creator = nullptr;
    long baselineObjects = 0;
};
