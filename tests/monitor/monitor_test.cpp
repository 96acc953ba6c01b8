// monitor.exe run as a user runs it, with the example configuration, against
// the local simulation server (monitor_session.cpp keeps it running; the
// in-process one is registered by the simserver_registration fixture).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "tests/support/process_runner.h"
#include "tools/simserver/simserver_control.h"

namespace {

const char kMonitor[] = "monitor.exe";

// A private scratch folder per test program run.
std::string scratchDir() {
    // The folder is made at the first call and its path, with the final backslash, is kept for the
    // rest of the run. The process ID keeps runs at the same time apart.
    static std::string dir;
    if (dir.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir = std::string(temp) + "monitor_test_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
    }
    return dir;
}

// Binary mode writes line ends exactly as the test gives them, which matters where CR LF and LF
// files are both tried. The temporary stream is closed before the path is returned, so a program
// started next can open the file. A name used twice overwrites the earlier file.
std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = scratchDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Change lines: "hh:mm:ss.mmm UTC  PATH = VALUE  QUALITY  read R  write W".
const std::regex kChangeLine(R"(^(\d\d:\d\d:\d\d\.\d\d\d) UTC  (\S+) = (.*)  (GOOD|BAD|UNCERTAIN)\S*( \(.*\))?  read (0x[0-9A-F]{8}).*  write (0x[0-9A-F]{8}).*$)");

// The fields stay text, as printed: values are compared by their spelling and result codes as "0x"
// with eight digits.
struct Change {
    std::string time, path, value, quality, read, write;
};

// Only lines that match the pattern as a whole are taken, others are passed over silently; a test
// that allows no other output has to count the lines itself. Group 5 is the optional detail after
// the quality, such as " (not connected)", and is left out, which is why the read and write codes
// are groups 6 and 7.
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
    // A failed build is noted with EXPECT because ASSERT cannot be used in a function that returns
    // a value. The path comes back even then, and the test that uses it goes on.
    std::string text = writeFile(name + ".txt", description);
    std::string osf = scratchDir() + name + ".osf";
    ProcessResult built = runProgram("osftool.exe", {"build", text, "-o", osf});
    EXPECT_EQ(built.exitCode, 0) << describe(built);
    return osf;
}

}  // namespace

