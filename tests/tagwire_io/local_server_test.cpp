// The local simulation server simserver.exe seen through tagwire.dll: the
// server list names each of its classes after `simserver.exe /RegServer`,
// and (with --sim-exe) two host processes see one simulation: a write by
// another process (monitor.exe) reaches this one's change queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_exe_session.h"
#include "tests/tagwire_io/sim_bench.h"

namespace {

std::string thisFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

struct ListText {
    int size = 0;
    int count = 0;
    std::string text;
};

ListText serverList() {
    ListText list;
    list.size = tw().getServerlistSize();
    std::vector<char> buffer(static_cast<std::size_t>(list.size > 0 ? list.size : 1), '\x7F');
    list.count = tw().generateServerlist(buffer.data());
    list.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return list;
}

bool classRegistered() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, SIMSERVER_EXE_PROGID_DA30, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

const auto* const kExeSession = simlink::endServerAfterLastTest();

}  // namespace

// Each class of the EXE is one entry: its description, the EXE's path.
TEST(LocalServerList, ListsEveryClassOfTheRegisteredLocalServer) {
    std::string problem;
    ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
    const bool registeredBefore = classRegistered();
    ASSERT_EQ(runProgram("simserver.exe", {"/UnregServer"}).exitCode, 0);
    const ListText before = serverList();
    ASSERT_EQ(runProgram("simserver.exe", {"/RegServer"}).exitCode, 0);
    const ListText with = serverList();
    if (!registeredBefore) runProgram("simserver.exe", {"/UnregServer"});

    const std::string executable = thisFolder() + "simserver.exe";
    int added = 0;
    for (const char* description :
         {SIMSERVER_EXE_DESCRIPTION_DA30, SIMSERVER_EXE_DESCRIPTION_DA20, SIMSERVER_EXE_DESCRIPTION_DA10}) {
        const std::string entry = std::string(description) + "\n" + executable + "\n";
        EXPECT_NE(with.text.find(entry), std::string::npos) << entry << "in:\n" << with.text;
        EXPECT_EQ(before.text.find(description), std::string::npos) << "listed while unregistered";
        added += static_cast<int>(entry.size());
    }
    EXPECT_EQ(with.count, before.count + 3);
    EXPECT_EQ(with.size, before.size + added);
    EXPECT_EQ(static_cast<int>(with.text.size()) + 1, with.size);
}

// Another host process writes through its own tagwire.dll to the shared
// simulation; the change reaches this process's queue through its callbacks.
TEST(SharedSimulation, AWriteByAnotherProcessReachesThisProcesssQueue) {
    if (!simlink::requested()) GTEST_SKIP() << "one simulation for two processes needs the local server (--sim-exe)";
    std::string problem;
    ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
    SimControls* sim = simControls(&problem);
    ASSERT_NE(sim, nullptr) << problem;
    sim->reset();
    sim->runSimulation(0);
    const std::string config = buildConfiguration(
        "shared_simulation",
        serverRecord("S", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G", kCallbacks, 10) + itemRecord("Static.I4"),
        &problem);
    ASSERT_FALSE(config.empty()) << problem;
    ASSERT_EQ(tw().connect(config.c_str()), 0);
    settleQueue(*sim);

    const std::string path = std::string("S") + TAGWIRE_DEFAULT_DELIMITER + "G" + TAGWIRE_DEFAULT_DELIMITER + "Static.I4";
    // (The default delimiter is not ASCII: the other process is given '/'.)
    const ProcessResult writer = runProgram("monitor.exe", {config, "--delimiter", "/", "--write", "S/G/Static.I4", "4711"});
    EXPECT_EQ(writer.exitCode, 0) << writer.out << writer.err;
    QueueEntry entry;
    EXPECT_TRUE(waitForValue(path, "4711", static_cast<int>(kTestDeadlineMs), &entry))
        << "the other process's write did not reach this queue";
    EXPECT_EQ(entry.readError, 0);
    EXPECT_EQ(simValueText(*sim, "Static.I4"), "4711");
    tw().disconnect();
}
