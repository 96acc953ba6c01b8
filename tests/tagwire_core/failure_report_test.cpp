// What a polling host sees of failures that concern a whole group or server:
// a subscription the server refuses, a server that marshals its callbacks,
// and a server that went away.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "opc/opc_com_types.h"
#include "tagwire_host.h"
#include "tests/support/deadline.h"
#include "tests/support/variant_values.h"

namespace {

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAUL);

class ReportedFailures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(loadSimulation(), "");
        resetSimulation();
        ASSERT_EQ(loadTagwireHost(api), "");
    }
    // The default simulation with the two test items.
    static void resetSimulation() {
        SimControls& sim = simServer();
        sim.reset();
        sim.runSimulation(0);
        for (const wchar_t* id : {L"Test.A", L"Test.B"}) {
            VARIANT value = makeI4(id[5] == L'A' ? 11 : 22);
            ASSERT_EQ(sim.addItem(id, VT_I4, 3, nullptr, &value), 0);
        }
    }
    void TearDown() override {
        if (api.disconnect) api.disconnect();
        unloadTagwire(api);
        simServer().reset();
    }

    // Both items in one callback group "G" of server "Sim".
    const std::string& configuration(const char* classId) {
        static std::map<std::string, std::string> files;
        std::string& file = files[classId];
        if (file.empty()) {
            std::string error;
            file = buildConfiguration(std::string("reported_") + classId[1] + ".osf",
                                      simDescription({"Test.A", "Test.B"}, classId), &error);
            EXPECT_EQ(error, "");
        }
        return file;
    }
    // Connects and takes the initial values of both items.
    void connectAndDrain(const char* classId) {
        ASSERT_EQ(api.connect(configuration(classId).c_str()), 0);
        ASSERT_EQ(waitForEntries(api, 2, kTestDeadlineMs), 2) << "initial data";
        drainQueue(api);
    }

    TagwireApi api;
};

}  // namespace

TEST_F(ReportedFailures, ARefusedSubscriptionReachesTheQueueAsEachItemsReadResult) {
    struct Case {
        int filterMode;
        size_t entries;  // a read result is queued as the filter mode says
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{3, 0}}) {
        SCOPED_TRACE("filter mode " + std::to_string(c.filterMode));
        ASSERT_EQ(simServer().failCall("IConnectionPoint::Advise", -1, CONNECT_E_CANNOTCONNECT), 0);
        api.setFilterMode(c.filterMode);
        // The configuration is loaded and started: the refusal does not enter the result.
        ASSERT_EQ(api.connect(configuration(SIMSERVER_CLSID_DA30_TEXT).c_str()), 0);
        // Delivered while the group connected, before OPCconnect returned.
        const std::vector<QueueEntry> entries = drainQueue(api);
        ASSERT_EQ(entries.size(), c.entries);
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].path, simPath(i == 0 ? "Test.A" : "Test.B"));
            EXPECT_EQ(entries[i].readError, CONNECT_E_CANNOTCONNECT);
            EXPECT_EQ(entries[i].quality, "BAD ") << "no value ever came";
        }
        api.disconnect();
        resetSimulation();
    }
}

TEST_F(ReportedFailures, AServerThatMarshalsItsCallbacksDeliversChangesAndCompletions) {
    simServer().marshalCallbacks(1);
    api.setFilterMode(2);
    connectAndDrain(SIMSERVER_CLSID_DA30_TEXT);
    VARIANT changed = makeI4(5);
    ASSERT_EQ(simServer().setValue(L"Test.A", &changed), 0);
    ASSERT_EQ(simServer().forceCycle(), 1);
    ASSERT_EQ(waitForEntries(api, 1, kTestDeadlineMs), 1);
    QueueEntry entry = readEntry(api);
    EXPECT_EQ(entry.path, simPath("Test.A"));
    EXPECT_EQ(entry.value, "5");

    // An asynchronous write and read of the callback group complete.
    ASSERT_EQ(api.writeValue(simPath("Test.B").c_str(), "77"), 1);
    ASSERT_EQ(api.readValue(simPath("Test.B").c_str(), 0), 1);
    ASSERT_TRUE(waitUntil([&] {
        for (const QueueEntry& e : drainQueue(api)) {
            if (e.path == simPath("Test.B") && e.value == "77") return true;
        }
        return false;
    }));
}