// Both limits are given, and the count is the one that must end the watch: exactly 25 changes are
// expected, with 30 seconds as the bound if too few arrive.
TEST(Monitor, WatchPrintsChangingValuesQualitiesAndTimestamps) {
    ProcessResult r = runProgram(kMonitor, {"--changes", "25", "--seconds", "30"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_EQ(changes.size(), 25u) << describe(r);  // every printed line is a change line
    // Together with the check above this shows that standard output holds nothing but change
    // lines, since changesOf would drop any other line.
    EXPECT_EQ(linesOf(r.out).size(), 25u) << describe(r);
    // Sets keep distinct entries only, so two or more values and times of the ramp prove that it
    // moved. A value printed repeatedly would count once.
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
    // The example configuration lists 13 items (see ListsConfiguredItemsWithTypeAndAccess). The
    // write-only one is never read, which leaves 12 to be seen.
    EXPECT_EQ(seen.size(), 12u) << describe(timed);
}

// The expected value is the one the simulation starts with. It holds whatever other tests wrote,
// because the listener in monitor_session.cpp resets the server before each test.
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
    // The last change line decides: lines printed before it may still show the item as it was
    // before the write. It must carry the new value and a write result of S_OK.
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
    // An array item takes the text its value reads as.
    std::string arrays = buildConfig("arrays", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                                               "[group]\nname = \"Sync\"\nupdate rate = 100\nretrieval = cyclic\n"
                                               "[item]\nid = \"Static.Array.I4\"\n");
    {
        // The text gives the bounds first and then the elements: 0 to 2 means three of them, 4, 5
        // and 6. The same form goes in and comes out, so a value that was read can be written
        // back.
        ProcessResult r = runProgram(kMonitor, {arrays, "--write", "S/Sync/Static.Array.I4", "[0,2] (4, 5, 6)"});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        std::vector<Change> changes = changesOf(r.out);
        ASSERT_FALSE(changes.empty()) << describe(r);
        EXPECT_EQ(changes.back().value, "[0,2] (4, 5, 6)") << describe(r);
    }
    // The same check through the callback group. Exit code 0 also says that the value read back
    // was accepted as the written one: a leftover old value would count as differing and end with
    // 8.
    for (const Case& c : {Case{"S/Cb/Static.I4", "4242", "4242"}, Case{"S/Cb/Static.BSTR", "async", "async"}}) {
        ProcessResult r = runProgram(kMonitor, {callbacks, "--write", c.path, c.value});
        ASSERT_EQ(r.exitCode, 0) << c.path << "\n" << describe(r);
        std::vector<Change> changes = changesOf(r.out);
        ASSERT_FALSE(changes.empty()) << describe(r);
        EXPECT_EQ(changes.back().value, c.expected) << describe(r);
    }
}

// A value read back that is not the one written is an error (exit code 8),
// unless it is the same number written differently. A number written with the
// other locale's decimal separator is not stored as another number: tagwire
// refuses it (the separator does not stand where the system groups thousands).
TEST(Monitor, AValueReadBackThatDiffersFromTheWrittenOneIsAnError) {
    // The test follows the machine's locale instead of presuming one. The returned length includes
    // the terminating null, so more than 1 means that there is at least one character.
    char decimal[8] = {};
    ASSERT_GT(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal), 1);
    // The opposite separator is the one the system does not take as decimal: with a decimal point,
    // the refused value below is "12,5".
    const std::string other = std::string(decimal) == "," ? "." : ",";
    struct Case {
        const char* path;
        std::string value;
        int exitCode;
        const char* readBack;  // exit code 8: the value read back
        const char* said;      // exit code 6: in stderr
    };
    // Three outcomes are kept apart. A BOOL stores 2 as true and gives back 1, which is another
    // number: exit code 8. "12.50" comes back shorter but is the same number: exit code 0. In the
    // last row a single digit follows the other separator, so it cannot group thousands and the
    // value is refused: exit code 6.
    const Case cases[] = {
        {"TagwireSim/Static/Static.BOOL", "2", 8, "1", nullptr},  // stored as true, read back as 1
        {"TagwireSim/Static/Static.R8", "12" + std::string(decimal) + "50", 0, nullptr, nullptr},
        {"TagwireSim/Static/Static.R8", "12" + other + "5", 6, nullptr,
         "the write to TagwireSim/Static/Static.R8 was refused: 0x80020005 DISP_E_TYPEMISMATCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ProcessResult r = runProgram(kMonitor, {"--write", c.path, c.value});
        EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
        // A refused write stored nothing, so there is no value to compare and the row ends with
        // its message.
        if (c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << describe(r);
            continue;
        }
        std::vector<Change> changes = changesOf(r.out);
        ASSERT_FALSE(changes.empty()) << describe(r);
        // Holds for exit code 8 too: the write itself succeeded, and only the comparison
        // afterwards found a difference.
        EXPECT_EQ(changes.back().write, "0x00000000") << describe(r);
        // A row without an expected read-back must not mention a difference at all, even though
        // "12.50" and its read-back are spelled differently.
        if (c.readBack) {
            EXPECT_EQ(changes.back().value, c.readBack) << describe(r);
            EXPECT_NE(r.err.find(std::string("the value read back from ") + c.path + " (" + c.readBack +
                                 ") differs from the value written (" + c.value + ")"),
                      std::string::npos)
                << describe(r);
        } else {
            EXPECT_EQ(r.err.find("differs"), std::string::npos) << describe(r);
        }
    }
}

// A request that tagwire refuses is reported with the result the item got,
// by its name, not with a guess at the cause.
TEST(Monitor, ReportsFailedReadsAndWritesWithTheirResult) {
    // The mistyped Sim.Rampp stands beside items that the server knows, so the server still counts
    // as reached and the refusal concerns this item alone. Where it is the only item, the run ends
    // with exit code 4 instead (see SaysWhyAServerOrAnItemWasNotAdded). The array item is in both
    // groups to cover synchronous and asynchronous writes.
    const std::string config = buildConfig(
        "refusals", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                    "[group]\nname = \"Sync\"\nupdate rate = 100\nretrieval = cyclic\n"
                    "[item]\nid = \"Static.Array.I4\"\n[item]\nid = \"Static.I4\"\n[item]\nid = \"Sim.Rampp\"\n"
                    "[group]\nname = \"Cb\"\nupdate rate = 100\nretrieval = callback\n"
                    "[item]\nid = \"Static.Array.I4\"\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* said;  // in stderr
    };
    // The files for the multiple requests are written while this table is built, before the first
    // run. Two rows share one command line because a refused array write must give both the result
    // code and the explanation. In the multiple read one of the two items is readable, and the
    // exit code is still that of a failed request.
    const Case cases[] = {
        // The write-only item refuses reads, the read-only item writes.
        {"read of a write-only item", {"--read", "TagwireSim/Commands/Sim.WriteOnly"},
         "the read of TagwireSim/Commands/Sim.WriteOnly was refused: 0xC0040006 OPC_E_BADRIGHTS"},
        {"write to a read-only item", {"--write", "TagwireSim/Static/Sim.ReadOnly", "3"},
         "the write to TagwireSim/Static/Sim.ReadOnly was refused: 0xC0040006 OPC_E_BADRIGHTS"},
        {"read of an item ID the server does not know", {config, "--read", "S/Sync/Sim.Rampp"},
         "the read of S/Sync/Sim.Rampp was refused: 0xC0040007 OPC_E_UNKNOWNITEMID"},
        {"synchronous write of a single value to an array item", {config, "--write", "S/Sync/Static.Array.I4", "5"},
         "the write to S/Sync/Static.Array.I4 was refused: 0x80020005 DISP_E_TYPEMISMATCH"},
        {"synchronous write of a single value to an array item, why",
         {config, "--write", "S/Sync/Static.Array.I4", "5"},
         "S/Sync/Static.Array.I4 is an array item (ARRAY|I4): write it as its value reads"},
        {"asynchronous write to an array item, why", {config, "--write", "S/Cb/Static.Array.I4", "5"},
         "S/Cb/Static.Array.I4 is an array item (ARRAY|I4)"},
        // The multiple requests leave such items out without a word.
        {"multiple read of a write-only item",
         {"--read-multiple", writeFile("refused_read.txt", "TagwireSim/Commands/Sim.WriteOnly\nTagwireSim/Static/Static.I4\n")},
         "TagwireSim/Commands/Sim.WriteOnly cannot be read (access rights: write)"},
        {"multiple write to a read-only item",
         {"--write-multiple", writeFile("refused_write.txt", "TagwireSim/Static/Sim.ReadOnly\n"),
          writeFile("refused_values.txt", "3\n")},
         "TagwireSim/Static/Sim.ReadOnly cannot be written (access rights: read)"},
        {"multiple write to an array item",
         {config, "--write-multiple", writeFile("array_paths.txt", "S/Sync/Static.Array.I4\n"),
          writeFile("array_values.txt", "5\n")},
         "S/Sync/Static.Array.I4 is an array item (ARRAY|I4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = runProgram(kMonitor, c.args);
        EXPECT_EQ(r.exitCode, 6) << describe(r);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << describe(r);
        // "Server not connected" would be a guess at the cause: in all these rows the server is
        // connected, and the item or the value is the reason.
        EXPECT_EQ(r.err.find("server not connected"), std::string::npos) << describe(r);
    }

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
    // The same item ID is in a cyclic and in a callback group, so single and multiple writes each
    // go both the synchronous and the asynchronous way.
    const std::string config = buildConfig(
        "clamped", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                   "[group]\nname = \"Sync\"\nupdate rate = 100\nretrieval = cyclic\n[item]\nid = \"Sim.Clamped\"\n"
                   "[group]\nname = \"Cb\"\nupdate rate = 100\nretrieval = callback\n[item]\nid = \"Sim.Clamped\"\n");
    // The path is kept apart from the arguments because the multiple requests name it only inside
    // a file, while the output check needs it in every row.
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
        // 150 is written and 100 comes back, yet the run must end with 0 and not with 8 as for
        // other differing values: the clamp code already explains the difference.
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err.find("refused"), std::string::npos) << describe(r);
        // The last change of this path counts. If there is none, the fields stay empty and the
        // comparisons below fail, so a missing line cannot go unnoticed.
        Change last;
        for (const Change& change : changesOf(r.out)) {
            if (change.path == c.path) last = change;
        }
        EXPECT_EQ(last.value, "100") << describe(r);
        EXPECT_EQ(last.write, "0x0004000E") << describe(r);
        EXPECT_NE(r.out.find("write 0x0004000E OPC_S_CLAMP (the value written was accepted but clamped to the "
                             "item's limits)"),
                  std::string::npos)
            << describe(r);
    }
}

