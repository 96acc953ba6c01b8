// The simulation server loaded into the test process, its recorded requests,
// and a fixture that gives each test an empty toolkit tree whose items record
// every setter call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opc/opc_com_types.h"
#include "tests/support/deadline.h"
#include "tests/support/sim_server_loader.h"
#include "tests/toolkit/recording_item.h"
#include "toolkit/toolkit.h"
#include "tools/simserver/simserver_control.h"

// Every recorded request line of the simulation server, oldest first.
std::vector<std::string> records(const SimControls& sim);
// The recorded lines of one method.
std::vector<std::string> recordsOf(const SimControls& sim, const std::string& method);
// The recorded requests other than status requests, which the toolkit makes
// by itself on a connection that has been quiet for a while.
size_t requestCount(const SimControls& sim);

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

    SimControls* sim = nullptr;
    toolkit::OpcRoot* root = nullptr;
    RecordingCreator* creator = nullptr;
    long baselineObjects = 0;
};
