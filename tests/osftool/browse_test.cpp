// osftool browse against the simulation server loaded into this process:
// the walks through IOPCBrowse and through IOPCBrowseServerAddressSpace
// (hierarchical and flat), the limits, progress, and a browsed description
// that builds and connects with tagwire.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "opc/opc_com.h"
#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tests/support/sim_server_loader.h"
#include "tests/tagwire_io/sim_bench.h"
#include "toolkit/com_ptr.h"
#include "toolkit/server_activation.h"

namespace {

// Runs osftool's browse command inside this process and checks its text, its exit code and, in two
// tests, what tagwire delivers from it. The fixture resets the simulation server and adds five
// Plant items; a test then picks a row of kWalks, sets the server's browse mode for it and calls
// osftool(). The small parsers turn the printed description back into IDs, comments and type
// hints, which are compared with fixed lists or with the server's own flat list. The server's
// mode, call records and injected failures are shared state in this process, so they must be set
// before the tool runs.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Takes over the stream and closes it, so a caller must not use it afterwards. The rewind is
// needed because the tool leaves the position behind its last write. A null stream gives an empty
// text.
std::string contents(std::FILE* file) {
    std::string text;
    if (!file) return text;
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    std::fclose(file);
    return text;
}

// Calls the tool's entry point directly instead of starting a process, so the failures and browse
// modes set through sim_ apply to the server that the tool talks to.
ToolRun osftool(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ToolRun run;
    run.code = osftool::runCommandLine(args, out, err);
    run.out = contents(out);
    run.err = contents(err);
    return run;
}

// The browsed items: each `id = "..."` line with its comment.
struct Listed {
    std::string id;
    // The text after "# " on the same line, such as "R4, read"; empty when the line has none.
    std::string comment;
};

// The leading newline in the search text ties a match to the start of a line, so an item written
// as "# id = ..." is not listed here; commentedItems finds those.
std::vector<Listed> listedItems(const std::string& description) {
    std::vector<Listed> items;
    size_t at = 0;
    while ((at = description.find("\nid = \"", at)) != std::string::npos) {
        // Skips the 7 characters of the search text, newline and opening quote included, to the
        // first character of the ID.
        const size_t start = at + 7;
        const size_t end = description.find('"', start);
        const size_t lineEnd = description.find('\n', end);
        // This search may run past the line and find the "# " of a later one. The comparison with
        // lineEnd below drops such a hit, and also the case where nothing is found, since npos is
        // never below lineEnd.
        const size_t hash = description.find("# ", end);
        Listed item;
        item.id = description.substr(start, end - start);
        if (hash < lineEnd) item.comment = description.substr(hash + 2, lineEnd - hash - 2);
        items.push_back(item);
        // Goes on from the closing quote, before the line's end, so that the newline which starts
        // a directly following id line can still match.
        at = end;
    }
    return items;
}

std::vector<std::string> idsOf(const std::vector<Listed>& items) {
    std::vector<std::string> ids;
    for (const Listed& item : items) ids.push_back(item.id);
    return ids;
}

// Cuts each wide character to one byte, which keeps the text only for ASCII IDs.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The address space as the server's own flat list gives it, for comparison.
std::vector<std::string> flatListOfServer(const CLSID& classId) {
    // Asks the server without going through osftool, so the result is an independent yardstick. A
    // failure gives an empty list, not an error; callers therefore check for a minimum size before
    // they trust an equal comparison.
    std::vector<std::string> ids;
    toolkit::ComPtr<IOPCBrowseServerAddressSpace> space;
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IOPCBrowseServerAddressSpace,
                                space.putVoid())))
        return ids;
    toolkit::ComPtr<IEnumString> strings;
    // VT_EMPTY and 0 ask for items of every type and every access right. The pointer is tested as
    // well because a success code such as S_FALSE passes FAILED.
    if (FAILED(space->BrowseOPCItemIDs(OPC_FLAT, L"", VT_EMPTY, 0, strings.put())) || !strings) return ids;
    LPOLESTR one = nullptr;
    ULONG fetched = 0;
    // Next returns S_OK only while it delivers the one string asked for, so the end of the list
    // stops the loop. Each string belongs to the caller and is freed after it is copied.
    while (strings->Next(1, &one, &fetched) == S_OK && fetched == 1) {
        ids.push_back(narrow(one));
        CoTaskMemFree(one);
    }
    return ids;
}