TEST(Monitor, ReadsAndWritesMultipleItemsFromFiles) {
    // Each line of the values file belongs to the line at the same place in the paths file. These
    // files end their lines in CR LF and the ones for reading below in LF: both must work, and no
    // CR may stay in a path or value.
    std::string paths = writeFile("paths.txt",
                                  "TagwireSim/Static/Static.I4\r\nTagwireSim/Static/Static.BSTR\r\n"
                                  "TagwireSim/Static/Static.R8\r\n");
    std::string values = writeFile("values.txt", "-9\r\nfrom a file\r\n42\r\n");
    ProcessResult r = runProgram(kMonitor, {"--write-multiple", paths, values});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Several changes may be printed for an item, in whatever order the items come. The map keeps
    // the last value of each path, so the checks do not depend on that order.
    std::map<std::string, std::string> last;
    for (const Change& c : changesOf(r.out)) last[c.path] = c.value;
    EXPECT_EQ(last["TagwireSim/Static/Static.I4"], "-9") << describe(r);
    EXPECT_EQ(last["TagwireSim/Static/Static.BSTR"], "from a file") << describe(r);
    EXPECT_EQ(last["TagwireSim/Static/Static.R8"], "42") << describe(r);

    std::string readPaths = writeFile("read.txt", "TagwireSim/Static/Static.BOOL\nTagwireSim/Static/Sim.ReadOnly\n");
    ProcessResult rr = runProgram(kMonitor, {"--read-multiple", readPaths});
    ASSERT_EQ(rr.exitCode, 0) << describe(rr);
    last.clear();
    for (const Change& c : changesOf(rr.out)) last[c.path] = c.value;
    EXPECT_EQ(last["TagwireSim/Static/Static.BOOL"], "1") << describe(rr);
    EXPECT_EQ(last["TagwireSim/Static/Sim.ReadOnly"], "1.5") << describe(rr);

    // Three paths and one value do not pair up. That is treated like an error in the command line,
    // exit code 1, and not like a refused request, exit code 6.
    std::string shortValues = writeFile("short.txt", "1\n");
    ProcessResult mismatch = runProgram(kMonitor, {"--write-multiple", paths, shortValues});
    EXPECT_EQ(mismatch.exitCode, 1) << describe(mismatch);
}

