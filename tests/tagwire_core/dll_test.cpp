// tagwire.dll as a host uses it: loaded with LoadLibrary, connected to the
// in-process simulation server, polled through OPCcheckQueue/OPCreadQueue.
// Each test loads the library afresh, so every test starts from the state a
// newly loaded library has.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "tagwire_host.h"
#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/variant_values.h"

namespace {

constexpr DWORD kDeadlineMs = kTestDeadlineMs;
constexpr DWORD kDeliveryTimeoutMs = kDeadlineMs;
const char kDelimiter = TAGWIRE_DEFAULT_DELIMITER;

// The configurations every test draws on, built once with osftool.
std::map<std::string, std::string>& configurations() {
    static std::map<std::string, std::string> files;
    return files;
}

const std::string& configuration(const std::string& name) {
    return configurations()[name];
}

class ConfigurationFiles : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string simError = loadSimulation();
        ASSERT_EQ(simError, "");
        const std::vector<std::pair<std::string, std::string>> descriptions = {
            {"three.osf", simDescription({"Test.A", "Test.B", "Test.C"})},
            {"single.osf", simDescription({"Test.I4"})},
            {"long.osf", simDescription({"Test.Long"})},
            {"none.osf", "# no servers\n"},
            {"builtin.osf", simDescription({"Static.I4", "Static.R8", "Sim.Counter"})},
            {"unreachable.osf", simDescription({"Test.A"}, "{5E1F0A77-3C2B-4D8E-9F60-1A2B3C4D5E6F}")},
            // The example host's default paths on the in-process server (its
            // default configuration names the local server).
            {"c_host.osf", "[server]\nname = \"TagwireSim\"\nclass id = " SIMSERVER_CLSID_DA30_TEXT
                           "\n[group]\nname = \"Static\"\nupdate rate = 1000\nretrieval = cyclic\n"
                           "[item]\nid = \"Static.R8\"\n[item]\nid = \"Static.I4\"\n"},
        };
        for (const auto& d : descriptions) {
            std::string error;
            configurations()[d.first] = buildConfiguration(d.first, d.second, &error);
            ASSERT_EQ(error, "") << d.first;
        }
    }
};
const auto* const kFiles = ::testing::AddGlobalTestEnvironment(new ConfigurationFiles);

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        SimControls& sim = simServer();
        ASSERT_NE(sim.reset, nullptr);
        sim.reset();
        sim.runSimulation(0);
        for (const wchar_t* id : {L"Test.I4", L"Test.A", L"Test.B", L"Test.C"}) {
            VARIANT zero = makeI4(0);
            ASSERT_EQ(sim.addItem(id, VT_I4, OPC_READABLE_WRITEABLE, nullptr, &zero), 0);
        }
        ASSERT_EQ(sim.addItem(L"Test.Long", VT_BSTR, 3, nullptr, nullptr), 0);
        const std::string error = loadTagwireHost(api);
        ASSERT_EQ(error, "");
    }
    void TearDown() override {
        if (api.disconnect) api.disconnect();  // a connected library is not unloaded
        unloadTagwire(api);
        EXPECT_EQ(GetModuleHandleA("tagwire.dll"), nullptr) << "the library stayed loaded";
    }

    // Connects and takes the initial data of `items` items.
    void connectAndDrain(const std::string& name, int items) {
        ASSERT_EQ(api.connect(configuration(name).c_str()), 0) << name;
        ASSERT_EQ(waitForEntries(api, items, kDeliveryTimeoutMs), items) << "initial data of " << name;
        drainQueue(api);
    }
    // A new value, quality and timestamp at the server, delivered now.
    void change(const wchar_t* id, LONG value, WORD quality = 0xC0, unsigned long long time = 0) {
        VARIANT v = makeI4(value);
        if (time == 0) time = utcFileTime(2024, 1, 2, 3, 4, 5, static_cast<WORD>(value % 1000));
        ASSERT_EQ(simServer().setVqt(id, &v, quality, time), 0);
        simServer().forceCycle();
    }

    static constexpr DWORD OPC_READABLE_WRITEABLE = 3;
    TagwireApi api;
};

