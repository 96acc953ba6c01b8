// monitor.exe run as a user runs it, with the example configuration, against
// the local simulation server (monitor_session.cpp keeps it running; the
// in-process one is registered by the simserver_registration fixture).
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/support/process_runner.h"
#include "tools/simserver/simserver_control.h"

namespace {

const char kMonitor[] = "monitor.exe";

// A private scratch folder per test program run.
std::string scratchDir() {
    static std::string dir;
    if (dir.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "monitor_test_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
    }
    return dir;
}

std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = scratchDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Change lines: "hh:mm:ss.mmm UTC  PATH = VALUE  QUALITY  read R  write W".
const std::regex kChangeLine(R"(^(\d\d:\d\d:\d\d\.\d\d\d) UTC  (\S+) = (.*)  (GOOD|BAD|UNCERTAIN)\S*( \(.*\))?  read (0x[0-9A-F]{8}).*  write (0x[0-9A-F]{8}).*$)");

struct Change {
    std::string time, path, value, quality, read, write;
};

std::vector<Change> changesOf(const std::string& out) {
    std::vector<Change> changes;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (std::regex_match(line, m, kChangeLine)) {
            changes.push_back({m[1], m[2], m[3], m[4], m[6], m[7]});
        }
    }
    return changes;
}

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout\n" + r.out +
           "--- stderr\n" + r.err;
}

// A configuration made with osftool from a description, as a user makes one.
std::string buildConfig(const std::string& name, const std::string& description) {
    std::string text = writeFile(name + ".txt", description);
    std::string osf = scratchDir() + name + ".osf";
    ProcessResult built = runProgram("osftool.exe", {"build", text, "-o", osf});
    EXPECT_EQ(built.exitCode, 0) << describe(built);
    return osf;
}

}  // namespace