// --format csv gives a table a spreadsheet opens: the header, then one
// record per change, each field quoted where RFC 4180 asks for it.
TEST(Monitor, PrintsChangesAsCsv) {
    // The value holds a quote and a comma, so it needs both the surrounding quotes and the
    // doubling: "say ""hi"", twice". No separator is asked for, so the comma comes from the
    // system's decimal point; under a decimal comma it would be ';'.
    ProcessResult w = runProgram(kMonitor, {"--format", "csv", "--write", "TagwireSim/Static/Static.BSTR", "say \"hi\", twice"});
    ASSERT_EQ(w.exitCode, 0) << describe(w);
    std::vector<std::string> lines = linesOf(w.out);
    ASSERT_GE(lines.size(), 2u) << describe(w);
    EXPECT_EQ(lines[0], "time (UTC),path,value,quality,read result,write result") << describe(w);
    const std::regex record(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d\d\d)Z,TagwireSim/Static/Static\.BSTR,"say ""hi"", twice",GOOD,0x00000000 S_OK,0x00000000 S_OK$)");
    std::smatch stamp;
    // The groups in stamp point into lines.back() and do not copy it, so lines must stay unchanged
    // until the last of them is used. It gets new contents only further down.
    ASSERT_TRUE(std::regex_match(lines.back(), stamp, record)) << describe(w);
    // The item was written just now: its date and time are now's, within a minute.
    SYSTEMTIME written{};
    written.wYear = static_cast<WORD>(std::stoi(stamp[1]));
    written.wMonth = static_cast<WORD>(std::stoi(stamp[2]));
    written.wDay = static_cast<WORD>(std::stoi(stamp[3]));
    written.wHour = static_cast<WORD>(std::stoi(stamp[4]));
    written.wMinute = static_cast<WORD>(std::stoi(stamp[5]));
    written.wSecond = static_cast<WORD>(std::stoi(stamp[6]));
    FILETIME writtenFile{}, nowFile{};
    ASSERT_TRUE(SystemTimeToFileTime(&written, &writtenFile)) << lines.back();
    GetSystemTimeAsFileTime(&nowFile);
    // A FILETIME counts steps of 100 nanoseconds in two 32-bit halves. Joined and made signed, two
    // of them can be subtracted whichever is the later.
    const auto units = [](const FILETIME& f) {
        return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    // A second has 10,000,000 such steps, so the bound is one minute. A wrong date would be off by
    // at least a day, which this catches at once.
    EXPECT_LT(std::llabs(units(nowFile) - units(writtenFile)), 60LL * 10000000) << lines.back();

    // Watching: every line after the header is one record of six fields.
    ProcessResult r = runProgram(kMonitor, {"--format", "csv", "--changes", "5", "--seconds", "30"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    lines = linesOf(r.out);
    // Five changes and one header. The header does not count towards --changes.
    ASSERT_EQ(lines.size(), 6u) << describe(r);
    EXPECT_EQ(lines[0], "time (UTC),path,value,quality,read result,write result");
    // The value is either a quoted field, in which quotes occur only doubled, or a bare one
    // without comma and quote. The other fields may hold no comma, so a line with a field too many
    // does not match.
    const std::regex change(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d\d\dZ,TagwireSim/[^,]+,("([^"]|"")*"|[^,"]*),[^,]+,0x[0-9A-F]{8}[^,]*,0x[0-9A-F]{8}[^,]*$)");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], change)) << lines[i];
}

