// Item properties on 3.0 and 2.0 servers, and their absence on 1.0; one
// property of many items at once.
#include <iterator>

#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

TEST_F(ToolkitTest, PropertiesComeFromTheVersionsOwnInterface) {
    const struct {
        const char* name;
        const CLSID* classId;
        const char* queryCall;
        const char* readCall;
        bool hasEuType;
    } cases[] = {
        {"DA30", &kSimDa30, "IOPCBrowse::GetProperties", "IOPCBrowse::GetProperties", true},
        {"DA20", &kSimDa20, "IOPCItemProperties::QueryAvailableProperties", "IOPCItemProperties::GetItemProperties",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpcServer* server = addServer(*c.classId);
        addItem(addGroup(server, 0), "Sim.Ramp");
        std::vector<ItemProperty> properties;
        EXPECT_TRUE(FAILED(server->queryAvailableProperties("Sim.Ramp", properties)));  // not connected
        ASSERT_TRUE(root->startAll(true, -1));
        sim->recordClear();
        ASSERT_TRUE(SUCCEEDED(server->queryAvailableProperties("Sim.Ramp", properties)));
        EXPECT_EQ(recordsOf(*sim, c.queryCall).size(), 1u);
        std::vector<DWORD> ids;
        for (const ItemProperty& p : properties) {
            ids.push_back(p.id);
            EXPECT_EQ(p.value.vt, VT_EMPTY);  // no values asked for
        }
        for (DWORD id : {1u, 2u, 3u, 4u, 5u, 6u, 101u}) {
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        }
        EXPECT_EQ(std::find(ids.begin(), ids.end(), 7u) != ids.end(), c.hasEuType);
        auto description = std::find_if(properties.begin(), properties.end(),
                                        [](const ItemProperty& p) { return p.id == 101; });
        ASSERT_NE(description, properties.end());
        EXPECT_EQ(description->description, "Item Description");
        EXPECT_EQ(description->dataType, VT_BSTR);

        // Values of a chosen list, including one the item does not have.
        std::vector<ItemProperty> chosen(3);
        chosen[0].id = 101;
        chosen[1].id = 1;
        chosen[2].id = 4242;
        sim->recordClear();
        EXPECT_TRUE(SUCCEEDED(server->readProperties("Sim.Ramp", chosen)));
        EXPECT_EQ(recordsOf(*sim, c.readCall).size(), 1u);
        EXPECT_EQ(chosen[0].error, S_OK);
        EXPECT_EQ(chosen[0].value.vt, VT_BSTR);
        EXPECT_EQ(chosen[1].error, S_OK);
        EXPECT_EQ(chosen[1].value.vt, VT_I2);
        EXPECT_EQ(chosen[1].value.iVal, VT_R8);
        EXPECT_TRUE(FAILED(chosen[2].error));
        EXPECT_EQ(chosen[2].value.vt, VT_EMPTY);

        std::vector<ItemProperty> unknownItem;
        EXPECT_TRUE(FAILED(server->queryAvailableProperties("No.Such.Item", unknownItem)));
        root->disconnectAll();
        root->removeAllChildren();
    }
}

TEST_F(ToolkitTest, DataAccess10ServerHasNoProperties) {
    OpcServer* server = addServer(kSimDa10);
    addItem(addGroup(server, 0), "Sim.Ramp");
    ASSERT_TRUE(root->startAll(true, -1));
    std::vector<ItemProperty> properties;
    EXPECT_TRUE(FAILED(server->queryAvailableProperties("Sim.Ramp", properties)));
    EXPECT_TRUE(properties.empty());
}

// One property of many items: a DA 3.0 server is asked in one GetProperties
// per chunk of items, a DA 2.0 server item by item (GetItemProperties alone),
// both in the same call; a DA 1.0 server and one that is not connected are
// not asked at all.
TEST_F(ToolkitTest, APropertyOfManyItemsIsAskedPerChunkOrItemByItem) {
    sim->runSimulation(0);
    const int bulk = static_cast<int>(2 * kItemsPerPropertyRequest + 1);
    ASSERT_EQ(sim->addItemsBulk(L"Many.", bulk, VT_I4), bulk);
    ASSERT_EQ(sim->addItem(L"Told.Item", VT_R8, 3, L"Tank level", nullptr), 0);
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        OpcServer* server;
        const char* call;      // the request the server gets
        size_t calls;          // how many
        bool answers;          // the server is asked at all
    };
    const Case cases[] = {
        {"DA30", addServer(kSimDa30, "da30"), "IOPCBrowse::GetProperties", 3, true},
        {"DA20", addServer(kSimDa20, "da20"), "IOPCItemProperties::GetItemProperties",
         static_cast<size_t>(bulk) + 2, true},
        {"DA10", addServer(kSimDa10, "da10"), nullptr, 0, false},
        {"not connected", addServer(unknown, "gone"), nullptr, 0, false},
    };
    for (const Case& c : cases) addItem(addGroup(c.server, 3), "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));

    // Per server: the bulk items, one the server does not know, one with a
    // description of its own, and one more bulk item at the end.
    std::vector<ItemsPropertyRequest> requests(std::size(cases));
    for (size_t r = 0; r < requests.size(); ++r) {
        requests[r].server = cases[r].server;
        requests[r].propertyId = 101;
        for (int n = 0; n < bulk - 1; ++n) requests[r].itemIds.push_back("Many." + std::to_string(n));
        requests[r].itemIds.push_back("No.Such.Item");
        requests[r].itemIds.push_back("Told.Item");
        requests[r].itemIds.push_back("Many." + std::to_string(bulk - 1));
    }
    sim->recordClear();
    readPropertyOfItems(requests);

    EXPECT_EQ(sim->recordCountOf("IOPCItemProperties::QueryAvailableProperties"), 0) << "asked for 101 directly";
    const int asked =
        sim->recordCountOf("IOPCBrowse::GetProperties") + sim->recordCountOf("IOPCItemProperties::GetItemProperties");
    EXPECT_EQ(asked, static_cast<int>(cases[0].calls + cases[1].calls))
        << "DA 1.0 and unconnected servers are not asked";
    for (size_t r = 0; r < requests.size(); ++r) {
        const Case& c = cases[r];
        SCOPED_TRACE(c.name);
        const ItemsPropertyRequest& request = requests[r];
        ASSERT_EQ(request.results.size(), request.itemIds.size());
        if (c.call) {
            EXPECT_EQ(static_cast<size_t>(sim->recordCountOf(c.call)), c.calls);
        }
        EXPECT_EQ(request.answeredBy.empty(), !c.answers);
        if (c.answers) {
            EXPECT_TRUE(request.answeredBy.sameAs(c.server->connectionRun()));
        }
        for (size_t i = 0; i < request.results.size(); ++i) {
            const ItemProperty& result = request.results[i];
            const std::string& id = request.itemIds[i];
            SCOPED_TRACE(id);
            if (!c.answers) {
                EXPECT_TRUE(FAILED(result.error));
                EXPECT_EQ(result.value.vt, VT_EMPTY);
            } else if (id == "No.Such.Item") {
                EXPECT_EQ(result.error, OPC_E_UNKNOWNITEMID);
                EXPECT_EQ(result.value.vt, VT_EMPTY);
            } else {
                ASSERT_EQ(result.error, S_OK);
                ASSERT_EQ(result.value.vt, VT_BSTR);
                EXPECT_EQ(std::wstring(result.value.bstrVal), id == "Told.Item" ? L"Tank level" : L"Bulk item");
            }
            if (::testing::Test::HasFailure()) return;  // one item's messages are enough
        }
    }

    // A property the items lack is reported per item, not as a failed call.
    std::vector<ItemsPropertyRequest> missing(2);
    for (size_t r = 0; r < missing.size(); ++r) {
        missing[r].server = cases[r].server;
        missing[r].propertyId = 102;  // high EU: analog items only
        missing[r].itemIds = {"Told.Item", "Many.0"};
    }
    readPropertyOfItems(missing);
    for (const ItemsPropertyRequest& request : missing) {
        ASSERT_EQ(request.results.size(), 2u);
        for (const ItemProperty& result : request.results) EXPECT_EQ(result.error, OPC_E_INVALID_PID);
        EXPECT_FALSE(request.answeredBy.empty());
    }
}

// A connection run names one connection: the same while the server stays
// connected, none while it is disconnected, a new one after it is connected
// again.
TEST_F(ToolkitTest, EveryConnectOfAServerIsANewConnectionRun) {
    OpcServer* server = addServer(kSimDa30);
    addItem(addGroup(server, 3), "Static.I4");
    EXPECT_TRUE(server->connectionRun().empty()) << "never connected";
    ASSERT_TRUE(root->startAll(true, -1));
    const ConnectionRun first = server->connectionRun();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.sameAs(server->connectionRun()));
    std::vector<ItemsPropertyRequest> requests(1);
    requests[0].server = server;
    requests[0].propertyId = 101;
    requests[0].itemIds = {"Static.I4"};
    readPropertyOfItems(requests);
    EXPECT_TRUE(requests[0].answeredBy.sameAs(first));

    ASSERT_TRUE(root->disconnectAll());
    EXPECT_TRUE(server->connectionRun().empty());
    EXPECT_FALSE(first.sameAs(ConnectionRun()));  // an ended run is not "none"
    ASSERT_TRUE(root->startAll(true, -1));
    const ConnectionRun second = server->connectionRun();
    ASSERT_FALSE(second.empty());
    EXPECT_FALSE(second.sameAs(first));
    readPropertyOfItems(requests);
    EXPECT_TRUE(requests[0].answeredBy.sameAs(second));
}