TEST_F(ReportedFailures, ALostServerGivesEachItemOneEntryAndAReconnectBringsValuesBack) {
    struct Case {
        const char* name;
        HRESULT marking;
        bool shutdown;  // else an asynchronous read that fails so
    };
    const Case cases[] = {
        {"shutdown", RPC_E_DISCONNECTED, true},
        {"server unavailable", kServerUnavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectAndDrain(SIMSERVER_CLSID_DA20_TEXT);
        if (c.shutdown) {
            ASSERT_EQ(simServer().shutdown(L"maintenance"), 1);
        } else {
            ASSERT_EQ(simServer().failCall("IOPCAsyncIO2::Read", 1, c.marking), 0);
            EXPECT_EQ(api.readValue(simPath("Test.A").c_str(), 0), 0);
        }
        // Once the library has let go of every server object, the loss has
        // been handed to every item.
        ASSERT_TRUE(waitUntil([] { return simServer().liveServers() == 0; }));
        const std::vector<QueueEntry> entries = drainQueue(api);
        ASSERT_EQ(entries.size(), 2u) << "one entry per item";
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].path, simPath(i == 0 ? "Test.A" : "Test.B"));
            EXPECT_EQ(entries[i].quality, "BAD (comm failure)");
            EXPECT_EQ(entries[i].readError, c.marking);
            EXPECT_EQ(entries[i].value, "");
            EXPECT_EQ(entries[i].time.size(), 12u);
        }

        ASSERT_EQ(api.reconnect(), 1);
        ASSERT_EQ(waitForEntries(api, 2, kTestDeadlineMs), 2) << "real values after the reconnect";
        const std::vector<QueueEntry> back = drainQueue(api);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].value, "11");
        EXPECT_EQ(back[1].value, "22");
        for (const QueueEntry& e : back) {
            EXPECT_EQ(e.quality, "GOOD ");
            EXPECT_EQ(e.readError, 0) << "a data change's read result, stored under filter mode 3";
        }
        api.disconnect();
    }
}

// A server that cannot be created, and items a server refuses, are told at
// every OPCconnect and OPCreconnect: one entry per item, with the reason as
// read result (stored as the filter mode says; the entry comes through the
// quality and the time in every mode), no value, and a quality saying which.
TEST_F(ReportedFailures, AnUnreachableServerAndRefusedItemsAreToldAtEveryConnect) {
    struct Case {
        const char* name;
        const char* classId;
        std::vector<std::string> items;
        const char* failedCall;  // made to fail with `reason`, or null
        HRESULT reason;
        const char* quality;
    };
    const Case cases[] = {
        {"a class that is not registered", "{5E1F0A77-3C2B-4D8E-9F60-1A2B3C4D5E6F}", {"Test.A", "Test.B"}, nullptr,
         REGDB_E_CLASSNOTREG, "BAD (not connected)"},
        {"a server whose creation is refused", SIMSERVER_CLSID_DA30_TEXT, {"Test.A", "Test.B"},
         "IClassFactory::CreateInstance", E_ACCESSDENIED, "BAD (not connected)"},
        {"a group the server refuses", SIMSERVER_CLSID_DA30_TEXT, {"Test.A", "Test.B"}, "IOPCServer::AddGroup",
         E_OUTOFMEMORY, "BAD (config error)"},
        {"items the server does not know", SIMSERVER_CLSID_DA30_TEXT, {"No.Such.A", "No.Such.B"}, nullptr,
         OPC_E_UNKNOWNITEMID, "BAD (config error)"},
    };
    for (const Case& c : cases) {
        for (int filterMode : {1, 2, 3, 0}) {
            SCOPED_TRACE(std::string(c.name) + ", filter mode " + std::to_string(filterMode));
            if (c.failedCall) {
                ASSERT_EQ(simServer().failCall(c.failedCall, -1, c.reason), 0);
            }
            api.setFilterMode(filterMode);
            std::string error;
            const std::string file = buildConfiguration("told.osf", simDescription(c.items, c.classId), &error);
            ASSERT_EQ(error, "");
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (attempt == 0) {
                    ASSERT_EQ(api.connect(file.c_str()), 0) << "the configuration is loaded and started";
                } else {
                    ASSERT_EQ(api.reconnect(), 1);
                }
                // Told before the call returned, once per item.
                const std::vector<QueueEntry> entries = drainQueue(api);
                ASSERT_EQ(entries.size(), c.items.size()) << (attempt == 0 ? "connect" : "reconnect");
                for (size_t i = 0; i < entries.size(); ++i) {
                    EXPECT_EQ(entries[i].path, simPath(c.items[i]));
                    EXPECT_EQ(entries[i].quality, c.quality);
                    EXPECT_EQ(entries[i].value, "");
                    EXPECT_EQ(entries[i].time.size(), 12u);
                    EXPECT_EQ(entries[i].readError, filterMode == 0 ? S_OK : c.reason)
                        << "mode 0 stores no read result";
                }
            }
            api.disconnect();
            resetSimulation();
        }
    }
    api.setFilterMode(TAGWIRE_DEFAULT_FILTER_MODE);
}
