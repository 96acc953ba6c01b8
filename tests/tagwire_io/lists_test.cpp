// The server list against registry keys the test makes and removes, and the
// item list against configurations of the simulation server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/registered_servers.h"
#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tests/tagwire_io/sim_bench.h"
#include "tests/tagwire_io/sim_bench_test.h"
#include "toolkit/toolkit.h"

namespace {

// ---------------------------------------------------------------------------
// Server list

// A registered OPC server the way the list looks for one: a key under
// HKEY_CLASSES_ROOT with "OPC" and "CLSID" subkeys, and the class key under
// HKEY_LOCAL_MACHINE, with or without "LocalServer32".
struct FakeServer {
    // Names the key under HKEY_CLASSES_ROOT. It must not turn up in the list, which one test
    // checks by the common prefix.
    const char* progId;
    // Default value of both the program key and the class key, and the first line of the expected
    // list entry.
    const char* description;
    // Written as text into the "CLSID" subkey and used again in the class key's path, which ties
    // the two keys together.
    const char* classId;
    const char* executable;  // null: no LocalServer32 (in-process only)
};

// The lengths matter: 11 characters of description and 8 of executable are counted in the size
// check below.
const FakeServer kQualifying = {"TagwireIoTest.Qualify.1", "Qualify Srv", "{5C1E0A11-7E57-4A11-9000-000000000001}",
                                "C:\\a.exe"};
const FakeServer kInProcessOnly = {"TagwireIoTest.InProc.1", "InProc Only", "{5C1E0A11-7E57-4A11-9000-000000000002}",
                                   nullptr};
// Its entry takes 19 + 18 + 2 = 39 bytes against 21 for kQualifying, so it does not fit into the
// room measured for that one alone.
const FakeServer kLateArrival = {"TagwireIoTest.Late.1", "Late arrival server",
                                 "{5C1E0A11-7E57-4A11-9000-000000000003}", "C:\\late\\server.exe"};

std::string classKeyPath(const FakeServer& s) { return std::string("Software\\Classes\\CLSID\\") + s.classId; }

// RegSetValueA creates the key if it is missing and sets its default value. The assertion leaves
// only this helper, so a caller goes on after a failure, with the test already marked as failed.
void setDefault(HKEY root, const std::string& path, const char* value) {
    const char* text = value ? value : "";
    ASSERT_EQ(RegSetValueA(root, path.c_str(), REG_SZ, text, static_cast<DWORD>(std::strlen(text))), ERROR_SUCCESS)
        << path;
}

void registerFake(const FakeServer& s) {
    setDefault(HKEY_CLASSES_ROOT, s.progId, s.description);
    setDefault(HKEY_CLASSES_ROOT, std::string(s.progId) + "\\OPC", "");
    setDefault(HKEY_CLASSES_ROOT, std::string(s.progId) + "\\CLSID", s.classId);
    setDefault(HKEY_LOCAL_MACHINE, classKeyPath(s), s.description);
    if (s.executable) {
        // The two kinds of server differ only in this subkey, so it alone must decide whether the
        // entry is listed.
        setDefault(HKEY_LOCAL_MACHINE, classKeyPath(s) + "\\LocalServer32", s.executable);
    } else {
        setDefault(HKEY_LOCAL_MACHINE, classKeyPath(s) + "\\InprocServer32", "C:\\inproc.dll");
    }
}

void removeFake(const FakeServer& s) {
    // The results are ignored because the keys may not exist, as in the clean-up before each test.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, s.progId);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, classKeyPath(s).c_str());
}

// One reading of the list: the size counts the closing NUL, the count is what the generating call
// returned, and the text ends before the first NUL.
struct ServerList {
    int size = 0;
    int count = 0;
    std::string text;
};

ServerList readServerList() {
    ServerList list;
    // The size has to be asked first, since the generating call writes no more than the last size
    // reported.
    list.size = tw().getServerlistSize();
    // At least one byte is allocated even if the size is not positive. The filler is not zero, so
    // a missing NUL shows as trailing filler instead of passing for a proper end.
    std::vector<char> buffer(static_cast<std::size_t>(list.size > 0 ? list.size : 1), '\x7F');
    list.count = tw().generateServerlist(buffer.data());
    list.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return list;
}

// The fake keys are removed before each test as well as after it, so that keys left by an aborted
// run cannot be counted in the first reading.
class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the library.
        ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
        removeAll();
    }
    void TearDown() override { removeAll(); }
    static void removeAll() {
        for (const FakeServer* s : {&kQualifying, &kInProcessOnly, &kLateArrival}) removeFake(*s);
    }
};

