// loadConfiguration against the real toolkit tree: every failure of the
// loader with its message box and the tree it leaves, the record versions and
// flags of the own format, the toolkit archive versions, and the sizing of
// the change queue. Content fixtures are written with osftool's own reader
// and writer from the descriptions below; raw byte fixtures (truncations,
// wrong words, old record versions, archives) come from tests/fixtures/config.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_format.h"
#include "config_review.h"
#include "description_reader.h"
#include "tagwire/change_queue.h"
#include "tagwire/config.h"
#include "tests/support/sim_server_loader.h"
#include "toolkit/archive.h"
#include "toolkit/toolkit.h"
#include "tools/host_support/message_box_catcher.h"
#include "tools/simserver/simserver_control.h"

namespace {

// The trailing slash lets a fixture's file name be appended directly. TW_SOURCE_DIR comes from the
// build, so the fixtures are found whatever directory the test runs in.
const std::string kFixtures = std::string(TW_SOURCE_DIR) + "/tests/fixtures/config/";
// The two texts separate a file that does not exist from one that exists but cannot be used. The
// second also covers a file whose archive cannot be allocated.
const char kNotFound[] = "OPC-Konfigurationsdatei nicht gefunden";
const char kFaulty[] = "OPC-Konfigurationsdatei fehlerhaft";

// Counts what the loader makes through the root's creator.
class CountingCreator : public toolkit::ObjectCreator {
public:
    // Counts first, then lets the base creator make the object, so the tree under test consists of
    // ordinary toolkit objects. The counters only rise and last for the whole run: a test takes
    // their values before a load and compares differences.
    toolkit::OpcServer* createServer(toolkit::OpcRoot* root) override {
        ++servers;
        return ObjectCreator::createServer(root);
    }
    toolkit::OpcGroup* createGroup(toolkit::OpcServer* server) override {
        ++groups;
        return ObjectCreator::createGroup(server);
    }
    toolkit::OpcItem* createItem(toolkit::OpcGroup* group) override {
        ++items;
        return ObjectCreator::createItem(group);
    }
    int servers = 0, groups = 0, items = 0;
};

// Keeps printable ASCII except the quote and the backslash, and writes every other byte as \xNN,
// so an expected tree can be compared without depending on a code page: byte 0xE4 becomes the four
// characters \xE4. Reading through unsigned char matters, because a negative char would reach %02X
// sign-extended as FFFFFFE4.
std::string escaped(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
            out.push_back(static_cast<char>(*p));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        }
    }
    return out;
}

// Gives the same form as kGuidA and kGuidB, with braces and upper-case hex digits, because the
// tests paste those constants into the expected trees. The text is always 38 characters, which
// fits the buffer with its NUL.
std::string guidText(const CLSID& g) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// The tree as text, read through the toolkit's child lists. The own format
// keeps no flag word in its objects (flags 0); the archive stores it. Groups whose name
// the toolkit generated are shown as "<generated>" when asked.
std::string describeTree(toolkit::OpcRoot& root, const std::vector<std::string>& generatedNames = {}) {
    std::ostringstream out;
    toolkit::ChildList<toolkit::OpcServer>::Walk servers(root.serverList());
    for (toolkit::OpcServer* s : servers) {
        // Names pass through escaped() so that a quote or a line feed inside one cannot be
        // mistaken for the layout of this text. The two-step indentation shows which server and
        // group a line belongs to.
        out << "server \"" << escaped(s->getServerName()) << "\" node \"" << escaped(s->getNodeName()) << "\" "
            << guidText(s->getClassId()) << " context " << s->getClassContext() << " flags " << s->flags()
            << " state " << s->getObjectState() << "\n";
        toolkit::ChildList<toolkit::OpcGroup>::Walk groups(s->groupList());
        for (toolkit::OpcGroup* g : groups) {
            std::string name = g->getGroupName();
            for (const std::string& generated : generatedNames)
                if (name == generated) name = "<generated>";
            // The casts print kind and retrieval as plain numbers, which is how the expected trees
            // spell them.
            out << "  group \"" << escaped(name.c_str()) << "\" rate " << g->getUpdateRate() << " kind "
                << int(g->groupKind()) << " retrieval " << int(g->retrievalMode()) << " flags " << g->flags() << "\n";
            toolkit::ChildList<toolkit::OpcItem>::Walk items(g->itemList());
            for (toolkit::OpcItem* i : items)
                out << "    item \"" << escaped(i->getItemId()) << "\" path \"" << escaped(i->getAccessPath())
                    << "\" type " << i->getRequestedType() << "\n";
        }
    }
    return out.str();
}