TEST_F(Host, SettingExportsReturnThePreviousValue) {
    EXPECT_EQ(static_cast<unsigned char>(api.setNSdelimiter('/')), 0xBAu);
    EXPECT_EQ(api.setNSdelimiter('\0'), '/');
    EXPECT_EQ(api.setNSdelimiter(kDelimiter), '\0') << "0 is accepted as a delimiter";
    EXPECT_EQ(api.setFilterMode(1), 3);
    EXPECT_EQ(api.setFilterMode(-7), 1);
    EXPECT_EQ(api.setFilterMode(3), -7) << "any mode is accepted";
}

TEST_F(Host, ConnectWithoutAPathOpensTagwireOsfInTheCurrentDirectory) {
    const std::string folder = scratchFolder() + "default\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(configuration("single.osf").c_str(), (folder + "tagwire.osf").c_str(), FALSE));
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const int result = api.connect(nullptr);
    SetCurrentDirectoryA(previous);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    EXPECT_EQ(readEntry(api).path, simPath("Test.I4"));
}

TEST_F(Host, AMissingFileIsReportedAndTheEarlierTreeStaysWithoutQueueSlots) {
    connectAndDrain("three.osf", 3);
    {
        MessageBoxCatcher catcher;
        EXPECT_EQ(api.connect((scratchFolder() + "no such file.osf").c_str()), 1);
        ASSERT_EQ(catcher.boxes().size(), 1u) << describeBoxes(catcher.boxes());
        EXPECT_EQ(catcher.boxes()[0].caption, "OPC-DLL");
        EXPECT_EQ(catcher.boxes()[0].text, "OPC-Konfigurationsdatei nicht gefunden");
    }
    EXPECT_EQ(api.readValue(simPath("Test.A").c_str(), 1), 1) << "the earlier items are still configured";
    change(L"Test.A", 11);  // delivered when change() returns
    EXPECT_EQ(api.checkQueue(), 0) << "no slots until a configuration loads";
    EXPECT_EQ(readEntry(api).result, 0);
    ASSERT_EQ(api.connect(configuration("three.osf").c_str()), 0);
    EXPECT_EQ(waitForEntries(api, 3, kDeliveryTimeoutMs), 3);
}

TEST_F(Host, ConnectResultsForEmptyAndUnreachableConfigurations) {
    EXPECT_EQ(api.disconnect(), 1) << "before any connect";
    EXPECT_EQ(api.reconnect(), 1) << "with an empty tree";
    EXPECT_EQ(api.connect(configuration("none.osf").c_str()), 0);
    EXPECT_EQ(api.checkQueue(), 0);
    EXPECT_EQ(readEntry(api).result, 0);
    // An unreachable server does not fail OPCconnect or OPCreconnect; each
    // attempt tells each of its items why, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "connect" : "reconnect");
        if (attempt == 0) {
            EXPECT_EQ(api.connect(configuration("unreachable.osf").c_str()), 0);
        } else {
            EXPECT_EQ(api.reconnect(), 1);
        }
        // Told before the call returned: it waits until the connection has failed.
        const std::vector<QueueEntry> entries = drainQueue(api);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, simPath("Test.A"));
        EXPECT_EQ(entries[0].readError, REGDB_E_CLASSNOTREG);
        EXPECT_EQ(entries[0].quality, "BAD (not connected)");
        EXPECT_EQ(entries[0].value, "");
    }
    EXPECT_EQ(api.disconnect(), 1);
}

TEST_F(Host, ConnectingTwiceGivesAFreshTreeAndDisconnectReleasesIt) {
    connectAndDrain("three.osf", 3);
    EXPECT_EQ(simServer().liveServers(), 1);
    connectAndDrain("three.osf", 3);  // fresh items: their initial data arrives again
    EXPECT_EQ(simServer().liveServers(), 1) << "the first tree's server was released";
    EXPECT_EQ(simServer().liveGroups(), 1);
    EXPECT_EQ(api.disconnect(), 1);
    EXPECT_EQ(simServer().liveServers(), 0);
    change(L"Test.A", 5);
    EXPECT_EQ(api.checkQueue(), 0);
}