// The list less the entries of the test's own keys: what other programs
// registered, which may change while a test runs (other tests share the prefix).
std::string foreignPart(std::string text) {
    for (const FakeServer* s : {&kQualifying, &kInProcessOnly, &kLateArrival}) {
        const std::string entry = std::string(s->description) + "\n" + (s->executable ? s->executable : "") + "\n";
        // Erases each occurrence, not just the first. The loop ends because an entry is never
        // empty: it has at least its two line feeds.
        for (std::string::size_type at; (at = text.find(entry)) != std::string::npos;) text.erase(at, entry.size());
    }
    return text;
}

// Size and text come from two separate calls. If the registry changed between them, the text may
// be shorter than the size promised, and the reading is of no use.
bool consistent(const ServerList& list) { return static_cast<int>(list.text.size()) + 1 == list.size; }

TEST_F(ServerListTest, ListsDescriptionAndExecutableOfLocalServersOnly) {
    // Compared with the list before the keys were made; measured again when
    // another program changed the registry in between.
    ServerList before, with, after;
    // The first undisturbed round ends the loop. If all five are disturbed, the checks below judge
    // the last one and may fail.
    for (int attempt = 0; attempt < 5; ++attempt) {
        before = readServerList();
        registerFake(kQualifying);
        registerFake(kInProcessOnly);
        with = readServerList();
        removeFake(kQualifying);
        removeFake(kInProcessOnly);
        after = readServerList();
        // A round counts when all three readings are consistent in themselves, the middle one
        // differs from the first only by the test's own entries, and the last equals the first.
        if (consistent(before) && consistent(with) && consistent(after) && foreignPart(with.text) == before.text &&
            after.text == before.text)
            break;
    }
    EXPECT_EQ(static_cast<int>(before.text.size()) + 1, before.size);
    if (before.size == 1) {
        // Nothing of the kind registered in this prefix: the NUL alone.
        EXPECT_EQ(before.count, 0);
        EXPECT_EQ(before.text, "");
    }
    // 11 characters of description, 8 of executable, two line feeds.
    EXPECT_EQ(with.size, before.size + 11 + 8 + 2);
    // Two servers were registered but only one is counted, as the other has no LocalServer32.
    EXPECT_EQ(with.count, before.count + 1);
    EXPECT_EQ(static_cast<int>(with.text.size()) + 1, with.size);
    EXPECT_NE(with.text.find("Qualify Srv\nC:\\a.exe\n"), std::string::npos) << with.text;
    EXPECT_EQ(with.text.find("InProc Only"), std::string::npos) << with.text;
    EXPECT_EQ(with.text.find("TagwireIoTest"), std::string::npos) << "the key name is not listed";
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.text, before.text);
}