// Holds the single toolkit root and its creator for the whole test program. Tests share this root,
// so each fixture has to empty the tree itself, before and after its test.
class Toolkit : public ::testing::Environment {
public:
    // The toolkit must be running before its root is asked for, and the creator is installed
    // before any test loads a file, so that no object of a loaded tree escapes the counting.
    void SetUp() override {
        toolkit::startToolkit();
        root = toolkit::getRoot();
        root->initializeRoot(0);
        creator = new CountingCreator;
        root->setCreator(creator);
    }
    // Undoes SetUp in reverse: the root is terminated while its creator still exists, then both
    // references are given back, and only then is the toolkit stopped.
    void TearDown() override {
        root->terminateRoot();
        creator->release();
        root->release();
        toolkit::stopToolkit();
    }
    static toolkit::OpcRoot* root;
    static CountingCreator* creator;
};
// Null until the environment's SetUp has run, so root() and creator() of the fixture may be used
// only from within a running test, not from static initialisers.
toolkit::OpcRoot* Toolkit::root = nullptr;
CountingCreator* Toolkit::creator = nullptr;
// Registers the environment during static initialisation, before the tests are run. GoogleTest
// takes ownership of the object and deletes it, so nothing here may do so. The constant exists
// only to give the call a place at namespace scope.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Toolkit);

// Gives each test an empty tree, a queue and a directory of its own for files. load() leaves its
// message boxes in boxes_, where expectBox() looks at them, so the two are used as a pair and a
// second load overwrites the boxes of the first.
class ConfigLoader : public ::testing::Test {
protected:
    void SetUp() override {
        emptyTree();
        char buf[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, buf);
        // The process id in the name keeps test processes that run at the same time from the same
        // directory out of each other's files.
        dir_ = std::string(buf) + "\\config-test-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
        // Taken only after the tree was emptied, so it counts just the objects that exist without
        // any server, such as the root. A leak test empties the tree again and expects exactly
        // this number.
        baselineObjects_ = toolkit::toolkitCounters().objects;
    }
    // The files go before the directory, since RemoveDirectoryA removes only an empty one. A name
    // written twice stands in written_ twice; its second deletion fails and has no effect.
    void TearDown() override {
        emptyTree();
        for (const std::string& f : written_) DeleteFileA(f.c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    // Disconnects before taking the tree apart, because the connected tests call this, directly or
    // through TearDown, while their servers are still started. On a tree that is already empty it
    // must also work, as SetUp runs it first.
    static void emptyTree() {
        root().disconnectAll();
        root().removeAllItems(true);
        root().removeAllChildren();
    }
    static toolkit::OpcRoot& root() { return *Toolkit::root; }
    static CountingCreator& creator() { return *Toolkit::creator; }

    // Writes a configuration file from a description; the format follows the
    // name as the loader's rule does, unless given.
    std::string writeConfig(const std::string& name, const std::string& description, bool forceOwn = false) {
        // Normally the name decides the format, as it does in the loader. forceOwn lets content
        // and name disagree: plant.OSF then holds the own format while the loader, which takes
        // only the lower-case ending for it, reads an archive.
        osftool::DescriptionOptions options;
        options.format = forceOwn ? osftool::FileFormat::own : osftool::formatForName(name);
        options.sourceName = name;
        return writeBytes(name, osftool::writeBinary(osftool::readDescription(description, options)));
    }
    std::string writeBytes(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "\\" + name;
        // Binary mode keeps a byte 10 from being written as 13 10, which would shift everything
        // after it. The stream is a temporary, so the file is flushed and closed at the end of
        // this statement, before the path is handed to the loader. An earlier file of the same
        // name is replaced.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        written_.push_back(path);
        return path;
    }

    // Runs the loader with its message boxes caught.
    bool load(const std::string& path) {
        // Must be in place before the loader runs, since a real message box would wait for a click
        // and hang the test run. The boxes are copied out while the catcher still lives.
        MessageBoxCatcher catcher;
        bool loaded = loadConfiguration(path.c_str(), root(), queue_);
        boxes_ = catcher.boxes();
        return loaded;
    }

    // One box of the loader's kind with that text, or none for null.
    void expectBox(const char* text) {
        if (!text) {
            // GoogleTest evaluates the streamed text only when the check fails, that is when there
            // is at least one box, so front() is not reached on an empty list.
            EXPECT_TRUE(boxes_.empty()) << "unexpected box: " << boxes_.front().text;
            return;
        }
        // Stops here unless there is exactly one box, as the lines below index it. An ASSERT
        // leaves only this helper: the calling test is marked failed but goes on.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, "OPC-DLL");
        EXPECT_EQ(boxes_[0].text, text);
        // LoadIconA returns the shared system icon, the same handle at each call, so comparing
        // handles is enough to compare icons.
        EXPECT_EQ(boxes_[0].icon, LoadIconA(nullptr, IDI_WARNING));
    }

    // Puts a known tree of one server, one group and one item in place and returns its text. A
    // failing load is then checked against it: unchanged text means the loader gave up before
    // touching the tree.
    std::string oldTree() {
        EXPECT_TRUE(load(writeConfig("old.osf",
                                     "[server]\nname = \"Old\"\nclass id = {00000000-0000-0000-0000-0000000000AA}\n"
                                     "[group]\nname = \"OldGroup\"\n[item]\nid = \"Old.Item\"\n")));
        // Loading the one item sized the queue to two slots. Without this reset, a later check for
        // capacity 0 would see those two instead of what the load under test did.
        queue_.reset();
        return describeTree(root());
    }

    // Handed to every load() of the test and not emptied between them; only oldTree() resets it. A
    // test that needs an unused queue for each case makes its own.
    ChangeQueue queue_;
    std::vector<CaughtBox> boxes_;
    std::string dir_;
    std::vector<std::string> written_;
    long baselineObjects_ = 0;
};

// Serve both as input in the descriptions and as expected output in the trees, so they must be
// spelled exactly as guidText() writes them.
const char kGuidA[] = "{12345678-9ABC-DEF0-0102-030405060708}";
const char kGuidB[] = "{CAFEBABE-0102-0304-A0A1-A2A3A4A5A6A7}";

}  // namespace

// The point at which a load fails decides what is left. A bad magic or outer version is found
// before the tree is touched, so the old tree stays. A bad archive version is found after it was
// emptied. Data that ends later leaves what was already built: the finished first server, but not
// the second one that was being read.
TEST_F(ConfigLoader, FailuresShowTheirBoxAndLeaveTheTreeAsDocumented) {
    struct Case {
        const char* what;
        std::string path;       // empty: a file that does not exist
        const char* box;
        const char* treeAfter;  // null: the old tree, untouched
    };
    // Kept in a named string because the last case stores only its c_str(); it has to outlive the
    // array.
    const std::string server1 = std::string("server \"First\" node \"\" ") + kGuidA + " context 21 flags 0 state 0\n"
                                "  group \"FG\" rate 500 kind 1 retrieval 1 flags 0\n"
                                "    item \"F.1\" path \"\" type 3\n"
                                "    item \"F.2\" path \"\" type 3\n";
    // For treeAfter, null and the empty text mean different things: null expects the old tree
    // unchanged, "" expects a tree with no servers. The writeBytes and writeConfig calls run once,
    // while the array is built, and their files last until TearDown.
    const Case cases[] = {
        {"missing file", dir_ + "\\absent.osf", kNotFound, nullptr},
        {"own format, wrong magic", kFixtures + "own_wrong_magic.osf", kFaulty, nullptr},
        {"own format, data ends inside the magic", kFixtures + "own_truncated_magic.osf", kFaulty, nullptr},
        {"own format, empty file", writeBytes("empty.osf", ""), kFaulty, nullptr},
        {"own format read as archive (upper-case OSF)",
         writeConfig("plant.OSF", std::string("[server]\nclass id = ") + kGuidA + "\n", true), kFaulty, nullptr},
        {"archive, outer version high word 2", kFixtures + "archive_outer_version_2.cfg", kFaulty, nullptr},
        {"archive, archive version high word 6", kFixtures + "archive_inner_version_6.cfg", kFaulty, ""},
        {"archive with a single version word", kFixtures + "archive_single_version.cfg", kFaulty, ""},
        {"archive, text length past the end", kFixtures + "archive_text_past_end.cfg", kFaulty,
         "server \"\" node \"\" {00000000-0000-0000-0000-000000000000} context 21 flags 0 state 0\n"},
        {"own format, data ends inside the second server", kFixtures + "own_truncated_second_server.osf", kFaulty,
         server1.c_str()},
    };
    // Each case starts by loading the old tree anew, since the case before it may have emptied or
    // partly replaced it. oldTree() also clears the queue, so the two queue checks speak of this
    // failed load alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = oldTree();
        EXPECT_FALSE(load(c.path));
        expectBox(c.box);
        EXPECT_EQ(describeTree(root()), c.treeAfter ? std::string(c.treeAfter) : before);
        EXPECT_EQ(queue_.capacity(), 0);
        EXPECT_FALSE(queue_.hasSlots());
    }
}