// OPCdisconnect empties the queue before the items go: entries still waiting
// go with their items, and the host's next polls find nothing (no entry of
// an item that no longer exists).
TEST_F(Host, ADisconnectWithEntriesWaitingLeavesNothingToRead) {
    connectAndDrain("three.osf", 3);
    for (const wchar_t* id : {L"Test.A", L"Test.B", L"Test.C"}) change(id, 9);
    ASSERT_EQ(waitForEntries(api, 3, kDeliveryTimeoutMs), 3);
    EXPECT_EQ(api.disconnect(), 1);
    ASSERT_EQ(api.checkQueue(), 0) << "entries of items that are gone";
    char path[16], value[16], time[16], quality[16];
    for (char* buffer : {path, value, time, quality}) std::memset(buffer, '#', 16);
    int readError = 0x5A5A5A5A, writeError = 0x5A5A5A5A;
    EXPECT_EQ(api.readQueue(path, &readError, value, time, quality, &writeError), 0);
    for (char* buffer : {path, value, time, quality})
        for (int i = 0; i < 16; ++i) ASSERT_EQ(buffer[i], '#');
    EXPECT_EQ(readError, 0x5A5A5A5A);
    EXPECT_EQ(writeError, 0x5A5A5A5A);
}

TEST_F(Host, AnEntryCarriesTheItemsPathValueTimestampQualityAndResults) {
    connectAndDrain("single.osf", 1);
    VARIANT v = makeI4(42);
    ASSERT_EQ(simServer().setVqt(L"Test.I4", &v, 0x00C0, utcFileTime(2024, 1, 2, 12, 34, 56, 789)), 0);
    simServer().forceCycle();
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    const QueueEntry entry = readEntry(api);
    EXPECT_EQ(entry.result, 0) << "the last entry was taken";
    EXPECT_EQ(entry.path, std::string("Sim") + kDelimiter + "G" + kDelimiter + "Test.I4");
    EXPECT_EQ(entry.readError, 0);
    EXPECT_EQ(entry.value, "42");
    EXPECT_EQ(entry.time, "12:34:56.789");
    EXPECT_EQ(entry.quality, "GOOD ");
    EXPECT_EQ(entry.writeError, 0);
}

// A host that does not want every output passes null for it: the entry is
// taken and the other outputs are written.
TEST_F(Host, ANullOutputIsSkippedAndTheOthersAreWritten) {
    connectAndDrain("single.osf", 1);
    for (int skipped = 0; skipped < 6; ++skipped) {
        SCOPED_TRACE(skipped);
        change(L"Test.I4", 100 + skipped, 0xC0, utcFileTime(2024, 1, 2, 12, 34, 56, 789));
        ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
        std::vector<char> path(TAGWIRE_MAX_PATH_TEXT, '#'), value(TAGWIRE_MAX_VALUE_TEXT, '#'),
            time(TAGWIRE_MAX_TIME_TEXT, '#'), quality(TAGWIRE_MAX_QUALITY_TEXT, '#');
        int readError = 0x5A5A5A5A, writeError = 0x5A5A5A5A;
        char* texts[4] = {path.data(), value.data(), time.data(), quality.data()};
        int* results[2] = {&readError, &writeError};
        // Outputs in parameter order: path, readError, value, time, quality, writeError.
        const int textSlot[6] = {0, -1, 1, 2, 3, -1};
        const int resultSlot[6] = {-1, 0, -1, -1, -1, 1};
        if (textSlot[skipped] >= 0) texts[textSlot[skipped]] = nullptr;
        if (resultSlot[skipped] >= 0) results[resultSlot[skipped]] = nullptr;
        ASSERT_EQ(api.readQueue(texts[0], results[0], texts[1], texts[2], texts[3], results[1]), 0);
        EXPECT_EQ(api.checkQueue(), 0) << "the entry was taken";
        if (texts[0]) {
            EXPECT_EQ(std::string(path.data()), simPath("Test.I4"));
        }
        if (results[0]) {
            EXPECT_EQ(readError, 0);
        }
        if (texts[1]) {
            EXPECT_EQ(std::string(value.data()), std::to_string(100 + skipped));
        }
        if (texts[2]) {
            EXPECT_EQ(std::string(time.data()), "12:34:56.789");
        }
        if (texts[3]) {
            EXPECT_EQ(std::string(quality.data()), "GOOD ");
        }
        if (results[1]) {
            EXPECT_EQ(writeError, 0);
        }
    }
}