// Takes its own copy, so the caller's order stays as it was. Tests compare through it where the
// order in which a walk meets the items does not matter.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The item IDs of a description whose [item] is written as comments only.
std::vector<std::string> commentedItems(const std::string& description) {
    std::vector<std::string> ids;
    size_t at = 0;
    while ((at = description.find("\n# id = \"", at)) != std::string::npos) {
        // 9 is the length of the search text with its newline and opening quote.
        const size_t start = at + 9;
        ids.push_back(description.substr(start, description.find('"', start) - start));
        at = start;
    }
    return ids;
}

// Item ID -> the requested type of its commented type line.
std::map<std::string, std::string> typeHints(const std::string& description) {
    std::map<std::string, std::string> hints;
    for (const Listed& item : listedItems(description)) {
        // The closing quote belongs to the search text so that an ID does not match a longer one
        // that starts with it, as Static.I1 would match Static.I16.
        const size_t line = description.find("\nid = \"" + item.id + "\"");
        // line points at the newline before the id line, so the search starts one further on to
        // find the newline that ends it.
        const size_t next = description.find('\n', line + 1);
        // Only a type line directly below the id line counts; an item without one gets no entry in
        // the map, which is how tests tell that it has no hint.
        if (description.compare(next, 10, "\n# type = ") != 0) continue;
        const size_t start = next + 10;
        // Takes the word up to the next space: "# type = R8   # I8 values ..." below Static.I8
        // gives hints["Static.I8"] = "R8".
        hints[item.id] = description.substr(start, description.find(' ', start) - start);
    }
    return hints;
}

// The first queue entry of each item of a built description, connected
// through tagwire.dll; the paths that never arrived stay out.
std::map<std::string, QueueEntry> firstEntries(const std::string& path, const std::vector<std::string>& ids,
                                               const std::string& prefix) {
    std::map<std::string, QueueEntry> entries;
    // A failed connection gives an empty map, which the callers notice by comparing its size with
    // the number of IDs.
    if (tw().connect(path.c_str()) != 0) return entries;
    waitUntil([&] {
        // emplace leaves an existing key alone, so a later data change cannot replace an item's
        // first entry. The prefix is cut off so that the keys are plain item IDs, as in typeHints.
        for (const QueueEntry& entry : drainQueue())
            if (entry.path.compare(0, prefix.size(), prefix) == 0)
                entries.emplace(entry.path.substr(prefix.size()), entry);
        // ids serves only for its size: the wait ends once that many different items have arrived,
        // or at the deadline, and disconnect follows in both cases.
        return entries.size() == ids.size();
    });
    tw().disconnect();
    return entries;
}

// Gives each test a freshly reset server with the same five Plant items. Several tests expect
// exactly these IDs or the count 5, so an item added under Plant changes their expected results
// too.
class Browse : public ::testing::Test {
protected:
    // The test thread needs COM before flatListOfServer or createServerObject can be called on it.
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

    void SetUp() override {
        std::string problem;
        sim_ = simControls(&problem);
        ASSERT_NE(sim_, nullptr) << problem;
        sim_->reset();
        // Keeps the simulation from changing values by itself, so a test sees only what it caused.
        sim_->runSimulation(0);
        // A small plant three levels deep beside the default items.
        addItem(L"Plant.Flow", VT_R4, OPC_READABLE);
        // The rights differ on purpose between the items: read, write and read/write each have to
        // appear in the listed comments.
        addItem(L"Plant.Line1.Temperature", VT_R8, OPC_READABLE | OPC_WRITEABLE);
        addItem(L"Plant.Line1.Valve", VT_BOOL, OPC_WRITEABLE);
        addItem(L"Plant.Line2.Motor.Speed", VT_I4, OPC_READABLE);
        addItem(L"Plant.Line2.Motor.Name", VT_BSTR, OPC_READABLE | OPC_WRITEABLE);
    }
    void TearDown() override {
        // sim_ is null when SetUp could not get the controls; TearDown runs even then.
        if (sim_) sim_->reset();
    }