// A file too large for the process's address space: the archive cannot be
// allocated, which the loader reports as a faulty file before it touches the
// tree. The file is sparse (its size set, nothing written past the first
// bytes), and starts like a valid one-server file, so that a load that did
// get the memory would succeed and show no box.
TEST_F(ConfigLoader, FileTooLargeForMemoryIsFaultyAndLeavesTheTree) {
    // A 64-bit process can allocate an archive of any size such a file can have (the
    // loader then reads it and succeeds), so the failure only exists for 32-bit hosts.
    if (sizeof(void*) == 8) GTEST_SKIP() << "a 64-bit process has the memory for any such file";
    const std::string before = oldTree();
    // The length 8 must be given: the literal holds zero bytes, and the string would otherwise end
    // at the first of them, after five bytes.
    const std::string path = writeBytes("huge.osf", std::string("\xB0\xFF\x54\x05\x01\x00\x00\x00", 8));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 0x7FF00000 is 2,146,435,072, which is 1 MiB below 2^31 and so still fits a signed 32-bit
    // size. A larger value could fail on the size and not on the allocation this test is about.
    size.QuadPart = 0x7FF00000;  // just under 2 GiB, so that its size can still be found
    // Moving the pointer past the end and then setting the end there extends the file without
    // writing the bytes between.
    const bool sized = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // Closed before the assertion, so that a failure does not leak the handle. The load needs it
    // closed too: the file was opened with share mode 0, which keeps others from opening it.
    CloseHandle(file);
    ASSERT_TRUE(sized);
    EXPECT_FALSE(load(path));
    expectBox(kFaulty);
    EXPECT_EQ(describeTree(root()), before);
    EXPECT_EQ(queue_.capacity(), 0);
}