TEST_F(Host, TheDelimiterTakenFromTheLowByteOfItsSlotShapesPathsBothWays) {
    // A host passes the character in a 32-bit slot; only its low byte counts.
    auto setDelimiter = reinterpret_cast<int(__stdcall*)(int)>(reinterpret_cast<void*>(api.setNSdelimiter));
    EXPECT_EQ(setDelimiter(0x7A7A7A2F) & 0xFF, 0xBA);
    connectAndDrain("single.osf", 1);
    EXPECT_EQ(api.readValue("Sim/G/Test.I4", 0), 1) << "paths are parsed with the new delimiter";
    change(L"Test.I4", 9);
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    EXPECT_EQ(readEntry(api).path, "Sim/G/Test.I4") << "and entries are reported with it";
}

TEST_F(Host, ThePollingLoopTakesEveryEntryInTheOrderOfTheChanges) {
    connectAndDrain("three.osf", 3);
    change(L"Test.C", 1);
    change(L"Test.A", 2);
    change(L"Test.C", 3);  // queued already: updates its entry
    change(L"Test.B", 4);
    ASSERT_EQ(waitForEntries(api, 3, kDeliveryTimeoutMs), 3);
    const int waiting = api.checkQueue();
    ASSERT_EQ(waiting, 3);
    const char* expectedIds[] = {"Test.C", "Test.A", "Test.B"};
    const char* expectedValues[] = {"3", "2", "4"};
    for (int i = 0; i < waiting; ++i) {
        const QueueEntry entry = readEntry(api);
        EXPECT_EQ(entry.result, waiting - 1 - i);
        EXPECT_EQ(entry.path, simPath(expectedIds[i]));
        EXPECT_EQ(entry.value, expectedValues[i]);
    }
    EXPECT_EQ(readEntry(api).result, 0);
    change(L"Test.A", 5);  // after its entry was taken: queues again
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    EXPECT_EQ(readEntry(api).value, "5");
}