TEST(Monitor, WatchPrintsChangingValuesQualitiesAndTimestamps) {
    ProcessResult r = runProgram(kMonitor, {"--changes", "25", "--seconds", "30"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_EQ(changes.size(), 25u) << describe(r);  // every printed line is a change line
    EXPECT_EQ(linesOf(r.out).size(), 25u) << describe(r);
    std::set<std::string> rampValues, rampTimes, paths;
    for (const Change& c : changes) {
        paths.insert(c.path);
        if (c.path == "TagwireSim/Live/Sim.Ramp") {
            rampValues.insert(c.value);
            rampTimes.insert(c.time);
            EXPECT_EQ(c.quality, "GOOD");
        }
        EXPECT_EQ(c.read, "0x00000000") << c.path;
        EXPECT_NE(c.path, "TagwireSim/Commands/Sim.WriteOnly") << "its group is never read";
    }
    EXPECT_GE(rampValues.size(), 2u) << "the ramp must be seen moving\n" << describe(r);
    EXPECT_GE(rampTimes.size(), 2u) << describe(r);
    EXPECT_TRUE(paths.count("TagwireSim/Static/Static.I4")) << describe(r);
    EXPECT_TRUE(paths.count("TagwireSim/Live/Sim.Text")) << describe(r);

    // --seconds ends the watch by itself; every readable configured item has shown its first value by then.
    ProcessResult timed = runProgram(kMonitor, {"--seconds", "3"});
    ASSERT_EQ(timed.exitCode, 0) << describe(timed);
    std::set<std::string> seen;
    for (const Change& c : changesOf(timed.out)) seen.insert(c.path);
    EXPECT_EQ(seen.size(), 12u) << describe(timed);
}

TEST(Monitor, ReadsOneItem) {
    ProcessResult r = runProgram(kMonitor, {"--read", "TagwireSim/Static/Static.I4"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_FALSE(changes.empty()) << describe(r);
    for (const Change& c : changes) EXPECT_EQ(c.path, "TagwireSim/Static/Static.I4");
    EXPECT_EQ(changes.back().value, "-123456");
    EXPECT_EQ(changes.back().quality, "GOOD");
}

TEST(Monitor, WritesAndReadsBack) {
    struct Case {
        const char* path;
        const char* value;
        const char* expected;
    };
    // A cyclically read group (synchronous writes) and a callback group (asynchronous).
    const Case cases[] = {
        {"TagwireSim/Static/Static.I4", "777", "777"},
        {"TagwireSim/Static/Static.BSTR", "written text", "written text"},
        {"TagwireSim/Static/Static.R8", "12.5", "12.5"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProgram(kMonitor, {"--write", c.path, c.value});
        ASSERT_EQ(r.exitCode, 0) << c.path << "\n" << describe(r);
        std::vector<Change> changes = changesOf(r.out);
        ASSERT_FALSE(changes.empty()) << describe(r);
        EXPECT_EQ(changes.back().path, c.path);
        EXPECT_EQ(changes.back().value, c.expected) << describe(r);
        EXPECT_EQ(changes.back().write, "0x00000000") << describe(r);
    }
    // Fixed items in a callback group: the write is asynchronous, and its
    // value must come back, not the value the item had before.
    std::string callbacks = buildConfig("callbacks", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                                                     "[group]\nname = \"Cb\"\nupdate rate = 100\nretrieval = callback\n"
                                                     "[item]\nid = \"Static.I4\"\n[item]\nid = \"Static.BSTR\"\n");
    for (const Case& c : {Case{"S/Cb/Static.I4", "4242", "4242"}, Case{"S/Cb/Static.BSTR", "async", "async"}}) {
        ProcessResult r = runProgram(kMonitor, {callbacks, "--write", c.path, c.value});
        ASSERT_EQ(r.exitCode, 0) << c.path << "\n" << describe(r);
        std::vector<Change> changes = changesOf(r.out);
        ASSERT_FALSE(changes.empty()) << describe(r);
        EXPECT_EQ(changes.back().value, c.expected) << describe(r);
    }

    // The counter keeps counting from the written value.
    ProcessResult r = runProgram(kMonitor, {"--write", "TagwireSim/Live/Sim.Counter", "50000"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_FALSE(changes.empty()) << describe(r);
    long counter = std::stol(changes.back().value);
    EXPECT_GE(counter, 50000) << describe(r);
    EXPECT_LT(counter, 50200) << describe(r);
}

TEST(Monitor, ReportsFailedReadsAndWritesWithTheirResult) {
    // The write-only item refuses reads, the read-only item writes.
    ProcessResult read = runProgram(kMonitor, {"--read", "TagwireSim/Commands/Sim.WriteOnly"});
    EXPECT_EQ(read.exitCode, 6) << describe(read);
    EXPECT_NE(read.err.find("TagwireSim/Commands/Sim.WriteOnly"), std::string::npos) << describe(read);

    ProcessResult write = runProgram(kMonitor, {"--write", "TagwireSim/Static/Sim.ReadOnly", "3"});
    EXPECT_EQ(write.exitCode, 6) << describe(write);
    EXPECT_NE(write.err.find("TagwireSim/Static/Sim.ReadOnly"), std::string::npos) << describe(write);

    // The write-only item takes a write and is not read back.
    ProcessResult writeOnly = runProgram(kMonitor, {"--write", "TagwireSim/Commands/Sim.WriteOnly", "5"});
    EXPECT_EQ(writeOnly.exitCode, 0) << describe(writeOnly);
    EXPECT_NE(writeOnly.out.find("written: TagwireSim/Commands/Sim.WriteOnly = 5"), std::string::npos)
        << describe(writeOnly);
}

// A write the server accepts with a success code other than S_OK (the value
// was clamped) is a write that was done, on every path: the monitor shows the
// code with the clamped value and does not call it refused.
TEST(Monitor, AClampedWriteIsShownWithItsCodeAndNotAsRefused) {
    const std::string config = buildConfig(
        "clamped", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                   "[group]\nname = \"Sync\"\nupdate rate = 100\nretrieval = cyclic\n[item]\nid = \"Sim.Clamped\"\n"
                   "[group]\nname = \"Cb\"\nupdate rate = 100\nretrieval = callback\n[item]\nid = \"Sim.Clamped\"\n");
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"single synchronous", "S/Sync/Sim.Clamped", {config, "--write", "S/Sync/Sim.Clamped", "150"}},
        {"single asynchronous", "S/Cb/Sim.Clamped", {config, "--write", "S/Cb/Sim.Clamped", "150"}},
        {"multiple synchronous", "S/Sync/Sim.Clamped",
         {config, "--write-multiple", writeFile("clamped_paths.txt", "S/Sync/Sim.Clamped\n"),
          writeFile("clamped_values.txt", "150\n")}},
        {"multiple asynchronous", "S/Cb/Sim.Clamped",
         {config, "--write-multiple", writeFile("clamped_cb_paths.txt", "S/Cb/Sim.Clamped\n"),
          writeFile("clamped_cb_values.txt", "150\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = runProgram(kMonitor, c.args);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err.find("refused"), std::string::npos) << describe(r);
        Change last;
        for (const Change& change : changesOf(r.out)) {
            if (change.path == c.path) last = change;
        }
        EXPECT_EQ(last.value, "100") << describe(r);
        EXPECT_EQ(last.write, "0x0004000E") << describe(r);
        EXPECT_NE(r.out.find("write 0x0004000E OPC_S_CLAMP (a value written was accepted but clamped)"),
                  std::string::npos)
            << describe(r);
    }
}

TEST(Monitor, ReadsAndWritesMultipleItemsFromFiles) {
    std::string paths = writeFile("paths.txt",
                                  "TagwireSim/Static/Static.I4\r\nTagwireSim/Static/Static.BSTR\r\n"
                                  "TagwireSim/Live/Sim.Counter\r\n");
    std::string values = writeFile("values.txt", "-9\r\nfrom a file\r\n300000\r\n");
    ProcessResult r = runProgram(kMonitor, {"--write-multiple", paths, values});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::map<std::string, std::string> last;
    for (const Change& c : changesOf(r.out)) last[c.path] = c.value;
    EXPECT_EQ(last["TagwireSim/Static/Static.I4"], "-9") << describe(r);
    EXPECT_EQ(last["TagwireSim/Static/Static.BSTR"], "from a file") << describe(r);
    ASSERT_FALSE(last["TagwireSim/Live/Sim.Counter"].empty()) << describe(r);
    EXPECT_GE(std::stol(last["TagwireSim/Live/Sim.Counter"]), 300000) << describe(r);

    std::string readPaths = writeFile("read.txt", "TagwireSim/Static/Static.BOOL\nTagwireSim/Static/Sim.ReadOnly\n");
    ProcessResult rr = runProgram(kMonitor, {"--read-multiple", readPaths});
    ASSERT_EQ(rr.exitCode, 0) << describe(rr);
    last.clear();
    for (const Change& c : changesOf(rr.out)) last[c.path] = c.value;
    EXPECT_EQ(last["TagwireSim/Static/Static.BOOL"], "1") << describe(rr);
    EXPECT_EQ(last["TagwireSim/Static/Sim.ReadOnly"], "1.5") << describe(rr);

    std::string shortValues = writeFile("short.txt", "1\n");
    ProcessResult mismatch = runProgram(kMonitor, {"--write-multiple", paths, shortValues});
    EXPECT_EQ(mismatch.exitCode, 1) << describe(mismatch);
}

TEST(Monitor, ListsConfiguredItemsWithTypeAndAccess) {
    ProcessResult r = runProgram(kMonitor, {"--list-items"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<std::string> lines = linesOf(r.out);
    EXPECT_EQ(lines.size(), 13u) << describe(r);
    const std::set<std::string> expected = {
        "TagwireSim/Live/Sim.Ramp  R8  read",
        "TagwireSim/Live/Sim.Counter  I4  read/write",
        "TagwireSim/Live/Sim.Toggle  BOOL  read/write",
        "TagwireSim/Live/Sim.Text  BSTR  read",
        "TagwireSim/Live/Sim.Array.R8  ARRAY|R8  read",
        "TagwireSim/Static/Static.I4  I4  read/write",
        "TagwireSim/Commands/Sim.WriteOnly  I4  write",
    };
    std::set<std::string> got(lines.begin(), lines.end());
    for (const std::string& line : expected) EXPECT_TRUE(got.count(line)) << line << "\n" << describe(r);

    ProcessResult described = runProgram(kMonitor, {"--list-items", "--descriptions"});
    ASSERT_EQ(described.exitCode, 0) << describe(described);
    std::vector<std::string> dlines = linesOf(described.out);
    ASSERT_EQ(dlines.size(), 13u) << describe(described);
    for (const std::string& line : dlines) {
        EXPECT_EQ(line.back(), '"') << "every simulated item has a description: " << line;
    }
}

TEST(Monitor, UsesTheDelimiterItIsGiven) {
    ProcessResult r = runProgram(kMonitor, {"--delimiter", "|", "--read", "TagwireSim|Static|Static.I4"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_FALSE(changes.empty()) << describe(r);
    EXPECT_EQ(changes.back().path, "TagwireSim|Static|Static.I4");

    ProcessResult lib = runProgram(kMonitor, {"--delimiter", "0xBA", "--list-items"});
    ASSERT_EQ(lib.exitCode, 0) << describe(lib);
    EXPECT_NE(lib.out.find("TagwireSim\xBAStatic\xBAStatic.I4"), std::string::npos) << describe(lib);
}

TEST(Monitor, MissingConfigurationFileIsReported) {
    ProcessResult r = runProgram(kMonitor, {scratchDir() + "no-such-file.osf", "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find("configuration file not found: " + scratchDir() + "no-such-file.osf"), std::string::npos)
        << describe(r);
    EXPECT_NE(r.err.find("OPC-Konfigurationsdatei nicht gefunden"), std::string::npos) << describe(r);
    EXPECT_TRUE(r.out.empty()) << describe(r);
}

TEST(Monitor, FaultyConfigurationFileIsReported) {
    std::string bad = writeFile("faulty.osf", std::string("\x01\x02\x03\x04\x00\x00\x00\x00", 8));
    ProcessResult r = runProgram(kMonitor, {bad, "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find("configuration file is faulty: " + bad), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("OPC-Konfigurationsdatei fehlerhaft"), std::string::npos) << describe(r);
}

TEST(Monitor, UnknownItemPathIsReported) {
    ProcessResult r = runProgram(kMonitor, {"--read", "TagwireSim/Static/No.Such.Item"});
    EXPECT_EQ(r.exitCode, 5) << describe(r);
    EXPECT_NE(r.err.find("no configured item has the path TagwireSim/Static/No.Such.Item"), std::string::npos)
        << describe(r);
    ProcessResult w = runProgram(kMonitor, {"--write", "Elsewhere/Static/Static.I4", "1"});
    EXPECT_EQ(w.exitCode, 5) << describe(w);
}

TEST(Monitor, UnreachableServerIsReported) {
    // A configuration made with osftool, as a user makes one, naming a class
    // that is not registered.
    std::string osf = buildConfig("unreachable",
                                  "[server]\nname = \"Nowhere\"\nclass id = {6B1C33A2-8F0D-4C55-9E61-0A3C2B7D4E19}\n"
                                  "[group]\nname = \"G\"\n[item]\nid = \"Some.Item\"\n");

    ProcessResult watch = runProgram(kMonitor, {osf, "--seconds", "1"});
    EXPECT_EQ(watch.exitCode, 4) << describe(watch);
    EXPECT_NE(watch.err.find("server \"Nowhere\" is not reachable"), std::string::npos) << describe(watch);
    ProcessResult read = runProgram(kMonitor, {osf, "--read", "Nowhere/G/Some.Item"});
    EXPECT_EQ(read.exitCode, 4) << describe(read);
}

TEST(Monitor, ListsRegisteredLocalServers) {
    // A local (out-of-process) server registration as an installer writes it.
    const char* progId = "MonitorTest.LocalServer.1";
    const char* clsid = "{3F2A9C41-7D1E-4B8A-9C0D-5E6F7A8B9C0D}";
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, progId, &key), ERROR_SUCCESS);
    RegSetValueA(key, nullptr, REG_SZ, "Monitor test local server", 0);
    RegSetValueA(key, "OPC", REG_SZ, "", 0);
    RegSetValueA(key, "CLSID", REG_SZ, clsid, 0);
    RegCloseKey(key);
    std::string classKey = std::string("Software\\Classes\\CLSID\\") + clsid;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, classKey.c_str(), &key), ERROR_SUCCESS);
    RegSetValueA(key, "LocalServer32", REG_SZ, "C:\\monitor-test\\server.exe", 0);
    RegCloseKey(key);

    ProcessResult r = runProgram(kMonitor, {"--list-servers"});

    RegDeleteTreeA(HKEY_CLASSES_ROOT, progId);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, classKey.c_str());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.out.find("Monitor test local server\n    C:\\monitor-test\\server.exe\n"), std::string::npos)
        << describe(r);
    // The local simulation server is listed with its executable; the
    // in-process one is registered too, but is not a local server.
    char folder[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, folder, MAX_PATH);
    std::string exe(folder);
    exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "simserver.exe";
    EXPECT_NE(r.out.find(SIMSERVER_EXE_DESCRIPTION_DA30 "\n    " + exe + "\n"), std::string::npos) << describe(r);
    EXPECT_EQ(r.out.find("Tagwire Simulation Server DA 3.0\n"), std::string::npos) << describe(r);
}

TEST(Monitor, CommandLineErrorsAndHelp) {
    ProcessResult bad = runProgram(kMonitor, {"--seconds", "soon"});
    EXPECT_EQ(bad.exitCode, 1) << describe(bad);
    EXPECT_NE(bad.err.find("--seconds"), std::string::npos) << describe(bad);
    ProcessResult help = runProgram(kMonitor, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_NE(help.out.find("exit codes:"), std::string::npos);
    EXPECT_NE(help.out.find("5  an item path names no configured item"), std::string::npos);
}