    // A failed assertion leaves only this helper, so SetUp goes on with the next item, but
    // googletest then skips the test body.
    void addItem(const wchar_t* id, VARTYPE vt, DWORD rights) {
        ASSERT_EQ(sim_->addItem(id, vt, rights, L"", nullptr), 0);
    }

    SimControls* sim_ = nullptr;
};

// How each kind of server is walked.
struct Walk {
    const char* name;
    const char* progId;
    const CLSID* classId;
    bool hierarchical;  // the 2.0 interface answers hierarchically
    // The words the description's head must show after "through ", by which a test knows that the
    // tool really took this way.
    const char* method;
    // Null for both walks of the 2.0 interface, and tests also use that to tell them from the
    // IOPCBrowse walk.
    const char* pagedCall;  // the call that a page size of 2 multiplies
};

const CLSID kDa30 = SIMSERVER_CLSID_DA30;
const CLSID kDa20 = SIMSERVER_CLSID_DA20;

// The last two rows use the same server and differ only in its browse mode, so each test calls
// setHierarchicalBrowse for a row before it runs the tool.
// AFailedBrowseCallEndsTheRunWithoutOutput picks rows by index and depends on their order.
const Walk kWalks[] = {
    {"IOPCBrowse", SIMSERVER_PROGID_DA30, &kDa30, false, "IOPCBrowse", "IOPCBrowse::Browse"},
    {"AddressSpaceHierarchical", SIMSERVER_PROGID_DA20, &kDa20, true, "IOPCBrowseServerAddressSpace, hierarchical",
     nullptr},
    {"AddressSpaceFlat", SIMSERVER_PROGID_DA20, &kDa20, false, "IOPCBrowseServerAddressSpace, flat", nullptr},
};

TEST_F(Browse, EveryWalkFindsTheWholeSpaceWithTypesAndRights) {
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        const std::vector<std::string> expected = flatListOfServer(*walk.classId);
        // Guards the comparison below: if the flat list had failed and the tool found nothing, two
        // empty lists would be equal.
        ASSERT_GT(expected.size(), 40u);

        // Clears the records after flatListOfServer has made its own calls, so that the count
        // below covers the tool's run alone.
        sim_->recordClear();
        const ToolRun all = osftool({"browse", walk.progId, "--page-size", "2"});
        ASSERT_EQ(all.code, 0) << all.err;
        EXPECT_NE(all.out.find(std::string("through ") + walk.method + ":"), std::string::npos) << all.out;
        const std::vector<Listed> items = listedItems(all.out);
        EXPECT_EQ(sorted(idsOf(items)), sorted(expected));
        if (walk.pagedCall) {
            // Far more calls than branches: the walk followed the continuation points.
            EXPECT_GT(sim_->recordCountOf(walk.pagedCall), static_cast<int>(expected.size() / 2));
        }

        // The filter is in lower case while the IDs start with "Plant.", so this also checks that
        // matching ignores case.
        const ToolRun plant = osftool({"browse", walk.progId, "--filter", "plant.*"});
        ASSERT_EQ(plant.code, 0) << plant.err;
        std::vector<std::string> lines;
        for (const Listed& item : listedItems(plant.out)) lines.push_back(item.id + " # " + item.comment);
        EXPECT_EQ(sorted(lines), (std::vector<std::string>{
                                     "Plant.Flow # R4, read",
                                     "Plant.Line1.Temperature # R8, read/write",
                                     "Plant.Line1.Valve # BOOL, write",
                                     "Plant.Line2.Motor.Name # BSTR, read/write",
                                     "Plant.Line2.Motor.Speed # I4, read",
                                 }));
    }
}

TEST_F(Browse, ServersWithoutItemPropertiesGiveTheirItemsWithoutTypes) {
    const ToolRun run = osftool({"browse", SIMSERVER_PROGID_DA10, "--filter", "Plant.Line1.*"});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines;
    for (const Listed& item : listedItems(run.out)) lines.push_back(item.id + " # " + item.comment);
    // Items of unknown type are still listed as real items, unlike those whose properties a server
    // refuses, which become comments.
    EXPECT_EQ(sorted(lines), (std::vector<std::string>{"Plant.Line1.Temperature # type unknown, rights unknown",
                                                       "Plant.Line1.Valve # type unknown, rights unknown"}));
}