TEST_F(Host, HostThreadsRacingForEntriesTakeEachExactlyOnce) {
    connectAndDrain("three.osf", 3);
    for (int round = 0; round < 20; ++round) {
        for (const wchar_t* id : {L"Test.A", L"Test.B", L"Test.C"}) change(id, round + 100);
        ASSERT_EQ(waitForEntries(api, 3, kDeliveryTimeoutMs), 3);
        std::vector<std::string> taken[4];
        std::vector<std::thread> readers;
        for (auto& mine : taken) {
            readers.emplace_back([this, &mine] {
                for (;;) {
                    const QueueEntry entry = readEntry(api);
                    if (entry.result == 0 && entry.path.empty()) return;  // nothing was waiting
                    if (entry.result == -1) continue;                     // another thread was first
                    mine.push_back(entry.path);
                    if (entry.result == 0) return;
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        std::vector<std::string> all;
        for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        const std::vector<std::string> expected = {simPath("Test.A"), simPath("Test.B"), simPath("Test.C")};
        ASSERT_EQ(all, expected) << "round " << round;
        EXPECT_EQ(api.checkQueue(), 0);
    }
}

TEST_F(Host, ChangesBeforeTheHostReadsCoalesceIntoOneEntryWithTheLastValue) {
    connectAndDrain("single.osf", 1);
    for (LONG value : {1, 2, 1}) change(L"Test.I4", value);  // each delivered when change() returns
    EXPECT_EQ(api.checkQueue(), 1);
    const QueueEntry entry = readEntry(api);
    EXPECT_EQ(entry.result, 0);
    EXPECT_EQ(entry.value, "1");
}

TEST_F(Host, ReadingAnEmptyQueueLeavesEveryOutputUntouched) {
    for (int round = 0; round < 2; ++round) {
        if (round == 1) connectAndDrain("three.osf", 3);
        char path[16], value[16], time[16], quality[16];
        for (char* buffer : {path, value, time, quality}) std::memset(buffer, '#', 16);
        int readError = 0x5A5A5A5A, writeError = 0x5A5A5A5A;
        EXPECT_EQ(api.readQueue(path, &readError, value, time, quality, &writeError), 0) << "round " << round;
        for (char* buffer : {path, value, time, quality})
            for (int i = 0; i < 16; ++i) ASSERT_EQ(buffer[i], '#') << "round " << round;
        EXPECT_EQ(readError, 0x5A5A5A5A);
        EXPECT_EQ(writeError, 0x5A5A5A5A);
    }
}

TEST_F(Host, AReconnectKeepsWaitingEntriesAndLaterChangesReachTheQueue) {
    connectAndDrain("three.osf", 3);
    change(L"Test.A", 7);  // waiting while the reconnect runs
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    ASSERT_EQ(api.reconnect(), 1);
    // The first cycle after the restart sends every item again; its data
    // repeats what the items hold: no new entries.
    simServer().forceCycle();
    std::vector<QueueEntry> entries = drainQueue(api);
    ASSERT_EQ(entries.size(), 1u) << "the entry waiting at the reconnect is kept";
    EXPECT_EQ(entries[0].path, simPath("Test.A"));
    EXPECT_EQ(entries[0].value, "7");
    for (const wchar_t* id : {L"Test.B", L"Test.A"}) change(id, 8);
    ASSERT_EQ(waitForEntries(api, 2, kDeliveryTimeoutMs), 2);
    entries = drainQueue(api);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, simPath("Test.B"));
    EXPECT_EQ(entries[1].path, simPath("Test.A"));
    EXPECT_EQ(entries[1].value, "8");
}

TEST_F(Host, AReconnectAfterAFailedLoadGivesTheStillConfiguredItemsSlotsAgain) {
    connectAndDrain("three.osf", 3);
    change(L"Test.B", 3);  // an entry the failed load drops with the queue
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    {
        MessageBoxCatcher catcher;
        ASSERT_EQ(api.connect((scratchFolder() + "missing.osf").c_str()), 1);
    }
    EXPECT_EQ(api.checkQueue(), 0);
    ASSERT_EQ(api.reconnect(), 1);
    simServer().forceCycle();  // the restart's initial data
    drainQueue(api);
    change(L"Test.B", 4);
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1) << "the dropped entry's item queues again";
    EXPECT_EQ(readEntry(api).value, "4");
}

TEST_F(Host, ALongStringValueIsCutToTheValueBoundAndNothingIsWrittenPastIt) {
    struct Case {
        size_t length;
        bool cut;
    } cases[] = {{9999, false}, {10000, true}, {25000, true}};
    connectAndDrain("long.osf", 1);
    for (const Case& c : cases) {
        const std::wstring text(c.length, L'x');
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text.c_str());
        ASSERT_EQ(simServer().setValue(L"Test.Long", &v), 0);
        VariantClear(&v);
        simServer().forceCycle();
        ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1) << c.length;

        constexpr size_t kGuard = 512;
        std::vector<char> value(TAGWIRE_MAX_VALUE_TEXT + kGuard, '\x5A');
        char path[TAGWIRE_MAX_PATH_TEXT], time[TAGWIRE_MAX_TIME_TEXT], quality[TAGWIRE_MAX_QUALITY_TEXT];
        int readError = 0, writeError = 0;
        ASSERT_EQ(api.readQueue(path, &readError, value.data(), time, quality, &writeError), 0);
        const std::string got(value.data());
        const std::string expected =
            c.cut ? std::string(TAGWIRE_MAX_VALUE_TEXT - 4, 'x') + "..." : std::string(c.length, 'x');
        EXPECT_EQ(got.size(), expected.size()) << c.length;
        EXPECT_EQ(got == expected, true) << c.length;
        for (size_t i = TAGWIRE_MAX_VALUE_TEXT; i < value.size(); ++i)
            ASSERT_EQ(value[i], '\x5A') << "byte " << i << " past the bound was written, length " << c.length;
    }
}

