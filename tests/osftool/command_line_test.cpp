// osftool.exe as users run it: started with CreateProcess from the bin folder,
// its exit code, its messages and the files it leaves behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace {

// TW_SOURCE_DIR must expand to something std::string can be built from, and the trailing slash
// lets a fixture name be appended directly. Tests only read from here; what they write goes to the
// fixture's own folder.
const std::string kFixtures = std::string(TW_SOURCE_DIR) + "/tests/fixtures/config/";

// Binary mode keeps CR LF pairs and zero bytes as they are on disk, which the byte comparisons
// need. A file that cannot be opened gives an empty string, the same result as an empty file, so a
// caller that must tell them apart has to check separately.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes exactly the bytes of the string, zero bytes included, and replaces earlier content.
// Binary mode matters because some descriptions carry their own "\r\n", which text mode would turn
// into "\r\r\n".
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// True for a folder as well as a file; every failure to get the attributes counts as absent.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct ProgramRun {
    // Stays at this value when the program did not start or timed out. It matches none of the
    // codes 0, 1 and 2 that the tests expect, so such a run cannot pass for a finished one.
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

class OsftoolProgram : public ::testing::Test {
protected:
    // Gives each test an empty folder under the current directory. The process ID keeps test
    // programs running at the same time apart; tests within one process reuse the same name one
    // after another, so they rely on TearDown having emptied it.
    void SetUp() override {
        char buf[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, buf);
        dir_ = std::string(buf) + "\\osftool-test-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
    }
    void TearDown() override {
        // RemoveDirectoryA removes only an empty folder, so the files go first. filesInDir has
        // collected all names and closed its search handle before the first deletion.
        for (const std::string& f : filesInDir()) DeleteFileA((dir_ + "\\" + f).c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    std::string path(const std::string& name) const { return dir_ + "\\" + name; }

    // Returns bare names without the folder, in whatever order the file system lists them.
    // BadDescriptionNamesTheLineAndLeavesNoFile counts them to notice leftover temporary files.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA((dir_ + "\\*").c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            std::string n = data.cFileName;
            // The pattern "*" also matches the entries for the folder itself and its parent, which
            // would spoil the count and must not reach DeleteFileA.
            if (n != "." && n != "..") names.push_back(n);
        } while (FindNextFileA(h, &data));
        FindClose(h);
        return names;
    }

    // Runs osftool.exe (beside this test program) with the given arguments.
    ProgramRun run(const std::string& args) {
        ProgramRun r;
        const ProcessResult run = runCommandLine("osftool.exe " + args, 60000);
        // ADD_FAILURE marks the test as failed but does not return, so the caller still receives a
        // result, with the exit code left at its initial value.
        if (!run.started) ADD_FAILURE() << "cannot start osftool.exe: " << run.err;
        if (run.started && !run.timedOut) r.exitCode = static_cast<DWORD>(run.exitCode);
        r.out = run.out;
        r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());  // stdout is in text mode
        // Unlike stdout, this text keeps its carriage returns. Expectations on stderr therefore
        // look for pieces within one line and never include a line end.
        r.err = run.err;
        return r;
    }

    // Absolute path without a trailing backslash, in the ANSI code page because
    // GetCurrentDirectoryA supplied it.
    std::string dir_;
};