TEST_F(ServerListTest, GenerationKeepsToTheLastSizeWhenTheListGrew) {
    // The size is taken with one fake server present and the second is added before the text is
    // generated, as if a program had been installed between a host's two calls.
    registerFake(kQualifying);
    const int size = tw().getServerlistSize();
    registerFake(kLateArrival);
    const std::size_t guard = 4096;
    // The guard bytes belong to the buffer, so a write past the promised size is found by the loop
    // below instead of damaging other memory.
    std::vector<char> buffer(static_cast<std::size_t>(size) + guard, 'G');
    const int count = tw().generateServerlist(buffer.data());
    const std::size_t length = strnlen(buffer.data(), buffer.size());
    // Strictly less, because the NUL at index length must lie within the size too.
    ASSERT_LT(length, static_cast<std::size_t>(size)) << "text and NUL within the size";
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 'G') << "written past the size at " << i;
    }
    const std::string text(buffer.data(), length);
    int lineFeeds = 0;
    // The comparison adds 1 for a line feed and 0 otherwise. Each entry has two, so an entry cut
    // in half would break the ratio to the count.
    for (char c : text) lineFeeds += c == '\n';
    EXPECT_EQ(lineFeeds, 2 * count) << "whole entries only";
    // Which entries fit depends on the order of listing, so no particular one is required here. An
    // empty text is allowed as well.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    // Asked again, the size covers the grown list and all of it is written.
    const ServerList grown = readServerList();
    EXPECT_NE(grown.text.find("Late arrival server\nC:\\late\\server.exe\n"), std::string::npos);
    EXPECT_NE(grown.text.find("Qualify Srv\nC:\\a.exe\n"), std::string::npos);
}

// The handles this process has open, from the system's handle table
// (SystemExtendedHandleInformation: Wine answers it; GetProcessHandleCount
// gives 0 there). -1 when it cannot be read.
long openHandles() {
    struct Entry {
        PVOID object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG access;
        USHORT creatorBackTrace;
        USHORT objectType;
        ULONG attributes;
        ULONG reserved;
    };
    struct Table {
        ULONG_PTR count;
        ULONG_PTR reserved;
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query =
        reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                                       "NtQuerySystemInformation")));
    if (!query) return -1;
    constexpr ULONG kExtendedHandles = 64;
    constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
    std::vector<char> buffer(1 << 16);
    ULONG needed = 0;
    LONG status;
    while ((status = query(kExtendedHandles, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) == kTooSmall)
        buffer.resize(buffer.size() * 2);
    if (status != 0) return -1;
    const Table* table = reinterpret_cast<const Table*>(buffer.data());
    long mine = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) mine += table->entries[i].processId == GetCurrentProcessId();
    return mine;
}

// A callback that throws leaves no key of the walk open: both keys are open
// when the callback of a qualifying server runs.
TEST_F(ServerListTest, TheWalkClosesItsKeysWhenTheCallbackThrows) {
    registerFake(kQualifying);
    const auto throwAtOurs = [](const char* progId, const char*, const char*, const char*) {
        if (std::strcmp(progId, kQualifying.progId) == 0) throw std::runtime_error("from the callback");
    };
    int thrown = 0;
    const auto walk = [&] {
        try {
            tagwire::walkRegisteredServers(throwAtOurs);
        } catch (const std::runtime_error&) {
            ++thrown;
        }
    };
    walk();  // the process's handles of the registry's roots are opened once, here
    const long before = openHandles();
    ASSERT_GE(before, 0) << "the handle table cannot be read";
    constexpr int kWalks = 25;
    for (int i = 1; i < kWalks; ++i) walk();
    const long after = openHandles();
    EXPECT_EQ(thrown, kWalks);
    // Leaking, each walk would leave two handles open (50 here); other
    // threads of the process may open a few of their own meanwhile.
    EXPECT_LT(after - before, kWalks) << before << " handles before, " << after << " after";
}

// ---------------------------------------------------------------------------
// Item list

struct ListedItem {
    std::string path;
    char type;
    char access;
    std::string description;  // what the fourth line holds with descriptions on
};