TEST_F(Host, UnderFilterMode1AFailedWriteIsReportedAndAGoodOneKeepsIt) {
    EXPECT_EQ(api.setFilterMode(1), 3);
    connectAndDrain("single.osf", 1);
    const HRESULT refused = static_cast<HRESULT>(0xC0040006);  // OPC_E_BADRIGHTS
    ASSERT_EQ(simServer().failItemWrites(L"Test.I4", 1, refused), 0);
    ASSERT_EQ(api.writeValue(simPath("Test.I4").c_str(), "5"), 1);
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    QueueEntry entry = readEntry(api);
    EXPECT_EQ(entry.writeError, refused);
    EXPECT_EQ(entry.value, "0");
    ASSERT_EQ(api.writeValue(simPath("Test.I4").c_str(), "6"), 1);
    simServer().forceCycle();  // the written value comes back as a data change
    ASSERT_EQ(waitForEntries(api, 1, kDeliveryTimeoutMs), 1);
    entry = readEntry(api);
    EXPECT_EQ(entry.value, "6");
    EXPECT_EQ(entry.writeError, refused) << "a result of 0 is not stored under mode 1";
}

// A host that loads, connects and unloads again and again must not collect
// threads (nor hang in the unload).
TEST(LoadAndUnload, RepeatedLoadConnectUnloadLeavesNoThreadsBehind) {
    ASSERT_EQ(loadSimulation(), "");
    simServer().reset();
    auto cycle = [] {
        TagwireApi api;
        ASSERT_EQ(loadTagwireHost(api), "");
        ASSERT_EQ(api.connect(configuration("builtin.osf").c_str()), 0);
        EXPECT_EQ(waitForEntries(api, 3, kDeliveryTimeoutMs), 3);
        EXPECT_EQ(api.readValue(simPath("Static.I4").c_str(), 0), 1);
        EXPECT_EQ(api.reconnect(), 1);
        EXPECT_EQ(api.disconnect(), 1);
        unloadTagwire(api);
        ASSERT_EQ(GetModuleHandleA("tagwire.dll"), nullptr);
    };
    // COM and the server may start threads of their own the first time. (The
    // first cycle's worker may still be leaving: counting it makes the
    // baseline one higher, never lower.)
    cycle();
    const int baseline = processThreadCount();
    for (int i = 0; i < 10; ++i) cycle();
    // The workers leave once the loader lock is free again.
    int now = processThreadCount();
    for (const DWORD start = GetTickCount(); now > baseline && GetTickCount() - start < kDeadlineMs;) {
        Sleep(10);
        now = processThreadCount();
    }
    EXPECT_LE(now, baseline) << "threads before: " << baseline;
    EXPECT_EQ(simServer().liveServers(), 0) << "every unload released its server";
}

// A host that unloads the library while connected (LabVIEW closing its VIs
// without a disconnect): the detach notification may not call a server, so
// the library stays loaded and connected, and a later disconnect lets it go.
TEST(LoadAndUnload, AConnectedLibraryStaysLoadedUntilItIsDisconnected) {
    ASSERT_EQ(loadSimulation(), "");
    simServer().reset();
    simServer().runSimulation(0);
    TagwireApi first;
    ASSERT_EQ(loadTagwireHost(first), "");
    HMODULE module = first.module;
    ASSERT_EQ(first.connect(configuration("builtin.osf").c_str()), 0);
    ASSERT_EQ(waitForEntries(first, 3, kDeliveryTimeoutMs), 3);
    drainQueue(first);
    unloadTagwire(first);
    EXPECT_EQ(GetModuleHandleA("tagwire.dll"), module) << "a connected library was unloaded";
    EXPECT_EQ(simServer().liveServers(), 1);

    TagwireApi again;  // the host loads it again: the same library, still connected
    ASSERT_EQ(loadTagwireHost(again), "");
    EXPECT_EQ(again.module, module);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 31337;
    ASSERT_EQ(simServer().setValue(L"Static.I4", &v), 0);
    simServer().forceCycle();
    ASSERT_EQ(waitForEntries(again, 1, kDeliveryTimeoutMs), 1) << "changes still reach its queue";
    EXPECT_EQ(readEntry(again).value, "31337");
    EXPECT_EQ(again.disconnect(), 1);
    unloadTagwire(again);
    EXPECT_EQ(GetModuleHandleA("tagwire.dll"), nullptr) << "the disconnected library stayed loaded";
    EXPECT_EQ(simServer().liveServers(), 0);
}