TEST_F(Browse, DepthAndCountLimitTheWalk) {
    struct Case {
        const char* option;
        const char* value;
        std::vector<std::string> ids;  // sorted
        // Only null or not null matters: it says whether the depth message must be present or
        // absent. The text itself is not compared.
        const char* note;              // the description says why items are missing
    };
    // Every part of an ID counts as one level. Plant is level 1 and only a branch, so depth 1
    // gives no item; Plant.Flow is at 2, Plant.Line1.Valve at 3 and Plant.Line2.Motor.Speed at 4.
    // The last case sets the count to exactly the five matches, which must not be reported as a
    // stop at the limit.
    const Case cases[] = {
        {"--max-depth", "1", {}, "below the depth limit"},
        {"--max-depth", "2", {"Plant.Flow"}, "below the depth limit"},
        {"--max-depth", "3", {"Plant.Flow", "Plant.Line1.Temperature", "Plant.Line1.Valve"}, "below the depth limit"},
        {"--max-depth", "4",
         {"Plant.Flow", "Plant.Line1.Temperature", "Plant.Line1.Valve", "Plant.Line2.Motor.Name",
          "Plant.Line2.Motor.Speed"},
         nullptr},
        {"--max-count", "5",
         {"Plant.Flow", "Plant.Line1.Temperature", "Plant.Line1.Valve", "Plant.Line2.Motor.Name",
          "Plant.Line2.Motor.Speed"},
         nullptr},
    };
    for (const Walk& walk : kWalks) {
        if (!walk.pagedCall && !walk.hierarchical) continue;  // a flat list has no depth
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(walk.name) + " " + c.option + " " + c.value);
            const ToolRun run = osftool({"browse", walk.progId, "--filter", "Plant.*", c.option, c.value});
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(sorted(idsOf(listedItems(run.out))), c.ids);
            EXPECT_EQ(run.out.find("below the depth limit") != std::string::npos, c.note != nullptr) << run.out;
            EXPECT_EQ(run.out.find("stopped at the item limit"), std::string::npos) << run.out;
        }
    }
    // A count below what the filter finds stops the walk, in every kind of walk.
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(std::string(walk.name) + " --max-count 2");
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        const ToolRun run = osftool({"browse", walk.progId, "--filter", "Plant.*", "--max-count", "2"});
        ASSERT_EQ(run.code, 0) << run.err;
        // Only the number is checked, because which two of the five items come first depends on
        // the walk's order.
        EXPECT_EQ(listedItems(run.out).size(), 2u);
        EXPECT_NE(run.out.find("stopped at the item limit"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("stopped at --max-count"), std::string::npos) << run.err;
    }
}