// Builds the exact text for the items in their given order. Each item takes four lines; without
// descriptions the fourth is still there, but empty.
std::string expectedList(const std::vector<ListedItem>& items, bool withDescription) {
    std::string text;
    for (const ListedItem& i : items) {
        // The sum starts with a std::string, so the type and access characters are appended as
        // characters and not added up as numbers.
        text += i.path + "\n" + i.type + "\n" + i.access + "\n" + (withDescription ? i.description : "") + "\n";
    }
    return text;
}

struct ItemList {
    int size = 0;
    int count = 0;
    std::string text;
};

// Passes the same flag to both calls, so size and text belong together. Tests that mix the flags
// or change the configuration in between make the two calls themselves.
ItemList readItemList(int withDescription) {
    ItemList list;
    list.size = tw().getItemlistSize(withDescription);
    std::vector<char> buffer(static_cast<std::size_t>(list.size > 0 ? list.size : 1), '\x7F');
    list.count = tw().generateItemlist(buffer.data(), withDescription);
    list.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return list;
}

class ItemListTest : public SimBenchTest {
protected:
    void SetUp() override {
        SimBenchTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it must be checked
        // here before sim_ is used.
        if (HasFatalFailure()) return;
        sim_->runSimulation(0);
        // The third argument is the access: 3, 1 and 2 for these three items are listed as 'b',
        // 'r' and 'w'. A/B has no description and is expected to list an empty one.
        ASSERT_EQ(sim_->addItem(L"Desc.Item", VT_I4, 3, L"Boiler temperature", nullptr), 0);
        ASSERT_EQ(sim_->addItem(L"Ro.StrArray", VT_ARRAY | VT_BSTR, 1, L"Names", nullptr), 0);
        ASSERT_EQ(sim_->addItem(L"A/B", VT_R4, 2, nullptr, nullptr), 0);
        // With '/' the expected paths can be written as plain text. The setting outlasts the test,
        // which is why TearDown puts the default back.
        tw().setNSdelimiter('/');
    }
    void TearDown() override {
        tw().setNSdelimiter(TAGWIRE_DEFAULT_DELIMITER);
        tw().disconnect();
    }
    // Builds the configuration file and connects to it. The assertions return only from this
    // helper, so a test goes on after a failure here and may report follow-on errors.
    void connect(const std::string& name, const std::string& description) {
        std::string problem;
        const std::string path = buildConfiguration(name, description, &problem);
        ASSERT_FALSE(path.empty()) << problem;
        ASSERT_EQ(tw().connect(path.c_str()), 0);
    }
};

