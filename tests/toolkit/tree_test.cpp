// The object tree without connecting: names, parents, creators, removal.
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

// addGroup takes a null, an empty or an already used name and gives the group a distinct name
// instead, whereas setName answers false to the same three inputs. Renaming is tried on the
// unnamed group, so a refusal cannot be confused with a group keeping its own name.
TEST_F(ToolkitTest, AddGroupGivesUniqueNamesAndSetNameRefusesDuplicates) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* named = addGroup(server, 1, 1000, "Fast");
    OpcGroup* unnamed = addGroup(server, 1, 1000, nullptr);
    OpcGroup* empty = addGroup(server, 1, 1000, "");
    OpcGroup* taken = addGroup(server, 1, 1000, "Fast");
    EXPECT_STREQ(named->getGroupName(), "Fast");
    std::vector<std::string> names{named->getGroupName(), unnamed->getGroupName(), empty->getGroupName(),
                                   taken->getGroupName()};
    // Compares each pair once: four names make six comparisons.
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_FALSE(names[i].empty());
        for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
    }
    EXPECT_FALSE(unnamed->setName("Fast"));
    EXPECT_FALSE(unnamed->setName(""));
    EXPECT_FALSE(unnamed->setName(nullptr));
    EXPECT_TRUE(unnamed->setName("Slow"));
    EXPECT_STREQ(unnamed->getGroupName(), "Slow");
    EXPECT_TRUE(named->setName("Fast"));  // its own name again
    // The taken name still led to a fourth group, and the refused renames removed none.
    EXPECT_EQ(server->groupList().count(), 4u);
    // Same name in another server is fine.
    OpcServer* other = addServer(kSimDa20, "other");
    EXPECT_STREQ(addGroup(other, 1, 1000, "Fast")->getGroupName(), "Fast");
}

TEST_F(ToolkitTest, ParentsAndCreatorMakeTheTree) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1);
    // Called on the group itself, not through the fixture's helper, so the test owns the returned
    // reference. That reference keeps the pointer usable after the tree has dropped the item.
    OpcItem* item = group->addItem("Sim.Ramp", VT_R4, "path");
    EXPECT_NE(dynamic_cast<RecordingItem*>(item), nullptr);  // made by the root's creator
    EXPECT_STREQ(item->getItemId(), "Sim.Ramp");
    EXPECT_STREQ(item->getAccessPath(), "path");
    EXPECT_EQ(item->getRequestedType(), VT_R4);
    // getParent hands out a counted reference, so each non-null result below is released once it
    // has been compared.
    OpcGroup* parent = item->getParent();
    EXPECT_EQ(parent, group);
    parent->release();
    OpcServer* serverOfGroup = group->getParent();
    EXPECT_EQ(serverOfGroup, server);
    serverOfGroup->release();
    OpcRoot* rootOfServer = server->getParent();
    EXPECT_EQ(rootOfServer, root);
    rootOfServer->release();
    // Nothing has been started, so the server has no connection and no version determined yet.
    EXPECT_EQ(server->getObjectState(), kStateDisconnected);
    EXPECT_EQ(server->supportedVersion(), 0);

    // An item removed from its group has no parent; its reads fail with E_FAIL.
    root->removeAllItems(true);
    EXPECT_EQ(group->itemList().count(), 0u);
    EXPECT_EQ(item->getParent(), nullptr);
    EXPECT_EQ(item->readItem(kMaxAgeCache), E_FAIL);
    EXPECT_EQ(item->writeItem(), E_FAIL);
    item->release();
}

TEST_F(ToolkitTest, EmptyListsAreAnsweredWithoutARequest) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 0);
    addItem(group, "Sim.Counter");
    ASSERT_TRUE(root->startAll(true, -1));
    // Cleared after the start, because connecting makes requests of its own that would otherwise
    // be counted.
    sim->recordClear();
    ObjectList empty;
    EXPECT_EQ(group->readItems(empty, kMaxAgeCache), S_OK);
    EXPECT_EQ(group->writeItems(empty), S_OK);
    EXPECT_EQ(requestCount(*sim), 0u);
}

TEST_F(ToolkitTest, GetRootGivesTheOneRoot) {
    OpcRoot* again = getRoot();
    EXPECT_EQ(again, root);
    // getRoot adds a reference even when the root already exists.
    again->release();
}
