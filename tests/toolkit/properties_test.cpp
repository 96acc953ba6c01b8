// Item properties on 3.0 and 2.0 servers, and their absence on 1.0.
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