// Desc.Item is placed on a DA 3.0, a DA 2.0 and a DA 1.0 server to show where descriptions come
// from. The order of servers and items must match kListedItems, because whole texts are compared.
std::string listConfiguration() {
    std::string text;
    text += serverRecord("L3", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G", kNoUpdates);
    for (const char* id : {"Static.R8", "Ro.StrArray", "Static.I8", "Sim.WriteOnly", "Desc.Item", "A/B"})
        text += itemRecord(id);
    text += serverRecord("L2", SIMSERVER_CLSID_DA20_TEXT) + groupRecord("G", kNoUpdates) + itemRecord("Desc.Item");
    text += serverRecord("L1", SIMSERVER_CLSID_DA10_TEXT) + groupRecord("G", kNoUpdates) + itemRecord("Desc.Item");
    text += serverRecord("Off", "{7A1B2C3D-0000-4000-8000-00000000DEAD}") + groupRecord("G", kNoUpdates) +
            itemRecord("Static.R8");
    return text;
}

// The type is one character: VT_I4 is listed as '3' and VT_R4 as '4', while an item that never
// answered has '0' with access 'u'. The empty descriptions of the simulation's built-in items on
// L3 are placeholders that the described list is not checked against.
const std::vector<ListedItem> kListedItems = {
    {"L3/G/Static.R8", '5', 'b', ""},  // built-in items: the simulation's own descriptions
    {"L3/G/Ro.StrArray", 'E', 'r', "Names"},
    {"L3/G/Static.I8", 'F', 'b', ""},
    {"L3/G/Sim.WriteOnly", '3', 'w', ""},
    {"L3/G/Desc.Item", '3', 'b', "Boiler temperature"},
    {"L3/G/A/B", '4', 'w', ""},  // a delimiter inside a name is copied as it is
    {"L2/G/Desc.Item", '3', 'b', "Boiler temperature"},  // DA 2.0 answers properties too
    {"L1/G/Desc.Item", '3', 'b', ""},                    // DA 1.0 has no item properties
    {"Off/G/Static.R8", '0', 'u', ""},                   // never answered
};

TEST_F(ItemListTest, ListsPathTypeAccessAndDescription) {
    connect("item_list", listConfiguration());
    const ItemList plain = readItemList(0);
    EXPECT_EQ(plain.text, expectedList(kListedItems, false));
    EXPECT_EQ(plain.size, static_cast<int>(plain.text.size()) + 1);
    EXPECT_EQ(plain.count, static_cast<int>(kListedItems.size()));

    // As an int 0x100 is not zero, but its low byte is, so it has to act like 0.
    const ItemList notSet = readItemList(0x100);
    EXPECT_EQ(notSet.text, plain.text) << "only the low byte of withDescription counts";

    const ItemList described = readItemList(1);
    EXPECT_EQ(described.size, static_cast<int>(described.text.size()) + 1);
    EXPECT_EQ(described.count, static_cast<int>(kListedItems.size()));
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Cuts at each line feed and keeps empty lines, so "3\nb\n\n" gives "3", "b" and "". Text
    // after the last feed would be dropped here, but the size check above has already covered the
    // whole text.
    for (std::string::size_type lf; (lf = described.text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(described.text.substr(start, lf - start));
    }
    ASSERT_EQ(lines.size(), 4 * kListedItems.size()) << described.text;
    for (std::size_t i = 0; i < kListedItems.size(); ++i) {
        const ListedItem& item = kListedItems[i];
        EXPECT_EQ(lines[4 * i], item.path);
        EXPECT_EQ(lines[4 * i + 1], std::string(1, item.type)) << item.path;
        EXPECT_EQ(lines[4 * i + 2], std::string(1, item.access)) << item.path;
        if (item.path == "L3/G/Static.R8" || item.path == "L3/G/Static.I8" || item.path == "L3/G/Sim.WriteOnly") {
            continue;  // the simulation's own descriptions
        }
        EXPECT_EQ(lines[4 * i + 3], item.description) << item.path;
    }
}

TEST_F(ItemListTest, FailedPropertyQueryLeavesTheDescriptionEmpty) {
    connect("item_list", listConfiguration());
    sim_->failCall("IOPCBrowse::GetProperties", -1, E_FAIL);
    sim_->failCall("IOPCItemProperties::QueryAvailableProperties", -1, E_FAIL);
    sim_->failCall("IOPCItemProperties::GetItemProperties", -1, E_FAIL);
    const ItemList described = readItemList(1);
    EXPECT_EQ(described.text, expectedList(kListedItems, false));
}

TEST_F(ItemListTest, SizeOfOneItemWithATwentyCharacterPath) {
    connect("item_list_one",
            serverRecord("Sv", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("Group", kNoUpdates) + itemRecord("Sim.Counter"));
    const ItemList list = readItemList(0);
    // 20 characters of path and its feed make 21, type and feed 23, access and feed 25, the feed
    // of the empty description 26, and the NUL 27.
    EXPECT_EQ(list.size, 27);
    EXPECT_EQ(list.text, "Sv/Group/Sim.Counter\n3\nb\n\n");
    EXPECT_EQ(list.count, 1);
}

TEST_F(ItemListTest, EmptyConfigurationGivesTheNulAlone) {
    // Makes sure no configuration is connected, whatever ran before. The size is still 1, for the
    // NUL.
    tw().disconnect();
    const ItemList list = readItemList(1);
    EXPECT_EQ(list.size, 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.text, "");
}

TEST_F(ItemListTest, GenerationKeepsToTheLastSizeWhenTheListGrew) {
    const std::string first = serverRecord("Sv", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("Group", kNoUpdates) +
                              itemRecord("Sim.Counter");
    connect("item_list_small", first);
    const int size = tw().getItemlistSize(0);
    ASSERT_EQ(size, 27);
    // Connecting anew does not lift the limit: no size call follows, so the 27 bytes of the small
    // configuration still hold.
    connect("item_list_grown", first + itemRecord("Static.I4") + itemRecord("Static.R8"));
    const std::size_t guard = 4096;
    std::vector<char> buffer(static_cast<std::size_t>(size) + guard, 'G');
    // The second entry would need another 18 + 6 = 24 bytes, so only the first is written and
    // counted.
    EXPECT_EQ(tw().generateItemlist(buffer.data(), 0), 1);
    EXPECT_EQ(std::string(buffer.data()), "Sv/Group/Sim.Counter\n3\nb\n\n");
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 'G') << "written past the size at " << i;
    }
    // A new size call replaces the old limit, and all three entries come out.
    const int plainSize = tw().getItemlistSize(0);
    std::vector<char> whole(static_cast<std::size_t>(plainSize) + guard, 'G');
    EXPECT_EQ(tw().generateItemlist(whole.data(), 0), 3);
    EXPECT_EQ(static_cast<int>(std::strlen(whole.data())) + 1, plainSize);
}

// The host sizes its buffer by the last size call of the list, whichever
// withDescription it passed; the generating call keeps to that size.
TEST_F(ItemListTest, GenerationKeepsToTheLastSizeOfEitherSizeCall) {
    connect("item_list_described", serverRecord("Sv", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("Group", kNoUpdates) +
                                       itemRecord("Desc.Item") + itemRecord("Sim.Counter"));
    const std::string plain = "Sv/Group/Desc.Item\n3\nb\n\nSv/Group/Sim.Counter\n3\nb\n\n";
    // Without descriptions the entries take 24 + 26 bytes, with them 42 + 47, so the two sizes
    // including the NUL are 51 and 90.
    const std::string described =
        "Sv/Group/Desc.Item\n3\nb\nBoiler temperature\nSv/Group/Sim.Counter\n3\nb\nCounter, one per step\n";
    struct Case {
        const char* what;
        int sizedWith;       // withDescription of the size call
        int generatedWith;   // withDescription of the generating call
        std::string text;    // what fits the size
        int count;
    };
    const Case cases[] = {
        // Both entries with descriptions need more than the plain size: the second is left out.
        {"described after a plain size", 0, 1, "Sv/Group/Desc.Item\n3\nb\nBoiler temperature\n", 1},
        {"plain after a described size", 1, 0, plain, 2},
        {"described after a described size", 1, 1, described, 2},
        {"plain after a plain size", 0, 0, plain, 2},
    };
    const std::size_t guard = 4096;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case asks for the size anew, so the limit left by the case before has no effect.
        const int size = tw().getItemlistSize(c.sizedWith);
        ASSERT_EQ(size, static_cast<int>((c.sizedWith ? described : plain).size()) + 1);
        std::vector<char> buffer(static_cast<std::size_t>(size) + guard, 'G');
        EXPECT_EQ(tw().generateItemlist(buffer.data(), c.generatedWith), c.count);
        EXPECT_EQ(std::string(buffer.data()), c.text);
        for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 'G') << "written past the size at " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Item list with descriptions: how the servers are asked

int propertyRequests(const SimControls& sim) {
    return sim.recordCountOf("IOPCBrowse::GetProperties") + sim.recordCountOf("IOPCItemProperties::GetItemProperties") +
           sim.recordCountOf("IOPCItemProperties::QueryAvailableProperties");
}

// A buffer of the size with room to spare, filled by the generating call.
ItemList generateInto(int size, int withDescription) {
    ItemList list;
    list.size = size;
    std::vector<char> buffer(static_cast<std::size_t>(size) + 4096, 'G');
    list.count = tw().generateItemlist(buffer.data(), withDescription);
    list.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return list;
}

// The size call asks each server once per chunk of its items (a DA 3.0
// server; an item ID in two groups once) or once per item (DA 2.0); the
// generating call that follows asks nothing and writes what was sized.
TEST_F(ItemListTest, DescriptionsAreAskedPerServerAndChunkAndKeptForTheGeneratingCall) {
    const int bulk = static_cast<int>(toolkit::kItemsPerPropertyRequest) + 1;
    ASSERT_EQ(sim_->addItemsBulk(L"Dl.", bulk, VT_I4), bulk);
    std::string description = serverRecord("L3", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G1", kNoUpdates);
    std::vector<ListedItem> expected;
    for (int n = 0; n < bulk; ++n) {
        description += itemRecord("Dl." + std::to_string(n));
        expected.push_back({"L3/G1/Dl." + std::to_string(n), '3', 'b', "Bulk item"});
    }
    description += groupRecord("G2", kNoUpdates) + itemRecord("Dl.0") + itemRecord("Desc.Item");
    expected.push_back({"L3/G2/Dl.0", '3', 'b', "Bulk item"});
    expected.push_back({"L3/G2/Desc.Item", '3', 'b', "Boiler temperature"});
    description += serverRecord("L2", SIMSERVER_CLSID_DA20_TEXT) + groupRecord("G", kNoUpdates) +
                   itemRecord("Desc.Item") + itemRecord("Ro.StrArray");
    expected.push_back({"L2/G/Desc.Item", '3', 'b', "Boiler temperature"});
    expected.push_back({"L2/G/Ro.StrArray", 'E', 'r', "Names"});
    connect("item_list_chunks", description);

    sim_->recordClear();
    const int size = tw().getItemlistSize(1);
    EXPECT_EQ(sim_->recordCountOf("IOPCBrowse::GetProperties"), 2) << (bulk + 1) << " distinct IDs, two chunks";
    EXPECT_EQ(sim_->recordCountOf("IOPCItemProperties::GetItemProperties"), 2);
    EXPECT_EQ(sim_->recordCountOf("IOPCItemProperties::QueryAvailableProperties"), 0);

    sim_->recordClear();
    const ItemList list = generateInto(size, 1);
    EXPECT_EQ(propertyRequests(*sim_), 0) << "the generating call used the size call's descriptions";
    EXPECT_EQ(list.count, static_cast<int>(expected.size()));
    EXPECT_TRUE(list.text == expectedList(expected, true)) << list.text.substr(0, 400);
    EXPECT_EQ(size, static_cast<int>(list.text.size()) + 1);
}

// What the size call fetched serves the next generating call with
// descriptions unless something changed in between; the server's own
// change of a description shows only when the servers are asked again.
TEST_F(ItemListTest, KeptDescriptionsServeTheGeneratingCallUntilSomethingChanges) {
    const std::string description = serverRecord("L3", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G", kNoUpdates) +
                                    itemRecord("Desc.Item") + serverRecord("L2", SIMSERVER_CLSID_DA20_TEXT) +
                                    groupRecord("G", kNoUpdates) + itemRecord("Desc.Item");
    std::string problem;
    const std::string path = buildConfiguration("item_list_kept", description, &problem);
    ASSERT_FALSE(path.empty()) << problem;
    // The same length, so that the text fits the size either way.
    const char* const kBefore = "Boiler temperature";
    const char* const kAfter = "Boiler Temperature";
    struct Case {
        const char* what;
        void (*between)(const std::string& path);
        bool askedAgain;
        bool wholeText;  // the size in force fits the whole list with descriptions
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, false, true},
        {"another delimiter", [](const std::string&) { tw().setNSdelimiter('|'); }, false, true},
        {"OPCreconnect", [](const std::string&) { ASSERT_EQ(tw().reconnect(), 1); }, true, true},
        {"OPCconnect of the same file",
         [](const std::string& file) { ASSERT_EQ(tw().connect(file.c_str()), 0); }, true, true},
        {"a size call without descriptions", [](const std::string&) { tw().getItemlistSize(0); }, true, false},
        {"a generating call with descriptions",
         [](const std::string&) {
             std::vector<char> buffer(4096);
             tw().generateItemlist(buffer.data(), 1);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw().setNSdelimiter('/');
        ASSERT_EQ(sim_->addItem(L"Desc.Item", VT_I4, 3, L"Boiler temperature", nullptr), 0);
        ASSERT_EQ(tw().connect(path.c_str()), 0);
        const int size = tw().getItemlistSize(1);
        ASSERT_EQ(sim_->addItem(L"Desc.Item", VT_I4, 3, L"Boiler Temperature", nullptr), 0);
        c.between(path);
        sim_->recordClear();
        const ItemList list = generateInto(size, 1);
        // Asked again: each server once (one chunk, one item).
        EXPECT_EQ(propertyRequests(*sim_), c.askedAgain ? 2 : 0);
        if (!c.wholeText) continue;
        const char d = std::string(c.what) == "another delimiter" ? '|' : '/';
        const std::string shown = c.askedAgain ? kAfter : kBefore;
        std::string expected;
        for (const char* server : {"L3", "L2"})
            expected += std::string(server) + d + "G" + d + "Desc.Item\n3\nb\n" + shown + "\n";
        EXPECT_EQ(list.text, expected);
        EXPECT_EQ(list.count, 2);
    }
}

// A server that does not answer holds the size call up for the answer time,
// no longer; its items' descriptions are empty, the other server's are
// there, and the generating call does not wait for it again.
TEST_F(ItemListTest, ASilentServerHoldsTheListUpNoLongerThanTheAnswerTime) {
    constexpr int kAnswerMs = 700;
    constexpr DWORD kSlackMs = 4000;  // what a call may take beyond it on a loaded machine
    connect("item_list_silent", serverRecord("L3", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G", kNoUpdates) +
                                    itemRecord("Desc.Item") + serverRecord("L2", SIMSERVER_CLSID_DA20_TEXT) +
                                    groupRecord("G", kNoUpdates) + itemRecord("Desc.Item"));
    const int previousAnswerTime = tw().setAnswerTime(kAnswerMs);
    const char* const kHeld = "DA30:IOPCBrowse::GetProperties";
    ASSERT_EQ(sim_->holdCall(kHeld), 0);
    std::atomic<int> size{0};
    std::atomic<DWORD> sizeMs{0};
    std::thread sizing([&] {
        const DWORD start = GetTickCount();
        size = tw().getItemlistSize(1);
        sizeMs = GetTickCount() - start;
    });
    const bool held = sim_->waitHeldCall(kHeld, static_cast<int>(kTestDeadlineMs)) == 1;
    sizing.join();
    EXPECT_TRUE(held);
    EXPECT_LT(sizeMs.load(), kAnswerMs + kSlackMs);
    const DWORD start = GetTickCount();
    const ItemList list = generateInto(size, 1);
    const DWORD generateMs = GetTickCount() - start;
    EXPECT_LT(generateMs, kSlackMs) << "the silent server was waited for again";
    EXPECT_EQ(list.text, "L3/G/Desc.Item\n3\nb\n\nL2/G/Desc.Item\n3\nb\nBoiler temperature\n");
    EXPECT_EQ(size.load(), static_cast<int>(list.text.size()) + 1);
    EXPECT_EQ(sim_->releaseCall(kHeld), 1);
    tw().setAnswerTime(previousAnswerTime);
}

}  // namespace