// Keeps a path with spaces together as one argument. Nothing is escaped: a Windows file name
// cannot hold a quote, but the string must not end in a backslash, which would escape the closing
// quote.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Dumps each fixture to text, builds a file from that text and compares it with the original.
// Equal bytes mean the text form loses nothing, even for files with a wrong magic or an unusual
// version.
TEST_F(OsftoolProgram, RawFixturesComeBackByteForByteAfterDumpAndBuild) {
    const char* fixtures[] = {
        "own_server_v1.osf",      "own_server_v2.osf", "own_no_servers.osf",        "own_wrong_magic.osf",
        "own_long_string.osf",    "archive_30013.cfg", "archive_40000.cfg",         "archive_40001.cfg",
        "archive_single_version.cfg", "archive_outer_version_2.cfg", "archive_inner_version_6.cfg",
    };
    for (const char* name : fixtures) {
        const std::string original = kFixtures + name;
        // The fixture's own name tells its format: those with ".osf" are rebuilt as osf, the .cfg
        // ones as archive.
        const bool own = std::string(name).find(".osf") != std::string::npos;
        ProgramRun dump = run("dump " + quoted(original) + " -o " + quoted(path("d.txt")));
        // Each turn overwrites d.txt and rebuilt.bin. Stopping at the first failed run prevents a
        // file left by the previous fixture from being compared with this one.
        ASSERT_EQ(dump.exitCode, 0u) << name << ": " << dump.err;
        // Built under a neutral name, so only --format decides the format.
        ProgramRun build = run("build " + quoted(path("d.txt")) + " -o " + quoted(path("rebuilt.bin")) + " --format " +
                        (own ? "osf" : "archive"));
        ASSERT_EQ(build.exitCode, 0u) << name << ": " << build.err;
        std::string before = readFile(original);
        // readFile gives an empty string for a missing file, and two empty strings would compare
        // equal.
        ASSERT_FALSE(before.empty()) << name;
        // Comparing inside EXPECT_TRUE keeps gtest from printing two binary strings on failure;
        // the message shows the dump text instead.
        EXPECT_TRUE(readFile(path("rebuilt.bin")) == before) << name << "\n" << readFile(path("d.txt"));
    }
}