// The server being read when the data ended is not in the tree, so emptying the tree cannot free
// it. The object count returns to the baseline only if the loader released that server together
// with the groups and items already made for it.
TEST_F(ConfigLoader, AbandonedServerIsReleasedWithItsGroupsAndItems) {
    EXPECT_FALSE(load(kFixtures + "own_truncated_second_server.osf"));
    emptyTree();
    EXPECT_EQ(toolkit::toolkitCounters().objects, baselineObjects_);
}

TEST_F(ConfigLoader, ServerRecordVersionsOneTwoAndThree) {
    // The version 1 record comes out with an empty node and class context 21, the default; the
    // version 2 record below brings its own node and context 4.
    ASSERT_TRUE(load(kFixtures + "own_server_v1.osf"));
    expectBox(nullptr);
    EXPECT_EQ(describeTree(root()), std::string("server \"Old\" node \"\" ") + kGuidA + " context 21 flags 0 state 0\n"
              "  group \"G1\" rate 500 kind 1 retrieval 1 flags 0\n"
              "    item \"Tag.One\" path \"\" type 3\n"
              "    item \"Tag.Two\" path \"\" type 5\n");

    ASSERT_TRUE(load(kFixtures + "own_server_v2.osf"));
    EXPECT_EQ(describeTree(root()), std::string("server \"Mid\" node \"plc-host\" ") + kGuidB +
              " context 4 flags 0 state 0\n"
              "  group \"G2\" rate 500 kind 1 retrieval 1 flags 0\n"
              "    item \"Tag.A\" path \"Path\" type 8\n");

    // A version read as negative is below 2: no class context, the default.
    ASSERT_TRUE(load(writeConfig("vneg.osf", std::string("[server]\nversion = -1\nname = \"Neg\"\nclass id = ") +
                                                 kGuidA + "\n[group]\nname = \"GN\"\n")));
    EXPECT_EQ(describeTree(root()), std::string("server \"Neg\" node \"\" ") + kGuidA + " context 21 flags 0 state 0\n"
              "  group \"GN\" rate 1000 kind 1 retrieval 1 flags 0\n");

    // Version 3 with flags 0: client name and locale are read and ignored, and
    // the group count after them is found.
    ASSERT_TRUE(load(writeConfig("v3.osf", std::string("[server]\nversion = 3\nname = \"New\"\nclass id = ") + kGuidA +
                                               "\nclass context = 1\nflags = 0\nclient name = \"ignored\"\n"
                                               "locale = 0x0407\n[group]\nname = \"G3\"\n[item]\nid = \"N.1\"\n")));
    EXPECT_EQ(describeTree(root()), std::string("server \"New\" node \"\" ") + kGuidA + " context 1 flags 0 state 0\n"
              "  group \"G3\" rate 1000 kind 1 retrieval 1 flags 0\n"
              "    item \"N.1\" path \"\" type 0\n");
}

TEST_F(ConfigLoader, GroupFieldsAreAppliedOnlyWithTheirFlags) {
    struct Case {
        const char* groupLines;
        DWORD rate;
    };
    // Flag 0x1 alone decides whether the stored rate is used; 1000 is the rate of a group that was
    // given none. In the fourth case 0xE is 0x2, 0x4 and 0x8 without 0x1, so 250 is ignored. In
    // the third the flag is set, so even a rate of 0 is applied.
    const Case cases[] = {
        {"update rate = 250\n", 250},                          // flag 0x1 set with the field
        {"flags = 0\nupdate rate = 250\n", 1000},              // field present, flag clear
        {"flags = 0x1\nupdate rate = 0\n", 0},                // flag set, field 0
        {"flags = 0xE\nupdate rate = 250\ntime bias = -60\ndead band = 150.0\nlocale = 7\n", 1000},
        {"dead band = 150.0\nupdate rate = 20\n", 20},          // a refused dead band does not stop the group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groupLines);
        ASSERT_TRUE(load(writeConfig("flags.osf", std::string("[server]\nclass id = ") + kGuidA +
                                                      "\n[group]\nname = \"G\"\n" + c.groupLines +
                                                      "[item]\nid = \"I\"\n")));
        toolkit::ChildList<toolkit::OpcServer>::Walk servers(root().serverList());
        ASSERT_EQ(servers.size(), 1u);
        toolkit::ChildList<toolkit::OpcGroup>::Walk groups(servers[0]->groupList());
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_STREQ(groups[0]->getGroupName(), "G");
        EXPECT_EQ(groups[0]->getUpdateRate(), c.rate);
        // Finding the one item shows that the loader read past all group fields, used or ignored,
        // and met the item at the right place.
        EXPECT_EQ(groups[0]->itemList().count(), 1u);
    }
}

TEST_F(ConfigLoader, DuplicateAndEmptyGroupNamesKeepGeneratedNames) {
    ASSERT_TRUE(load(writeConfig("names.osf", std::string("[server]\nclass id = ") + kGuidA +
                                                  "\n[group]\nname = \"Fast\"\n[group]\nname = \"Fast\"\n"
                                                  "[group]\nname = \"\"\n[group]\nname = \"Slow\"\n")));
    toolkit::ChildList<toolkit::OpcServer>::Walk servers(root().serverList());
    ASSERT_EQ(servers.size(), 1u);
    toolkit::ChildList<toolkit::OpcGroup>::Walk groups(servers[0]->groupList());
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_STREQ(groups[0]->getGroupName(), "Fast");
    EXPECT_STREQ(groups[3]->getGroupName(), "Slow");
    // Groups 1 and 2 are the second "Fast" and the empty name. Only what matters is fixed here:
    // their names are not empty, clash with no stored name and, checked below, differ from each
    // other.
    for (size_t i : {size_t(1), size_t(2)}) {
        const std::string name = groups[i]->getGroupName();
        EXPECT_FALSE(name.empty()) << i;
        EXPECT_NE(name, "Fast") << i;
        EXPECT_NE(name, "Slow") << i;
    }
    EXPECT_STRNE(groups[1]->getGroupName(), groups[2]->getGroupName());
}