TEST(Monitor, ListsConfiguredItemsWithTypeAndAccess) {
    ProcessResult r = runProgram(kMonitor, {"--list-items"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<std::string> lines = linesOf(r.out);
    // One line for each configured item and nothing else on standard output. The set below names
    // seven of the 13, enough to show every access word and an array type; comparing through a set
    // leaves the order open.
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
    // The description stands in quotes at the end of the line, so a last character other than a
    // quote means that it was left out.
    for (const std::string& line : dlines) {
        EXPECT_EQ(line.back(), '"') << "every simulated item has a description: " << line;
    }
}

// The delimiter works in both directions: the path on the command line is split by it, and the
// paths in the output are joined with it.
TEST(Monitor, UsesTheDelimiterItIsGiven) {
    ProcessResult r = runProgram(kMonitor, {"--delimiter", "|", "--read", "TagwireSim|Static|Static.I4"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_FALSE(changes.empty()) << describe(r);
    EXPECT_EQ(changes.back().path, "TagwireSim|Static|Static.I4");

    ProcessResult lib = runProgram(kMonitor, {"--delimiter", "0xBA", "--list-items"});
    ASSERT_EQ(lib.exitCode, 0) << describe(lib);
    // 0xBA is printed as that single byte. The escape in the literal ends by itself here, because
    // the 'S' after it is no hexadecimal digit.
    EXPECT_NE(lib.out.find("TagwireSim\xBAStatic\xBAStatic.I4"), std::string::npos) << describe(lib);
}

TEST(Monitor, MissingConfigurationFileIsReported) {
    // --seconds keeps the run short even if the missing file were not noticed.
    ProcessResult r = runProgram(kMonitor, {scratchDir() + "no-such-file.osf", "--seconds", "1"});
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find("configuration file not found: " + scratchDir() + "no-such-file.osf"), std::string::npos)
        << describe(r);
    // The German text must appear beside the monitor's own English message, so neither may replace
    // the other.
    EXPECT_NE(r.err.find("OPC-Konfigurationsdatei nicht gefunden"), std::string::npos) << describe(r);
    EXPECT_TRUE(r.out.empty()) << describe(r);
}

TEST(Monitor, FaultyConfigurationFileIsReported) {
    // The length is given because the content has zero bytes: taken as a plain C string it would
    // end before the first of them, and the file would be only four bytes long.
    std::string bad = writeFile("faulty.osf", std::string("\x01\x02\x03\x04\x00\x00\x00\x00", 8));
    ProcessResult r = runProgram(kMonitor, {bad, "--seconds", "1"});
    // The same exit code as for a missing file: 2 stands for a configuration that cannot be used,
    // and only the message tells the two cases apart.
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_NE(r.err.find("configuration file is faulty: " + bad), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("OPC-Konfigurationsdatei fehlerhaft"), std::string::npos) << describe(r);
}

TEST(Monitor, UnknownItemPathIsReported) {
    // Server and group exist here and only the item is wrong, while the write below names an
    // unknown server. Both end with 5, because the whole path is what has to match a configured
    // item.
    ProcessResult r = runProgram(kMonitor, {"--read", "TagwireSim/Static/No.Such.Item"});
    EXPECT_EQ(r.exitCode, 5) << describe(r);
    EXPECT_NE(r.err.find("no configured item has the path TagwireSim/Static/No.Such.Item"), std::string::npos)
        << describe(r);
    ProcessResult w = runProgram(kMonitor, {"--write", "Elsewhere/Static/Static.I4", "1"});
    EXPECT_EQ(w.exitCode, 5) << describe(w);
}

// A server that added no item, or an item that was not added, is reported
// with its reason: the item's own add result, an unregistered class, a public
// group that the server does not offer.
TEST(Monitor, SaysWhyAServerOrAnItemWasNotAdded) {
    // No server is registered under this class ID, so creating it fails before any group or item
    // matters.
    const std::string unregistered =
        buildConfig("unreachable", "[server]\nname = \"Nowhere\"\nclass id = {6B1C33A2-8F0D-4C55-9E61-0A3C2B7D4E19}\n"
                                   "[group]\nname = \"G\"\n[item]\nid = \"Some.Item\"\n");
    const std::string mistyped =
        buildConfig("mistyped", "[server]\nname = \"S\"\nclass id = {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}\n"
                                "[group]\nname = \"G\"\nupdate rate = 100\nretrieval = cyclic\n[item]\nid = \"Sim.Rampp\"\n");
    // The 1.0 class offers no public groups.
    const std::string publicGroup = buildConfig(
        "public", "[server]\nname = \"S\"\nclass id = {E90C9150-0E55-4B9C-A4B3-06BEEA022910}\n"
                  "[group]\nname = \"Own\"\nupdate rate = 100\nretrieval = cyclic\n[item]\nid = \"Static.I4\"\n"
                  "[group]\nname = \"PublicSignals\"\nkind = public\n[item]\nid = \"Sim.Ramp\"\n");
    // A row lists texts that must appear and texts that must not. The second list guards against a
    // wrong reason printed beside the right one.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;     // in stderr
        std::vector<std::string> notSaid;
    };
    // The exit code follows from whether any item was added. With an unregistered class or a
    // single mistyped item there is nothing to show, and the run ends with 4. In the public
    // group's row the group Own still has its item, so the watch runs to its end with 0, and the
    // lost group is only reported.
    const Case cases[] = {
        {"unregistered class, watching", {unregistered, "--seconds", "1"}, 4,
         {"server \"Nowhere\" is not reachable: its class ID {6B1C33A2-8F0D-4C55-9E61-0A3C2B7D4E19} is not "
          "registered on this computer", "REGDB_E_CLASSNOTREG", "regsvr32"},
         {}},
        {"unregistered class, reading", {unregistered, "--read", "Nowhere/G/Some.Item"}, 4, {"REGDB_E_CLASSNOTREG"}, {}},
        {"unregistered class, listing items", {unregistered, "--list-items"}, 4, {"REGDB_E_CLASSNOTREG"}, {}},
        {"the only item ID mistyped", {mistyped, "--seconds", "1"}, 4,
         {"the server did not add item S/G/Sim.Rampp: 0xC0040007 OPC_E_UNKNOWNITEMID", "check the item IDs"},
         {"not reachable"}},
        {"a public group the server does not offer", {publicGroup, "--seconds", "1"}, 0,
         {"S/PublicSignals is a public group that the server does not offer"},
         {"unknown item ID", "not reachable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = runProgram(kMonitor, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
        for (const std::string& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << describe(r);
        for (const std::string& text : c.notSaid) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << describe(r);
    }
}

TEST(Monitor, ListsRegisteredLocalServers) {
    // A local (out-of-process) server registration as an installer writes it.
    const char* progId = "MonitorTest.LocalServer.1";
    const char* clsid = "{3F2A9C41-7D1E-4B8A-9C0D-5E6F7A8B9C0D}";
    HKEY key;
    // Writing under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE usually needs administrator rights.
    // Without them the test stops here or at the second key.
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, progId, &key), ERROR_SUCCESS);
    RegSetValueA(key, nullptr, REG_SZ, "Monitor test local server", 0);
    // The empty OPC key under the ProgID is the classic mark of an OPC server; the CLSID key leads
    // from there to the class.
    RegSetValueA(key, "OPC", REG_SZ, "", 0);
    RegSetValueA(key, "CLSID", REG_SZ, clsid, 0);
    RegCloseKey(key);
    // HKEY_CLASSES_ROOT shows the merged contents of Software\Classes, so the class written here
    // for the whole machine is found there as well.
    std::string classKey = std::string("Software\\Classes\\CLSID\\") + clsid;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, classKey.c_str(), &key), ERROR_SUCCESS);
    RegSetValueA(key, "LocalServer32", REG_SZ, "C:\\monitor-test\\server.exe", 0);
    RegCloseKey(key);

    ProcessResult r = runProgram(kMonitor, {"--list-servers"});

    // Both registrations are removed before the result is looked at: an ASSERT that fails ends the
    // test at once and would leave them on the machine.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, progId);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, classKey.c_str());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // With the ProgID and the class ID that a configuration names it by.
    EXPECT_NE(r.out.find("Monitor test local server\n    C:\\monitor-test\\server.exe\n"
                         "    ProgID MonitorTest.LocalServer.1, class id = {3F2A9C41-7D1E-4B8A-9C0D-5E6F7A8B9C0D}\n"),
              std::string::npos)
        << describe(r);
    // The local simulation server is listed with its executable; the
    // in-process one is registered too, but is not a local server.
    char folder[MAX_PATH] = {};
    // The simulation server is expected beside this test program. Cutting after the last separator
    // keeps the backslash, so "simserver.exe" can follow directly.
    GetModuleFileNameA(nullptr, folder, MAX_PATH);
    std::string exe(folder);
    exe = exe.substr(0, exe.find_last_of("\\/") + 1) + "simserver.exe";
    EXPECT_NE(r.out.find(SIMSERVER_EXE_DESCRIPTION_DA30 "\n    " + exe + "\n"), std::string::npos) << describe(r);
    // The in-process server shares the registry with the other one, so a listing that did not look
    // at the kind of server would show it here.
    EXPECT_EQ(r.out.find("Tagwire Simulation Server DA 3.0\n"), std::string::npos) << describe(r);
}

// Redirected output keeps the bytes of the ANSI code page, as the help says.
TEST(Monitor, RedirectedOutputKeepsTheAnsiBytes) {
    // The literal is split so that the 'e' does not become part of the \xDF escape.
    const std::string value = "Gr\xFC\xDF" "e";  // in code page 1252, the prefix's
    ProcessResult r = runProgram(kMonitor, {"--write", "TagwireSim/Static/Static.BSTR", value});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::vector<Change> changes = changesOf(r.out);
    ASSERT_FALSE(changes.empty()) << describe(r);
    // The bytes must come back unchanged. Text converted for a console, or to UTF-8, would differ
    // at \xFC and \xDF.
    EXPECT_EQ(changes.back().value, value) << describe(r);
    ProcessResult help = runProgram(kMonitor, {"--help"});
    EXPECT_NE(help.out.find("which is code page " + std::to_string(GetACP()) + " on this system"), std::string::npos)
        << describe(help);
}

// A value typed with characters that the ANSI code page has no form for
// reaches tagwire as another text: the monitor says so.
TEST(Monitor, WarnsOfAWrittenTextTheAnsiCodePageCannotHold) {
    // The wide variant is needed to get the omega to the monitor at all: an ANSI command line
    // would have lost it on the way. The run still ends with 0, because the text is written in its
    // converted form and the warning does not stop the write.
    ProcessResult r = runProgramWide(kMonitor, {L"--write", L"TagwireSim/Static/Static.BSTR", L"\u03A9 = 5 ohm"});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_NE(r.err.find("the value to write holds characters that code page " + std::to_string(GetACP())),
              std::string::npos)
        << describe(r);
    // The counterpart: these letters are outside ASCII but have a place in code page 1252, so a
    // warning here would be a false alarm.
    ProcessResult plain = runProgramWide(kMonitor, {L"--write", L"TagwireSim/Static/Static.BSTR", L"Gr\u00FC\u00DFe"});
    EXPECT_EQ(plain.exitCode, 0) << describe(plain);
    EXPECT_EQ(plain.err.find("holds characters"), std::string::npos) << describe(plain);
}

TEST(Monitor, CommandLineErrorsAndHelp) {
    ProcessResult bad = runProgram(kMonitor, {"--seconds", "soon"});
    // The message must name the option at fault. Help that was asked for is no error: it goes to
    // standard output and ends with 0.
    EXPECT_EQ(bad.exitCode, 1) << describe(bad);
    EXPECT_NE(bad.err.find("--seconds"), std::string::npos) << describe(bad);
    ProcessResult help = runProgram(kMonitor, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << describe(help);
    EXPECT_NE(help.out.find("exit codes:"), std::string::npos);
    // The help documents the code that UnknownItemPathIsReported expects. Whoever renumbers the
    // exit codes has to change the help and both tests together.
    EXPECT_NE(help.out.find("5  an item path names no configured item"), std::string::npos);
}