TEST_F(OsftoolProgram, DumpShowsTheFieldsOfTheFile) {
    // Without -o the dump goes to stdout, where run() captures it.
    ProgramRun r = run("dump " + quoted(kFixtures + "archive_40001.cfg"));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    // Each piece is searched for on its own, so their order in the dump is not checked. The
    // doubled backslash means the dump must show the character as the four characters \xE4, not as
    // a raw byte.
    for (const char* expected : {"archive version = 0x00040001", "name = \"ArcServer\"", "logon user = \"operator\"",
                                 "logon password = \"secret\"", "keep alive = 5000", "id = w\"Arc.W\\xE4rme\"",
                                 "id = tag(0x58, 7)", "kind = public", "class id = {12345678-9ABC-DEF0-0102-030405060708}"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    r = run("dump " + quoted(kFixtures + "own_server_v1.osf"));
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    // The line end stops "version = 10" from matching. It works because run() has removed the
    // carriage returns.
    EXPECT_NE(r.out.find("version = 1\n"), std::string::npos);
    // A version 1 file has no class context, so the dump must not invent a line for it.
    EXPECT_EQ(r.out.find("class context"), std::string::npos) << r.out;
}

TEST_F(OsftoolProgram, BadDescriptionNamesTheLineAndLeavesNoFile) {
    writeFile(path("servers.txt"),
              "[server]\r\nname = \"Boiler\"\r\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\r\n"
              "[group]\r\nname = \"Fast\"\r\nupdate rate = 1o00\r\n");
    const std::string target = path("plant.osf");
    ProgramRun r = run("build " + quoted(path("servers.txt")) + " -o " + quoted(target));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("servers.txt:6: group \"Fast\": update rate: not a number: \"1o00\""), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(target));

    // An existing file of that name is left as it was, and no temporary file remains.
    writeFile(target, "previous");
    r = run("build " + quoted(path("servers.txt")) + " -o " + quoted(target));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(readFile(target), "previous");
    std::vector<std::string> files = filesInDir();
    // The two files are servers.txt and plant.osf. A third name is read for the message only when
    // there is one.
    EXPECT_EQ(files.size(), 2u) << "left behind: " << (files.size() > 2 ? files[2] : "");
}

TEST_F(OsftoolProgram, TruncatedFileDumpFailsNamingTheField) {
    const std::string target = path("out.txt");
    // The file ends inside the second server, so the message must lead down to the field: server
    // 2, its group 1, then time bias. Numbers count from 1, and the names already read are quoted
    // beside them.
    ProgramRun r = run("dump " + quoted(kFixtures + "own_truncated_second_server.osf") + " -o " + quoted(target));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("server 2 \"Second\": group 1 \"SG\": time bias: the file ends"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(target));
    r = run("dump " + quoted(kFixtures + "archive_text_past_end.cfg"));
    // Here a text claims 1000 bytes while 3 remain. The program must report this as a failed file
    // with exit code 1, giving the offset and both sizes.
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_NE(r.err.find("offset 21: server 1: name: the file ends (1000 bytes needed, 3 left)"), std::string::npos)
        << r.err;
}

TEST_F(OsftoolProgram, OutputNameOrFormatOptionChoosesTheFormat) {
    // The smallest description used here: one server with only a class ID, no name and no groups.
    writeFile(path("min.txt"), "[server]\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n");
    struct Case {
        const char* output;
        const char* option;
        const char* firstWord;
    };
    // The first word of the output reveals the format chosen. By these cases the lowercase ending
    // "osf" selects the own format, even without a dot as in "cosf", while "b.OSF" becomes an
    // archive. --format overrides the name in both directions.
    const Case cases[] = {
        {"a.osf", "", "\xB0\xFF\x54\x05"},
        {"b.OSF", "", "\x01\x00\x04\x00"},
        {"cosf", "", "\xB0\xFF\x54\x05"},
        {"d.cfg", "", "\x01\x00\x04\x00"},
        {"e.osf", " --format archive", "\x01\x00\x04\x00"},
        {"f.cfg", " --format osf", "\xB0\xFF\x54\x05"},
    };
    for (const Case& c : cases) {
        ProgramRun r = run("build " + quoted(path("min.txt")) + " -o " + quoted(path(c.output)) + c.option);
        ASSERT_EQ(r.exitCode, 0u) << c.output << ": " << r.err;
        // Both words are stored low byte first: B0 FF 54 05 is 0x0554FFB0 and 01 00 04 00 is
        // 0x00040001. The explicit length is needed because the archive word holds zero bytes, at
        // which a plain C string would end.
        EXPECT_EQ(readFile(path(c.output)).substr(0, 4), std::string(c.firstWord, 4)) << c.output << c.option;
    }
}

// Exit code 2 means the command line itself was wrong; 1 means it was understood but the work
// failed, as with the missing file at the end. --help counts as success and prints to stdout.
TEST_F(OsftoolProgram, UsageErrorsExitWithTwo) {
    const char* cases[] = {"", "build", "build x.txt", "build x.txt -o", "build x.txt -o y.osf --format xml",
                           "frobnicate x", "dump a b", "dump --verbose a"};
    for (const char* args : cases) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.exitCode, 2u) << "osftool " << args;
        EXPECT_NE(r.err.find("osftool: "), std::string::npos) << args;
    }
    ProgramRun help = run("--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.out.find("osftool build DESCRIPTION.txt -o OUT"), std::string::npos);
    ProgramRun missing = run("dump " + quoted(path("nothing.osf")));
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

// The ProgID is registered for this test and removed again; osftool must find
// the class ID through the registry. HKEY_CLASSES_ROOT is tried first (Wine and
// an administrator write there); a user without that right gets the key under
// HKCU\Software\Classes, which Windows merges into HKEY_CLASSES_ROOT.
TEST_F(OsftoolProgram, ProgIdIsResolvedThroughTheRegistry) {
    const char* progId = "TwTest.OsftoolProgId.1";
    HKEY base = HKEY_CLASSES_ROOT;
    std::string key = progId;
    HKEY h;
    // RegCreateKeyExA creates the missing parent too, so one call makes both the ProgID key and
    // its CLSID subkey.
    if (RegCreateKeyExA(base, (key + "\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS) {
        base = HKEY_CURRENT_USER;
        key = std::string("Software\\Classes\\") + progId;
        ASSERT_EQ(RegCreateKeyExA(base, (key + "\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
    }
    const char clsid[] = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    // The null name sets the key's default value, where a ProgID's class ID is looked up. sizeof
    // counts the terminating zero, which REG_SZ data must include.
    RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid);
    RegCloseKey(h);

    // The ProgID is written without quotes here and with quotes in q.txt, so both spellings are
    // exercised.
    writeFile(path("p.txt"), std::string("[server]\nprog id = ") + progId + "\n");
    ProgramRun r = run("build " + quoted(path("p.txt")) + " -o " + quoted(path("p.osf")));
    writeFile(path("q.txt"), "[server]\nprog id = \"TwTest.NotRegistered.1\"\n");
    ProgramRun unknown = run("build " + quoted(path("q.txt")) + " -o " + quoted(path("q.osf")));

    // Both runs are finished by now, and the keys are removed before the first ASSERT on their
    // results, since a failed ASSERT leaves the test at once and would leave the keys behind. The
    // subkey goes first because RegDeleteKeyA refuses a key that still has subkeys.
    RegDeleteKeyA(base, (key + "\\CLSID").c_str());
    RegDeleteKeyA(base, key.c_str());

    ASSERT_EQ(r.exitCode, 0u) << r.err;
    const std::string bytes = readFile(path("p.osf"));
    // Guards the substr below, which reads bytes 12 to 27. The 12 bytes before the GUID are 4 for
    // the magic, 4 for the count, 2 for the version and 1 for each empty text.
    ASSERT_GE(bytes.size(), 30u);
    // magic, count, version, two empty texts (one byte each), then the GUID in its field order
    EXPECT_EQ(bytes.substr(12, 16), std::string("\x3D\x2C\x1B\x0A\x5F\x4E\x71\x60\x82\x93\xA4\xB5\xC6\xD7\xE8\xF9", 16));
    // An unknown ProgID is a fault in the description, so the code is 1, not 2. The server has no
    // name, so the message identifies it by the line of its [server] header.
    EXPECT_EQ(unknown.exitCode, 1u);
    EXPECT_NE(unknown.err.find("q.txt:2: server on line 1: prog id: not registered on this computer: "
                               "\"TwTest.NotRegistered.1\""),
              std::string::npos)
        << unknown.err;
    EXPECT_FALSE(exists(path("q.osf")));
}

TEST_F(OsftoolProgram, UnknownCommandsAndOptionsSaySo) {
    struct Case {
        const char* args;
        const char* message;
    };
    // "Build" shows that command names are case-sensitive. --delimiter and
    // --allow-same-server-name belong to build, so dump must reject them as unknown.
    const Case cases[] = {
        {"frobnicate", "osftool: unknown command \"frobnicate\" (the commands are build, dump and browse"},
        {"frobnicate x.txt -o y.osf", "osftool: unknown command \"frobnicate\""},
        {"Build x.txt -o y.osf", "osftool: unknown command \"Build\""},
        {"--verbose", "osftool: unknown option \"--verbose\""},
        {"", "osftool: no command (try osftool --help)"},
        {"dump --delimiter / x.osf", "osftool: unknown option --delimiter"},
        {"dump --allow-same-server-name x.osf", "osftool: unknown option --allow-same-server-name"},
        {"build x.txt -o y.osf --delimiter", "osftool: --delimiter needs a value"},
        {"build x.txt -o y.osf --delimiter ab", "osftool: --delimiter needs one character or its code such as 0xBA, not \"ab\""},
        {"build x.txt -o y.osf --delimiter 0x100", "not \"0x100\""},
        {"build x.txt -o y.osf --delimiter 0", "osftool: x.txt: cannot read"},  // '0' itself is a character
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.args);
        // The expected code is derived from the message: only the case that gets past the option
        // checks and fails on the absent x.txt gives 1, all others give 2.
        EXPECT_EQ(r.exitCode, std::string(c.message).find("cannot read") != std::string::npos ? 1u : 2u) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "osftool " << c.args << "\n" << r.err;
    }
}

// Two servers of one name are refused (a path reaches only the first); what the
// library loads but renames, or what a path cannot reach as written, is a
// warning, and the file is built.
TEST_F(OsftoolProgram, BuildRefusesTwoServersOfOneNameAndWarnsOfTheRest) {
    const std::string guid = "class id = {12345678-9ABC-DEF0-0102-030405060708}\n";
    struct Case {
        const char* name;
        std::string text;
        const char* options;
        DWORD exitCode;
        std::vector<std::string> messages;  // each on stderr; none when empty
    };
    const Case cases[] = {
        {"twice.txt", "[server]\nname = \"Boiler\"\n" + guid + "[server]\nname = \"Boiler\"\n" + guid, "", 1,
         {"twice.txt:4: server \"Boiler\": name: the server on line 1 has this name too"}},
        {"twice_allowed.txt", "[server]\nname = \"Boiler\"\n" + guid + "[server]\nname = \"Boiler\"\n" + guid,
         " --allow-same-server-name", 0,
         {"twice_allowed.txt:4: warning: server \"Boiler\": name: the server on line 1 has this name too"}},
        {"renamed.txt", "[server]\nname = \"Boiler\"\n" + guid + "[group]\nname = \"Fast\"\n[group]\nname = \"Fast\"\n",
         "", 0,
         {"renamed.txt:6: warning: group \"Fast\": name: taken by the group on line 4 of this server; the library "
          "names this group \"Group2\" instead"}},
        {"empty.txt", "# no servers yet\n", "", 0, {"empty.txt: warning: no [server]: the file configures nothing"}},
        {"slash.txt", "[server]\nname = \"Line/1\"\n" + guid, " --delimiter /", 0,
         {"slash.txt:1: warning: server \"Line/1\": name: holds the delimiter '/'"}},
        {"slash_default.txt", "[server]\nname = \"Line/1\"\n" + guid, "", 0, {}},
        {"ordinal.txt", "[server]\nname = \"Line\\xBA" "1\"\n" + guid, " --delimiter 186", 0,
         {"ordinal.txt:1: warning: server \"Line\\xBA" "1\": name: holds the delimiter 0xBA"}},
        // The delimiter typed as itself: UTF-8 from the wide command line, 0xBA in code page 1252.
        {"typed.txt", "[server]\nname = \"Line\\xBA" "1\"\n" + guid, " --delimiter \xBA", 0,
         {"typed.txt:1: warning: server \"Line\\xBA" "1\": name: holds the delimiter 0xBA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(c.name), c.text);
        // Each case has its own output name, so a file built by an earlier case cannot satisfy the
        // existence check. The ending .osf selects the own format.
        const std::string target = path(std::string(c.name) + ".osf");
        const ProgramRun r = run("build " + quoted(path(c.name)) + " -o " + quoted(target) + c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
        // An empty list means stderr must be wholly empty, so an unexpected warning fails the case
        // too.
        if (c.messages.empty()) {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(exists(target), c.exitCode == 0);
    }
    // With no servers, the file is just the magic and a zero count of four bytes. The length 8 is
    // given because the string holds zero bytes.
    EXPECT_EQ(readFile(path("empty.txt.osf")), std::string("\xB0\xFF\x54\x05\0\0\0\0", 8));
}

TEST_F(OsftoolProgram, DumpOfAFileThatIsNoConfigurationSaysSo) {
    const std::string text = "Meeting notes, not a configuration.\r\nSecond line.\r\n";
    std::string binary;
    // Produces the same noise on every run. It starts 00 EF DE CD, read as 0xCDDEEF00, which is
    // neither the magic nor a word with 3, 4 or 5 in its high half, so both formats must refuse
    // it.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The file name decides which format is tried, so the same text gets a different message as
    // .osf and as .txt. Its first four letters "Meet" are 4D 65 65 74, read low byte first as
    // 0x7465654D. inner.cfg has a valid outer word, 0x00040001, and fails only at the second,
    // whose high word is 9.
    const Case cases[] = {
        {"notes.osf", text, "notes.osf: not a configuration file (own format): it begins with 0x7465654D, not the magic 0x0554FFB0"},
        {"notes.txt", text, "notes.txt: not a configuration file (toolkit archive format): its outer version 0x7465654D "
                            "does not have 3, 4 or 5 in its high word"},
        {"noise.osf", binary, "noise.osf: not a configuration file (own format)"},
        {"noise.cfg", binary, "noise.cfg: not a configuration file (toolkit archive format)"},
        {"short.osf", "\xB0\xFF", "short.osf: not a configuration file (own format): 2 bytes, fewer than the 4 of its magic"},
        {"empty.cfg", "", "empty.cfg: not a configuration file (toolkit archive format): 0 bytes, fewer than the 8 of its two version words"},
        {"inner.cfg", std::string("\x01\x00\x04\x00\x01\x00\x09\x00\xFF\xFF\xFF\xFF", 12),
         "inner.cfg: not a configuration file (toolkit archive format): its archive version 0x00090001 does not have 3, 4 or 5"},
    };
    for (const Case& c : cases) {
        writeFile(path(c.name), c.bytes);
        const ProgramRun r = run("dump " + quoted(path(c.name)) + " -o " + quoted(path("out.txt")));
        EXPECT_EQ(r.exitCode, 1u) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // out.txt is shared by all the cases, so one wrongly written dump would make the later
        // cases fail as well.
        EXPECT_FALSE(exists(path("out.txt"))) << c.name;
    }
    // A file the library refuses by its first word is still dumped when it reads to its end.
    const ProgramRun wrongMagic = run("dump " + quoted(kFixtures + "own_wrong_magic.osf"));
    EXPECT_EQ(wrongMagic.exitCode, 0u) << wrongMagic.err;
    EXPECT_NE(wrongMagic.err.find("own_wrong_magic.osf: warning: the library refuses this file: it begins with "
                                  "0x0554FFB1, not the magic 0x0554FFB0"),
              std::string::npos)
        << wrongMagic.err;
    // The dump shows the magic actually found, not the expected one, which is what lets the same
    // fixture be rebuilt byte for byte in the first test.
    EXPECT_NE(wrongMagic.out.find("magic = 0x0554FFB1"), std::string::npos);
}

// Names outside the ANSI code page (1252 here: Greek, Cyrillic and Chinese
// are not in it) as the command line gives them.
TEST_F(OsftoolProgram, FileNamesOutsideTheAnsiCodePageWork) {
    wchar_t folder[MAX_PATH];
    // dir_ came from an ANSI call, so CP_ACP is the matching code page. The length -1 converts the
    // terminating zero as well, which the std::wstring built from folder needs.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, dir_.c_str(), -1, folder, MAX_PATH), 0);
    const std::wstring dir = std::wstring(folder) + L"\\";
    const std::wstring source = dir + L"\u03A9\u03BC\u03AD\u03B3\u03B1.txt";  // Ωμέγα.txt
    const std::wstring target = dir + L"\u8A2D\u5B9A.osf";                     // 設定.osf
    const std::wstring dumped = dir + L"\u0416\u0436.txt";                     // Жж.txt
    HANDLE f = CreateFileW(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::string description = "[server]\nname = \"Sim\"\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n";
    DWORD written = 0;
    WriteFile(f, description.data(), static_cast<DWORD>(description.size()), &written, nullptr);
    CloseHandle(f);

    const auto quotedW = [](const std::wstring& s) { return L"\"" + s + L"\""; };
    // run() takes narrow strings, which cannot carry these names, so the wide runner is called
    // directly. The order matters: dump reads the file that build has just written.
    const ProcessResult build = runWideCommandLine(L"osftool.exe build " + quotedW(source) + L" -o " + quotedW(target));
    const ProcessResult dump = runWideCommandLine(L"osftool.exe dump " + quotedW(target) + L" -o " + quotedW(dumped));
    const ProcessResult missing = runWideCommandLine(L"osftool.exe dump " + quotedW(dir + L"\u041D\u0435\u0442.osf"));
    std::string dumpedText;
    f = CreateFileW(dumped.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // If no dump was written, the text stays empty and the search for the server name fails
    // further down. One read of up to 4096 bytes is enough for this one-server description; a much
    // larger one would be cut off.
    if (f != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        ReadFile(f, buffer, sizeof buffer, &got, nullptr);
        dumpedText.assign(buffer, got);
        CloseHandle(f);
    }
    // Must be asked before the deletion on the next line.
    const bool built = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    // TearDown cannot remove these files: its ANSI listing does not give back names outside the
    // code page, so DeleteFileA would miss them and the folder would stay.
    for (const std::wstring& name : {source, target, dumped}) DeleteFileW(name.c_str());

    EXPECT_EQ(build.exitCode, 0) << build.err;
    EXPECT_TRUE(built);
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dumpedText.find("name = \"Sim\""), std::string::npos) << dumpedText;
    EXPECT_EQ(missing.exitCode, 1);
    // The bytes are the UTF-8 form of the three Cyrillic letters in the name: D0 9D, D0 B5 and D1
    // 82. Messages must therefore keep the name readable and not replace its letters with question
    // marks.
    EXPECT_NE(missing.err.find("\xD0\x9D\xD0\xB5\xD1\x82.osf: cannot read"), std::string::npos) << missing.err;  // UTF-8
}