// A process that ends (returns from main) while connected: the detach runs
// with the other threads gone and must not wait for them.
TEST(LoadAndUnload, AProcessEndingWhileConnectedExitsWithoutHanging) {
    const ProcessResult probe =
        runCommandLine("tagwire_exit_probe.exe \"" + configuration("builtin.osf") + "\"", 30000);
    ASSERT_TRUE(probe.started) << probe.err;
    EXPECT_FALSE(probe.timedOut) << "the process hung in its exit";
    EXPECT_EQ(probe.exitCode, 7) << "7 = connected and received data before exiting";
}

// A server that holds a read: OPCdisconnect and FreeLibrary do not wait for
// it, and the process ends with the call still held in the server.
TEST(LoadAndUnload, AProcessEndingWhileAServerHoldsACallExitsWithoutHanging) {
    const ProcessResult probe = runCommandLine(
        "tagwire_exit_probe.exe \"" + configuration("builtin.osf") + "\" \"" + simPath("Static.I4") + "\"", 30000);
    ASSERT_TRUE(probe.started) << probe.err;
    EXPECT_FALSE(probe.timedOut) << "the process hung";
    EXPECT_EQ(probe.exitCode, 8) << "8 = the read gave up, disconnect and FreeLibrary returned, the process ended";
}

// A host that loads, connects, disconnects and frees the library again and
// again, with a server that waits in DllCanUnloadNow for a thread of its own:
// the unload must never make COM ask the server under the loader lock. A hang
// shows as a round that does not finish within the deadline.
TEST(LoadAndUnload, RoundsOfUnloadingNeverHangOnAServerThatWaitsInDllCanUnloadNow) {
    constexpr int kRounds = 20;
    const ProcessResult probe =
        runProgram("tagwire_unload_probe.exe", {configuration("builtin.osf"), std::to_string(kRounds)},
                   kRounds * static_cast<int>(kDeadlineMs), static_cast<int>(kDeadlineMs));
    ASSERT_TRUE(probe.started) << probe.err;
    const size_t finished = linesOf(probe.out).size();
    EXPECT_FALSE(probe.timedOut) << "round " << finished + 1 << " hung\n" << probe.out;
    EXPECT_EQ(probe.exitCode, 0) << "the probe failed in round " << finished + 1 << "\n" << probe.out;
    EXPECT_EQ(finished, static_cast<size_t>(kRounds)) << probe.out;
}

// The example host in C runs against the simulation server and exits.
TEST(LoadAndUnload, TheExampleHostRunsToItsEndAndExits) {
    const ProcessResult host = runProgram("c_host.exe", {configuration("c_host.osf")}, static_cast<int>(kDeadlineMs));
    ASSERT_TRUE(host.started) << host.err;
    EXPECT_FALSE(host.timedOut) << "the example host hung\n" << host.out << host.err;
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_NE(host.out.find("c_host: wrote 1234 to TagwireSim/Static/Static.I4 and read it back"),
              std::string::npos)
        << host.out << host.err;
}

// Without a configuration file the library's message box waits for OK; the
// example host answers it, prints its text and ends.
TEST(LoadAndUnload, TheExampleHostAnswersTheMissingFileBoxAndEnds) {
    const std::string missing = scratchFolder() + "no-such-configuration.osf";
    DeleteFileA(missing.c_str());
    const ProcessResult host = runProgram("c_host.exe", {missing}, static_cast<int>(kDeadlineMs));
    ASSERT_TRUE(host.started) << host.err;
    EXPECT_FALSE(host.timedOut) << "the example host waited for the box\n" << host.out << host.err;
    EXPECT_EQ(host.exitCode, 1) << host.out << host.err;
    EXPECT_NE(host.out.find("c_host: message box \"OPC-DLL\": OPC-Konfigurationsdatei nicht gefunden"),
              std::string::npos)
        << host.out << host.err;
    EXPECT_NE(host.err.find("missing or faulty"), std::string::npos) << host.err;
}

}  // namespace