TEST_F(Browse, LargeSpacesReportProgressOnStandardError) {
    // 2500 items pass the thousand mark twice, so the progress lines for 1000 and 2000 must appear
    // and the final line must give 2500.
    ASSERT_EQ(sim_->addItemsBulk(L"Bulk.Tag", 2500, VT_I4), 2500);
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        const ToolRun run = osftool({"browse", walk.progId, "--filter", "Bulk.*"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(listedItems(run.out).size(), 2500u);
        EXPECT_NE(run.err.find("osftool: browse: 1000 items so far\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("osftool: browse: 2000 items so far\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("osftool: browse: 2500 items through "), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("so far"), std::string::npos) << "progress stays out of the description";
    }
}

TEST_F(Browse, ABrowsedDescriptionBuildsAndConnects) {
    std::string problem;
    ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        const ToolRun run = osftool({"browse", walk.progId, "--filter", "Static.*", "--name", "Sim", "--group",
                                     "Browsed"});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::vector<Listed> items = listedItems(run.out);
        size_t statics = 0;
        // Adds 1 for each ID that starts with the 7 characters "Static.", and 0 otherwise.
        for (const std::string& id : flatListOfServer(*walk.classId)) statics += id.compare(0, 7, "Static.") == 0;
        ASSERT_EQ(items.size(), statics) << run.out;
        // Without a minimum, an empty description and an empty flat list would agree and nothing
        // would be delivered or checked.
        ASSERT_GT(statics, 30u);
        const std::string path = buildConfiguration(std::string("browse_") + walk.name, run.out, &problem);
        ASSERT_FALSE(path.empty()) << problem;
        ASSERT_EQ(tw().connect(path.c_str()), 0);
        std::set<std::string> waiting;
        // Queue paths are server, group and item ID joined by the byte 0xBA. The literal is split
        // because the B of "Browsed" is a hex digit and would otherwise be read as part of the
        // escape.
        for (const Listed& item : items) waiting.insert("Sim\xBA" "Browsed\xBA" + item.id);
        std::vector<std::string> notGood;
        const bool all = waitUntil([&] {
            for (const QueueEntry& entry : drainQueue()) {
                // Checks the quality of every entry taken, including further entries of an item
                // that has already been crossed off.
                if (entry.quality.compare(0, 4, "GOOD") != 0) notGood.push_back(entry.path + " " + entry.quality);
                waiting.erase(entry.path);
            }
            return waiting.empty();
        });
        // Disconnects before the checks, so that the next walk can connect even when one of them
        // fails.
        tw().disconnect();
        // The streamed text is evaluated only when the check fails, so begin() here and front()
        // below are not read from an empty container on success.
        EXPECT_TRUE(all) << waiting.size() << " items never arrived, the first " << *waiting.begin();
        EXPECT_TRUE(notGood.empty()) << notGood.front();
    }
}

// Wine ignores the node of a remote activation: CoCreateInstanceEx with a
// COSERVERINFO logs "Server info is not supported" and activates on this
// computer whenever the class context allows a local activation, and the
// remote context alone fails at once. So under Wine a node name cannot be
// shown to reach a server: this test checks that the name goes into the
// description's server record and its head, and that under Wine the remote
// context alone (16) gives REGDB_E_CLASSNOTREG, the reason. Remote DCOM is
// tested only on Windows.
TEST_F(Browse, ANodeNameGoesIntoTheDescription) {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's size and comes back as the name's length without the terminator,
    // which the wide copy further down relies on.
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    const ToolRun local = osftool({"browse", SIMSERVER_PROGID_DA30, "--filter", "Plant.*"});
    const ToolRun named = osftool({"browse", SIMSERVER_PROGID_DA30, name, "--filter", "Plant.*"});
    ASSERT_EQ(named.code, 0) << named.err;
    // Compared unsorted: naming the node must change neither the items nor their order.
    EXPECT_EQ(idsOf(listedItems(named.out)), idsOf(listedItems(local.out)));
    EXPECT_EQ(listedItems(named.out).size(), 5u);
    EXPECT_NE(named.out.find(std::string("\nnode = \"") + name + "\"\n"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find(std::string(" on ") + name + " through "), std::string::npos) << named.out;
    EXPECT_NE(local.out.find("\nnode = \"\"\n"), std::string::npos) << local.out;

    // Wine's ntdll exports this function and Windows' does not.
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (!underWine) return;
    std::wstring node(name, name + size);
    toolkit::ComPtr<IOPCServer> server;
    EXPECT_EQ(toolkit::createServerObject(kDa30, CLSCTX_REMOTE_SERVER, node, server.put()), REGDB_E_CLASSNOTREG)
        << "Wine has remote activation now: let this test reach a server through the node";
    // The same node name with an in-process context succeeds, which shows that the failure above
    // comes from the remote context and not from the name.
    EXPECT_EQ(toolkit::createServerObject(kDa30, CLSCTX_INPROC_SERVER, node, server.put()), S_OK);
}

// An item whose properties the server refuses (a flat space can list names
// that are no item IDs) is written as comments that build leaves out, and
// counted on stderr.
TEST_F(Browse, ItemsWhosePropertiesTheServerRefusesBecomeComments) {
    for (const Walk& walk : kWalks) {
        if (walk.pagedCall) continue;  // IOPCBrowse hands the properties over with the elements
        SCOPED_TRACE(walk.name);
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        // -1 makes every call fail, so both items of Line1 are refused. The code given here has to
        // come back in the description as 0xC0040007.
        ASSERT_EQ(sim_->failCall("IOPCItemProperties::GetItemProperties", -1, OPC_E_UNKNOWNITEMID), 0);
        const ToolRun all = osftool({"browse", walk.progId, "--filter", "Plant.Line1.*"});
        ASSERT_EQ(all.code, 0) << all.err;
        EXPECT_TRUE(listedItems(all.out).empty()) << all.out;
        EXPECT_EQ(sorted(commentedItems(all.out)),
                  (std::vector<std::string>{"Plant.Line1.Temperature", "Plant.Line1.Valve"}));
        EXPECT_NE(all.out.find("# The server refused this item's properties (0xC0040007): left out.\n# [item]\n"),
                  std::string::npos) << all.out;
        EXPECT_NE(all.out.find("# 2 items are written as comments only: the server refused their properties."),
                  std::string::npos) << all.out;
        EXPECT_NE(all.err.find("osftool: browse: 2 items written as comments: the server refused their properties\n"),
                  std::string::npos) << all.err;
        EXPECT_NE(all.err.find("osftool: browse: 0 items through "), std::string::npos) << all.err;

        // One refusal: that item is a comment, the other an item that builds.
        ASSERT_EQ(sim_->failCall("IOPCItemProperties::GetItemProperties", 1, E_FAIL), 0);
        const ToolRun one = osftool({"browse", walk.progId, "--filter", "Plant.Line1.*"});
        ASSERT_EQ(one.code, 0) << one.err;
        const std::vector<std::string> commented = commentedItems(one.out);
        const std::vector<Listed> listed = listedItems(one.out);
        ASSERT_EQ(commented.size(), 1u) << one.out;
        ASSERT_EQ(listed.size(), 1u) << one.out;
        // Which of the two items is refused depends on the walk's order, so the test only requires
        // that they differ.
        EXPECT_NE(listed[0].id, commented[0]);
        EXPECT_NE(listed[0].comment, "type unknown, rights unknown");
        EXPECT_NE(one.err.find("osftool: browse: 1 items through "), std::string::npos) << one.err;
        std::string problem;
        const std::string path = buildConfiguration(std::string("refused_") + walk.name, one.out, &problem);
        ASSERT_FALSE(path.empty()) << problem;
        // Dumping the built file shows what build really took from the description: the listed
        // item alone, without the commented one.
        const ToolRun dumped = osftool({"dump", path});
        ASSERT_EQ(dumped.code, 0) << dumped.err;
        EXPECT_EQ(idsOf(listedItems(dumped.out)), std::vector<std::string>{listed[0].id});
    }
}

// A value of a type that tagwire's texts do not show reaches the host as
// "VARIANT vt; 0x...". Browse marks such items with a commented type line:
// as browsed, exactly those items give that text; with the lines in force,
// none does and every value is GOOD.
TEST_F(Browse, TypesTheValueTextsDoNotShowGetATypeLineThatShowsThem) {
    std::string problem;
    ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
    for (const Walk& walk : kWalks) {
        SCOPED_TRACE(walk.name);
        sim_->setHierarchicalBrowse(walk.hierarchical ? 1 : 0);
        const ToolRun run = osftool({"browse", walk.progId, "--filter", "Static.*", "--name", "Sim"});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::map<std::string, std::string> hints = typeHints(run.out);
        EXPECT_EQ(hints.count("Static.I8"), 1u) << run.out;
        EXPECT_EQ(hints.count("Static.UI8"), 1u) << run.out;
        EXPECT_EQ(hints.count("Static.R8"), 0u) << run.out;
        // 0x00000014 is 20, the VARTYPE number of VT_I8.
        EXPECT_NE(run.out.find("# type = R8                         # I8 values show as \"VARIANT vt; "
                               "0x00000014\" in tagwire's texts; R8 shows them (BSTR keeps every digit)"),
                  std::string::npos) << run.out;
        const std::vector<std::string> ids = idsOf(listedItems(run.out));
        // No --group is given here, so the paths carry the tool's default group name, Browsed.
        const std::string prefix = "Sim\xBA" "Browsed\xBA";

        const std::string asBrowsed = buildConfiguration(std::string("hints_") + walk.name, run.out, &problem);
        ASSERT_FALSE(asBrowsed.empty()) << problem;
        const std::map<std::string, QueueEntry> before = firstEntries(asBrowsed, ids, prefix);
        ASSERT_EQ(before.size(), ids.size());
        for (const auto& entry : before) {
            const bool fallback = entry.second.value.compare(0, 11, "VARIANT vt;") == 0;
            // Checks both directions: an item with a hint must show the fallback text, and an item
            // without one must not.
            EXPECT_EQ(fallback, hints.count(entry.first) == 1) << entry.first << " = " << entry.second.value;
        }

        std::string applied = run.out;
        // Removes "# " after the newline, which turns "# type = R8" into a line in force; the
        // explanation behind the second # stays a comment. The search can resume at the same place
        // because the text there no longer matches.
        for (size_t at = 0; (at = applied.find("\n# type = ", at)) != std::string::npos;) applied.erase(at + 1, 2);
        const std::string withTypes = buildConfiguration(std::string("hints_applied_") + walk.name, applied, &problem);
        ASSERT_FALSE(withTypes.empty()) << problem;
        const std::map<std::string, QueueEntry> after = firstEntries(withTypes, ids, prefix);
        ASSERT_EQ(after.size(), ids.size());
        for (const auto& entry : after) {
            EXPECT_NE(entry.second.value.compare(0, 11, "VARIANT vt;"), 0) << entry.first << " = " << entry.second.value;
            EXPECT_EQ(entry.second.quality.compare(0, 4, "GOOD"), 0) << entry.first << " " << entry.second.quality;
        }
        // The value does not fit in 32 bits, so this also shows that the suggested R8 keeps it
        // exact and prints it without an exponent.
        EXPECT_EQ(after.at("Static.I8").value, "-9000000000");
    }
}

TEST_F(Browse, CommandLineAndServerProblems) {
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a mistake on the command line, 1 for a problem with the server that was
        // named.
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"browse"}, 2, "browse: no server"},
        {{"browse", "A", "B", "C"}, 2, "more than a server and a node"},
        {{"browse", "TagwireSim.DA30.1", "--max-count"}, 2, "--max-count needs a value"},
        {{"browse", "TagwireSim.DA30.1", "--max-depth", "two"}, 2, "--max-depth: not a number"},
        {{"browse", "TagwireSim.DA30.1", "--page-size", "0"}, 2, "--page-size must be at least 1"},
        {{"browse", "TagwireSim.DA30.1", "--recursive"}, 2, "unknown option --recursive"},
        {{"browse", "TagwireSim.DA30.1", "--name", "\xCE\xA9"}, 2,
         "--name: \"\xCE\xA9\" has a character that the ANSI code page lacks"},
        {{"browse", "Nobody.Server.1"}, 1, "Nobody.Server.1: the ProgID is not registered"},
        {{"browse", "{0D5659D1-A345}"}, 1, "not a class ID"},
        {{"browse", "{7A1B2C3D-0000-4000-8000-00000000DEAD}"}, 1, "cannot connect: 0x80040154"},
    };
    for (const Case& c : cases) {
        // The first case has no argument after "browse", so args[1] may be read only when there is
        // one.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.args.back() : c.args[0]);
        const ToolRun run = osftool(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(Browse, AFailedBrowseCallEndsTheRunWithoutOutput) {
    struct Case {
        const Walk* walk;
        const char* call;
    };
    // Each walk is paired with a call it cannot do without: the hierarchical walk moves between
    // branches, while the flat one only asks for the list.
    const Case cases[] = {
        {&kWalks[0], "IOPCBrowse::Browse"},
        {&kWalks[1], "IOPCBrowseServerAddressSpace::ChangeBrowsePosition"},
        {&kWalks[2], "IOPCBrowseServerAddressSpace::BrowseOPCItemIDs"},
    };
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string target = std::string(folder) + "osftool_browse_failed.txt";
    // A file left by an earlier run would make the check for a missing file fail.
    DeleteFileA(target.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        sim_->setHierarchicalBrowse(c.walk->hierarchical ? 1 : 0);
        // The failure is used up by one call, so each case sets its own and leaves none for the
        // next walk.
        ASSERT_EQ(sim_->failCall(c.call, 1, E_FAIL), 0);
        const ToolRun run = osftool({"browse", c.walk->progId, "-o", target});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(std::string(c.call) + " failed with 0x80004005"), std::string::npos) << run.err;
        // INVALID_FILE_ATTRIBUTES is the answer for a file that does not exist: a failed walk must
        // not leave even a partial description behind.
        EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES) << "no description is written";
    }
}

}  // namespace