// osftool build warns of each group the loader renames and names the name
// it gets: the names the warnings give are the names the loaded groups have.
TEST_F(ConfigLoader, BuildWarningsNameTheGroupNamesTheLoaderGives) {
    const std::string server = std::string("[server]\nclass id = ") + kGuidA + "\n";
    struct Case {
        const char* file;
        std::string description;
        size_t renamed;
    };
    // The counts follow from names as loaded. "A\x00B" ends at its zero byte and so equals "A".
    // The narrow and the wide F with u-umlaut are the same text once narrowed, and the unknown tag
    // gives an empty name. In second.osf the first "G" of the second server is kept, because names
    // must differ only within one server.
    const Case cases[] = {
        {"taken.osf", server + "[group]\nname = \"Fast\"\n[group]\nname = \"Fast\"\n[group]\n[group]\nname = \"Group2\"\n"
                               "[group]\nname = \"Group1\"\n[group]\nname = \"Slow\"\n", 3},
        {"zero_byte.osf", server + "[group]\nname = \"A\\x00B\"\n[group]\nname = \"A\"\n[group]\nname = \"Group1\"\n", 1},
        {"wide.cfg", server + "[group]\nname = \"F\\xFC\"\n[group]\nname = w\"F\\u00FC\"\n[group]\nname = tag(0x41, 2)\n"
                              "[group]\nname = \"Group4\"\n", 2},
        {"second.osf", server + "[group]\nname = \"G\"\n" + server + "name = \"Other\"\n[group]\nname = \"G\"\n[group]\nname = \"G\"\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        osftool::DescriptionOptions options;
        options.format = osftool::formatForName(c.file);
        options.sourceName = c.file;
        // Reads the same text under the same source name as the later writeConfig() call, so the
        // model, the warnings and the loaded file describe the same groups.
        const osftool::ConfigFile model = osftool::readDescription(c.description, options);
        const osftool::ConfigReview review = osftool::reviewConfiguration(model, c.file, osftool::kLibraryDelimiter);
        EXPECT_TRUE(review.errors.empty());
        EXPECT_EQ(review.warnings.size(), c.renamed);
        // Per group, in file order: its record's name, or the one its warning gives.
        std::vector<std::string> expected;
        for (const osftool::ServerRecord& s : model.servers) {
            for (const osftool::GroupRecord& g : s.groups) {
                // The name the loader would see, not the raw record. It stands unless a warning
                // for this group's line gives another.
                std::string name = osftool::loadedText(g.name);
                const std::string at = std::string(c.file) + ":" + std::to_string(g.line) + ": warning: ";
                for (const std::string& w : review.warnings) {
                    const size_t given = w.find("names this group \"");
                    if (w.compare(0, at.size(), at) != 0 || given == std::string::npos) continue;
                    // 18 is the length of the searched text, names this group and its opening
                    // quote included, so start is the first character of the new name. The name
                    // then runs to the next quote. Changing the wording searched for means
                    // changing this number too.
                    const size_t start = given + 18;
                    name = w.substr(start, w.find('"', start) - start);
                }
                expected.push_back(name);
            }
        }
        ASSERT_TRUE(load(writeConfig(c.file, c.description)));
        std::vector<std::string> loaded;
        toolkit::ChildList<toolkit::OpcServer>::Walk servers(root().serverList());
        for (toolkit::OpcServer* s : servers) {
            toolkit::ChildList<toolkit::OpcGroup>::Walk groups(s->groupList());
            for (toolkit::OpcGroup* g : groups) loaded.push_back(g->getGroupName());
        }
        // Compares whole lists, so the order of groups over all servers has to agree as well as
        // the names.
        EXPECT_EQ(loaded, expected);
    }
}

// Types pass through as numbers: R8 is 5, I4|ARRAY is 3 + 0x2000 = 8195, and 0x4005 is 16389.
// Three items with the same id all stay. Of kind 0x102 and retrieval 0x203 only the low bytes, 2
// and 3, show in the tree.
TEST_F(ConfigLoader, KindRetrievalItemsAndTextsAreHandedOnAsStored) {
    const std::string longId(200, 'L');
    ASSERT_TRUE(load(writeConfig("kinds.osf",
                                 std::string("[server]\nname = \"S\\xBA\"\nnode = \"n\"\nclass id = ") + kGuidB +
                                     "\n[group]\nname = \"Pub\"\nkind = public\nretrieval = cyclic\n"
                                     "[item]\nid = \"Same\"\ntype = R8\n[item]\nid = \"Same\"\ntype = I4|ARRAY\n"
                                     "[item]\nid = \"Same\"\naccess path = \"p\"\ntype = 0x4005\n"
                                     "[group]\nname = \"Odd\"\nkind = 0x102\nretrieval = 0x203\n"
                                     "[item]\nid = \"" + longId + "\"\n")));
    EXPECT_EQ(describeTree(root()), std::string("server \"S\\xBA\" node \"n\" ") + kGuidB + " context 21 flags 0 state 0\n"
              "  group \"Pub\" rate 1000 kind 2 retrieval 2 flags 0\n"
              "    item \"Same\" path \"\" type 5\n"
              "    item \"Same\" path \"\" type 8195\n"
              "    item \"Same\" path \"p\" type 16389\n"
              "  group \"Odd\" rate 1000 kind 2 retrieval 3 flags 0\n"
              "    item \"" + longId + "\" path \"\" type 0\n");
}

TEST_F(ConfigLoader, LengthBytesFrom128UpAreLengths) {
    ASSERT_TRUE(load(kFixtures + "own_long_string.osf"));
    toolkit::ChildList<toolkit::OpcServer>::Walk servers(root().serverList());
    ASSERT_EQ(servers.size(), 1u);
    toolkit::ChildList<toolkit::OpcGroup>::Walk groups(servers[0]->groupList());
    ASSERT_EQ(groups.size(), 1u);
    toolkit::ChildList<toolkit::OpcItem>::Walk items(groups[0]->itemList());
    ASSERT_EQ(items.size(), 1u);
    // The length 200 is the byte 0xC8. Read as a signed char it would be -56, and the text would
    // be lost or the load would fail.
    EXPECT_EQ(std::string(items[0]->getItemId()), std::string(200, 'L'));
}

TEST_F(ConfigLoader, QueueGetsOneSlotMoreThanTheItems) {
    struct Case {
        std::string description;
        int capacity;
    };
    const std::string server = std::string("[server]\nclass id = ") + kGuidA + "\n";
    // The first case has 3 items in one server and 1 + 3 in the other, 7 in all, hence 8 slots.
    // The extra slot is added only when there are items: with none the capacity is 0, not 1, and
    // the queue has no slots.
    const Case cases[] = {
        {server + "[group]\n[item]\n[item]\n[item]\n" + server + "[group]\n[item]\n[group]\n[item]\n[item]\n[item]\n", 8},
        {server + "[group]\n[item]\n", 2},
        {server + "[group]\n" + server, 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // A new queue for each case, so that a capacity of 0 cannot be confused with one left from
        // the case before. Because load() always uses queue_, the loader is called directly here,
        // with its own catcher.
        ChangeQueue fresh;
        MessageBoxCatcher catcher;
        ASSERT_TRUE(loadConfiguration(writeConfig("count.osf", c.description).c_str(), root(), fresh));
        EXPECT_EQ(fresh.capacity(), c.capacity) << c.description;
        EXPECT_EQ(fresh.hasSlots(), c.capacity > 0) << c.description;
        EXPECT_TRUE(catcher.boxes().empty());
    }
}

TEST_F(ConfigLoader, EightByteFileLoadsAnEmptyTree) {
    // The returned text is not needed; the call only makes sure there is a tree for the empty file
    // to remove.
    oldTree();
    ASSERT_TRUE(load(kFixtures + "own_no_servers.osf"));
    expectBox(nullptr);
    EXPECT_EQ(describeTree(root()), "");
    EXPECT_EQ(queue_.capacity(), 0);
}

TEST_F(ConfigLoader, EveryObjectIsMadeThroughTheCreatorAndNoPlaceholderRemains) {
    // The counters run on from earlier tests, so only their growth during this load is checked: 2
    // servers, 1 + 2 groups, and 2 + 1 items.
    const int servers = creator().servers, groups = creator().groups, items = creator().items;
    ASSERT_TRUE(load(writeConfig("made.osf", std::string("[server]\nclass id = ") + kGuidA +
                                                 "\n[group]\n[item]\n[item]\nid = \"X\"\n[server]\nclass id = " +
                                                 kGuidA + "\n[group]\n[group]\n[item]\n")));
    EXPECT_EQ(creator().servers - servers, 2);
    EXPECT_EQ(creator().groups - groups, 3);
    EXPECT_EQ(creator().items - items, 3);
    EXPECT_EQ(describeTree(root()).find("Vorlo"), std::string::npos) << describeTree(root());
}

TEST_F(ConfigLoader, ArchiveVersionsRestoreTheirFields) {
    // The fixtures differ only in the fields their version adds; the rest of
    // the tree must come out the same. 'w' texts are narrowed with the ANSI
    // code page (1252 here: a-umlaut is 0xE4), an unknown tag gives "".
    const char* expected =
        "server \"ArcServer\" node \"\" {12345678-9ABC-DEF0-0102-030405060708} context 21 flags 3 state 0\n"
        "  group \"Fast\" rate 250 kind 1 retrieval 1 flags 74\n"
        "    item \"Arc.Int\" path \"\" type 3\n"
        "    item \"Arc.W\\xE4rme\" path \"p\" type 5\n"
        "  group \"Pub\" rate 0 kind 2 retrieval 2 flags 0\n"
        "    item \"\" path \"\" type 0\n"
        "server \"Second\" node \"node2\" {CAFEBABE-0102-0304-A0A1-A2A3A4A5A6A7} context 4 flags 0 state 0\n"
        "  group \"G\" rate 1000 kind 1 retrieval 1 flags 2\n"
        "    item \"S.1\" path \"\" type 0\n";
    for (const char* name : {"archive_30013.cfg", "archive_40000.cfg", "archive_40001.cfg"}) {
        SCOPED_TRACE(name);
        // Without the old tree in between, the second and third file would be loaded over an
        // identical tree, and a load that changed nothing would pass.
        oldTree();
        // Read after oldTree(), which makes an item of its own. The four that follow are Arc.Int,
        // the one with the umlaut, the empty one and S.1; with the extra slot that gives the
        // capacity of 5.
        const int items = creator().items;
        ASSERT_TRUE(load(kFixtures + name));
        expectBox(nullptr);
        EXPECT_EQ(describeTree(root()), expected);
        EXPECT_EQ(creator().items - items, 4);
        EXPECT_EQ(queue_.capacity(), 5);
    }
}

TEST_F(ConfigLoader, ArchiveOfOsftoolIsLoadedWithLogonFields) {
    // A password in the file must not stop the load or appear in the tree.
    ASSERT_TRUE(load(writeConfig("secure.cfg", std::string("[server]\nname = \"Sec\"\nclass id = ") + kGuidA +
                                                   "\nlogon user = \"operator\"\nlogon password = \"s3cret\"\n"
                                                   "[group]\nname = \"G\"\n[item]\nid = \"I\"\n")));
    expectBox(nullptr);
    const std::string tree = describeTree(root());
    // The rate is 0 although the description names none, where the own format gives 1000: an
    // archive's rate is taken as stored, without a flag that could leave the default in place.
    EXPECT_EQ(tree, std::string("server \"Sec\" node \"\" ") + kGuidA + " context 21 flags 0 state 0\n"
              "  group \"G\" rate 0 kind 1 retrieval 1 flags 0\n"
              "    item \"I\" path \"\" type 0\n");
}

TEST_F(ConfigLoader, ArchiveNotInLoadingModeIsRefusedWithoutTouchingTheTree) {
    const std::string before = oldTree();
    toolkit::ToolkitArchive archive(12);
    const unsigned char bytes[12] = {0x01, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(archive.data(), bytes, sizeof bytes);
    // A new archive is not in loading mode. The same object and bytes are accepted below once the
    // mode is set, so the refusal is due to the mode alone and must not have consumed any of the
    // data.
    EXPECT_EQ(root().restoreArchive(archive), 0);
    EXPECT_EQ(describeTree(root()), before);
    archive.setLoading(true);
    EXPECT_EQ(root().restoreArchive(archive), 1);  // version 0x00040001, no servers
    EXPECT_EQ(describeTree(root()), "");
}

TEST_F(ConfigLoader, SecondLoadReplacesTheWholeTree) {
    ASSERT_TRUE(load(kFixtures + "own_server_v2.osf"));
    ASSERT_TRUE(load(kFixtures + "own_server_v1.osf"));
    const std::string tree = describeTree(root());
    EXPECT_EQ(tree.find("Mid"), std::string::npos) << tree;
    EXPECT_NE(tree.find("server \"Old\""), std::string::npos) << tree;
    emptyTree();
    // Back at the baseline only if the second load released the first tree instead of merely
    // unhooking it.
    EXPECT_EQ(toolkit::toolkitCounters().objects, baselineObjects_);
}

// ---------------------------------------------------------------------------
// What the loaded fields do once the tree connects: the simulation server
// (in process) records the requests it gets, which shows the fields that the
// tree keeps out of sight (client name, locale, keep-alive, item dead bands,
// logon user) reaching the server, or not, as their flags and the archive
// version decide.

namespace {

// The simulation server's controls; null when it is not beside the test or
// does not register.
SimControls* simulation() { return simControls(nullptr); }

// The recorded requests of one method, one line each.
std::vector<std::string> requests(const char* method) {
    std::vector<std::string> lines;
    // The tab ends the method name, so that a longer name starting the same way does not match.
    // For a record whose last field is the call, the search below adds the tab itself.
    const std::string call = std::string("call=") + method + "\t";
    for (int i = 0; i < simulation()->recordCount(); ++i) {
        char buf[2048];
        // A negative result means the record could not be read into the buffer; it is left out,
        // and buf is not looked at.
        if (simulation()->recordGet(i, buf, sizeof buf) >= 0 && (std::string(buf) + "\t").find(call) != std::string::npos)
            lines.push_back(buf);
    }
    return lines;
}

std::string logonUser() {
    // Zeroed first, so the result is an empty text when the simulation writes nothing.
    char buf[256] = {};
    simulation()->lastLogonUser(buf, sizeof buf);
    return buf;
}

const char kSimClass[] = SIMSERVER_CLSID_DA30_TEXT;

}  // namespace

class ConfigLoaderConnected : public ConfigLoader {
protected:
    // The base SetUp comes first, as it empties the tree and sets the directory. When the
    // assertion fails GoogleTest does not run the test body, so the tests may use simulation()
    // without a null check.
    void SetUp() override {
        ConfigLoader::SetUp();
        ASSERT_NE(simulation(), nullptr) << "simserver.dll is not beside the test or does not register";
        simulation()->reset();
    }

    // Loads, connects and starts the tree, and returns with the record of the
    // requests the start made.
    void loadAndStart(const std::string& path) {
        ASSERT_TRUE(load(path));
        expectBox(nullptr);
        // Cleared between load and start, so the counts in the tests hold only the requests made
        // by startAll().
        simulation()->recordClear();
        ASSERT_TRUE(root().startAll(true, -1));
    }
};

TEST_F(ConfigLoaderConnected, ServerFlagsDecideClientNameAndLocale) {
    struct Case {
        const char* flags;
        size_t clientNameCalls;
        size_t localeCalls;
    };
    // 0x100 lets the client name through and 0x8 the locale; 0x108 is both. The name and locale
    // are in the file in all four cases, so only the flags can make the difference.
    const Case cases[] = {{"0x108", 1, 1}, {"0x100", 1, 0}, {"0x8", 0, 1}, {"0", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        loadAndStart(writeConfig("flags.osf", std::string("[server]\nname = \"Sim\"\nclass id = ") + kSimClass +
                                                  "\nclass context = 1\nflags = " + c.flags +
                                                  "\nclient name = \"Bench 3\"\nlocale = 0x0407\n"
                                                  "[group]\nname = \"G\"\n[item]\nid = \"Sim.Ramp\"\n"));
        EXPECT_EQ(requests("IOPCCommon::SetClientName").size(), c.clientNameCalls);
        EXPECT_EQ(requests("IOPCCommon::SetLocaleID").size(), c.localeCalls);
        // One group was added in each case, which proves the server was connected: a count of 0
        // above then means the call was left out, not that nothing ran.
        EXPECT_EQ(requests("IOPCServer::AddGroup").size(), 1u);
        emptyTree();
    }
}

TEST_F(ConfigLoaderConnected, PublicGroupIsLookedUpByItsName) {
    loadAndStart(writeConfig("public.osf", std::string("[server]\nname = \"Sim\"\nclass id = ") + kSimClass +
                                               "\nclass context = 1\n[group]\nname = \"PublicSignals\"\nkind = public\n"
                                               "[group]\nname = \"Own\"\n[item]\nid = \"Sim.Ramp\"\n"));
    // A public group already exists on the server, so it is looked up by name and not added. The
    // only AddGroup request must therefore be the one for "Own".
    const std::vector<std::string> lookups = requests("IOPCServerPublicGroups::GetPublicGroupByName");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_NE(lookups[0].find("group=PublicSignals"), std::string::npos) << lookups[0];
    const std::vector<std::string> added = requests("IOPCServer::AddGroup");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(added[0].find("group=Own"), std::string::npos) << added[0];
}

TEST_F(ConfigLoaderConnected, ArchiveVersionDecidesKeepAliveItemDeadbandAndLogon) {
    struct Case {
        const char* version;
        bool keepAliveAndDeadband;
        bool logon;
    };
    // Keep-alive and item dead bands come with 0x00040000, the logon fields with 0x00040001. The
    // text built below includes a field only where the version has it, and the calls that reach
    // the server must follow the same steps.
    const Case cases[] = {{"0x00030013", false, false}, {"0x00040000", true, false}, {"0x00040001", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string text = std::string("outer version = ") + c.version + "\narchive version = " + c.version +
                           "\n[server]\nname = \"Sim\"\nclass id = " + kSimClass + "\nclass context = 1\n";
        if (c.logon) text += "logon user = \"operator\"\nlogon password = \"pw\"\n";
        text += "[group]\nname = \"Fast\"\nupdate rate = 100\n";
        if (c.keepAliveAndDeadband) text += "keep alive = 5000\n";
        text += "[item]\nid = \"Sim.Ramp\"\n";
        if (c.keepAliveAndDeadband) text += "dead band = 1.5\n";
        text += "[item]\nid = \"Sim.Sine\"\n";
        // 150 is outside what an item accepts, while 1.5 is within it. So the two items lead to a
        // single SetItemDeadband request, for Sim.Ramp, and the refused value does not stop the
        // load.
        if (c.keepAliveAndDeadband) text += "dead band = 150\n";  // refused by the item
        loadAndStart(writeConfig("arch.cfg", text));

        EXPECT_EQ(requests("IOPCGroupStateMgt2::SetKeepAlive").size(), c.keepAliveAndDeadband ? 1u : 0u);
        const std::vector<std::string> deadbands = requests("IOPCItemDeadbandMgt::SetItemDeadband");
        ASSERT_EQ(deadbands.size(), c.keepAliveAndDeadband ? 1u : 0u);
        if (!deadbands.empty()) {
            EXPECT_NE(deadbands[0].find("Sim.Ramp"), std::string::npos) << deadbands[0];
            EXPECT_EQ(deadbands[0].find("Sim.Sine"), std::string::npos) << deadbands[0];
        }
        EXPECT_EQ(logonUser(), c.logon ? "operator" : "");
        // Takes the tree off the server before the simulation is reset, so the reset does not meet
        // a connection of this case and the next one starts from a fresh simulation.
        emptyTree();
        simulation()->reset();
    }
}
