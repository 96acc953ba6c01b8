// The lookup index against plain walks of the lists, on toolkit trees built in
// this process (no server needed): many duplicate names, every combination of
// names and path shapes, and trees that change under the index.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "tagwire/paths.h"

// What paths.cpp takes from the library state; this program is its library.
std::atomic<char> NamespaceDelimiter{'/'};
std::atomic<int> FilterMode{3};
namespace {
// The tree under test. SetUp creates it, the walks and rootReference() read the same pointer, and
// TearDown sets it back to null.
toolkit::OpcRoot* testRoot = nullptr;
}
toolkit::OpcRoot* rootReference() { return testRoot; }

namespace {

using toolkit::ChildList;
using toolkit::OpcGroup;
using toolkit::OpcItem;
using toolkit::OpcServer;

// ---------------------------------------------------------------------------
// The walks the index must agree with: first match in list order, the first
// server of a name the only one searched.

OpcServer* walkServer(const char* name) {
    if (!name) return nullptr;
    ChildList<OpcServer>::Walk servers(testRoot->serverList());
    for (OpcServer* s : servers)
        if (toolkit::textEquals(s->getServerName(), name)) return s;
    return nullptr;
}

OpcGroup* walkGroup(OpcServer* server, const char* name) {
    // A null server or name ends in null, so the walks can be chained: walkPath passes on whatever
    // the level above found without checking it.
    if (!server || !name) return nullptr;
    ChildList<OpcGroup>::Walk groups(server->groupList());
    for (OpcGroup* g : groups)
        if (toolkit::textEquals(g->getGroupName(), name)) return g;
    return nullptr;
}

OpcItem* walkItem(OpcGroup* group, const char* itemId) {
    if (!group || !itemId) return nullptr;
    ChildList<OpcItem>::Walk items(group->itemList());
    for (OpcItem* i : items)
        if (toolkit::textEquals(i->getItemId(), itemId)) return i;
    return nullptr;
}

// Splits at the first two delimiters only and leaves the rest to the item ID: "A/G/i/j" is server
// "A", group "G", item "i/j". "A/G" gives the empty item ID, "/G/i" the empty server name, and a
// path without a delimiter gives null. A group name that holds the delimiter cannot be reached
// this way: "A/A/B/i" asks for group "A" and item "B/i".
OpcItem* walkPath(const std::string& path) {
    // The delimiter is fixed here, so this walk is a valid expectation only while
    // NamespaceDelimiter is '/'.
    const std::string::size_type first = path.find('/');
    if (first == std::string::npos) return nullptr;
    const std::string::size_type second = path.find('/', first + 1);
    const std::string server = path.substr(0, first);
    const std::string group = second == std::string::npos ? path.substr(first + 1)
                                                          : path.substr(first + 1, second - first - 1);
    const std::string item = second == std::string::npos ? "" : path.substr(second + 1);
    return walkItem(walkGroup(walkServer(server.c_str()), group.c_str()), item.c_str());
}

// Null passes through, so a lookup that finds nothing can be compared with a walk that finds
// nothing. The tree keeps its own reference, which is why the pointer can still be compared and
// used after the release.
template <class T>
T* released(T* object) {  // the lookups add a reference; the comparison needs none
    if (object) object->release();
    return object;
}

// "A" and "a" differ in case only, and "" is a name like the others; the index has to tell them
// apart exactly as textEquals does in the walks.
const std::vector<std::string> kServerNames = {"A", "B", "", "a"};
// "A/B" holds the delimiter: findGroup can be asked for it, while a path splits inside it.
const std::vector<std::string> kGroupNames = {"G", "H", "A/B"};
const std::vector<std::string> kItemIds = {"i", "j", "", "i/j", "I"};

class PathIndex : public ::testing::Test {
protected:
    void SetUp() override {
        testRoot = toolkit::getRoot();
        toolkit::ObjectCreator* creator = new toolkit::ObjectCreator();
        testRoot->setCreator(creator);
        creator->release();
        invalidateItemIndex();
    }
    // The index is dropped while the objects it was built from still exist; after that the tree is
    // emptied and the root's reference given back.
    void TearDown() override {
        invalidateItemIndex();
        testRoot->removeAllItems(true);
        testRoot->removeAllChildren();
        testRoot->release();
        testRoot = nullptr;
    }

    // The references from getCreator and createServer are both given back here; from addServer on,
    // the root's list keeps the server alive.
    void addServer(const std::string& name) {
        toolkit::ObjectCreator* creator = testRoot->getCreator();
        OpcServer* server = creator->createServer(testRoot);
        creator->release();
        server->setServerName(name.c_str());
        testRoot->addServer(server);
        server->release();
    }
    // Callers do not release the result; it stays valid as long as the server is in the list.
    OpcServer* serverAt(std::size_t i) {
        ChildList<OpcServer>::Walk servers(testRoot->serverList());
        return servers[i];
    }
    static void addItems(OpcGroup* group, std::mt19937& random, int count) {
        for (int k = 0; k < count; ++k) {
            OpcItem* item = group->addItem(kItemIds[random() % kItemIds.size()].c_str(), VT_EMPTY, "");
            item->release();
        }
    }
    // Servers with names drawn (with repeats) from kServerNames, each with
    // groups from kGroupNames and items from kItemIds.
    void buildRandomTree(std::mt19937& random) {
        // Seven servers drawn from four names: at least three of them repeat the name of an
        // earlier one.
        for (int s = 0; s < 7; ++s) {
            addServer(kServerNames[random() % kServerNames.size()]);
            // Position s is the server just added only if the list was empty at the start, so a
            // test must clear the tree before it builds another.
            OpcServer* server = serverAt(static_cast<std::size_t>(s));
            for (const std::string& name : kGroupNames) {
                // Leaves out about one group in three, so a later server can have a group that the
                // first server of its name lacks.
                if (random() % 3 == 0) continue;
                OpcGroup* group = server->addGroup(name.c_str(), 1000, nullptr, nullptr, nullptr);
                // Gives 0 to 5 items, so empty groups and repeated item IDs both occur.
                addItems(group, random, static_cast<int>(random() % 6));
                group->release();
            }
        }
    }

    // Every lookup, through the index and by walking, for every combination
    // of the names (and some that exist nowhere).
    void expectIndexAgreesWithWalks(const char* stage) {
        // Copies, because a name from outside the sets is added to each. "Z" misses at every level
        // until a test adds a server of that name.
        std::vector<std::string> servers = kServerNames, groups = kGroupNames, items = kItemIds;
        servers.push_back("Z");
        groups.push_back("Z");
        items.push_back("Z");
        for (const std::string& s : servers) {
            OpcServer* expectedServer = walkServer(s.c_str());
            ASSERT_EQ(released(findServer(s.c_str())), expectedServer) << stage << ": server '" << s << "'";
            for (const std::string& g : groups) {
                OpcGroup* expectedGroup = walkGroup(expectedServer, g.c_str());
                // Only the direct group lookup needs a server. The paths below are tried for
                // missing servers and groups too, where both sides must give null.
                if (expectedServer) {
                    ASSERT_EQ(released(findGroup(expectedServer, g.c_str())), expectedGroup)
                        << stage << ": group '" << s << "' '" << g << "'";
                }
                // With the added "Z" there are 5 servers, 4 groups and 6 items, so 120
                // combinations of four paths each: 480 path lookups per call.
                for (const std::string& i : items) {
                    if (expectedGroup) {
                        ASSERT_EQ(released(findItem(expectedGroup, i.c_str())), walkItem(expectedGroup, i.c_str()))
                            << stage << ": item '" << s << "' '" << g << "' '" << i << "'";
                    }
                    // Paths of every shape: two and three (and more) delimiters,
                    // one delimiter, none.
                    for (const std::string& path : {s + "/" + g + "/" + i, s + "/" + g, s, "/" + g + "/" + i}) {
                        ASSERT_EQ(released(findItemByPath(path.c_str())), walkPath(path)) << stage << ": '" << path << "'";
                    }
                }
            }
        }
        // The other servers of a name are never searched, even for their own groups.
        ChildList<OpcServer>::Walk all(testRoot->serverList());
        // If the first "A" has no group "H" and a second "A" has one, "A/H/i" must still find
        // nothing.
        for (OpcServer* server : all) {
            ChildList<OpcGroup>::Walk groupsOf(server->groupList());
            for (OpcGroup* group : groupsOf) {
                const std::string path = std::string(server->getServerName()) + "/" + group->getGroupName() + "/i";
                ASSERT_EQ(released(findItemByPath(path.c_str())), walkPath(path)) << stage << ": '" << path << "'";
            }
        }
    }
};

// Fixed seeds make a failing tree repeatable, and the stage text names the seed. Each round
// empties the tree at its end, as buildRandomTree needs.
TEST_F(PathIndex, GivesTheFirstMatchOfAWalkOnRandomTrees) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        buildRandomTree(random);
        expectIndexAgreesWithWalks(("seed " + std::to_string(seed)).c_str());
        invalidateItemIndex();
        testRoot->removeAllItems(true);
        testRoot->removeAllChildren();
    }
}

// invalidateItemIndex is not called between the stages, so the index itself has to notice that the
// lists have changed.
TEST_F(PathIndex, FollowsListsThatChangeWithoutBeingDropped) {
    std::mt19937 random(99);
    buildRandomTree(random);
    expectIndexAgreesWithWalks("built");
    // Items, groups and a server added after the index saw the tree.
    {
        ChildList<OpcServer>::Walk servers(testRoot->serverList());
        for (OpcServer* server : servers) {
            ChildList<OpcGroup>::Walk groups(server->groupList());
            for (OpcGroup* group : groups) addItems(group, random, 3);
        }
    }
    expectIndexAgreesWithWalks("items added");
    // "B" goes to the end of the list, so it must stay hidden behind any earlier "B". "Z" turns
    // names that missed in the stages before into hits, which would expose a remembered miss.
    addServer("B");
    addServer("Z");
    // The last server in the list is the "Z" just added.
    OpcGroup* group = serverAt(testRoot->serverList().count() - 1)->addGroup("G", 1000, nullptr, nullptr, nullptr);
    addItems(group, random, 4);
    group->release();
    expectIndexAgreesWithWalks("servers added");
    testRoot->removeAllItems(true);
    expectIndexAgreesWithWalks("items removed");
}

// The generator runs on without a new seed, so the second tree is drawn from later numbers than
// the first.
TEST_F(PathIndex, DroppedIndexSeesTheNewTree) {
    std::mt19937 random(7);
    buildRandomTree(random);
    expectIndexAgreesWithWalks("first tree");
    testRoot->removeAllItems(true);
    testRoot->removeAllChildren();
    invalidateItemIndex();
    buildRandomTree(random);
    expectIndexAgreesWithWalks("second tree");
}

TEST_F(PathIndex, AbsentArgumentsAndDelimiterZeroFindNothing) {
    addServer("A");
    OpcServer* server = serverAt(0);
    OpcGroup* group = server->addGroup("G", 1000, nullptr, nullptr, nullptr);
    OpcItem* empty = group->addItem("", VT_EMPTY, "");
    EXPECT_EQ(released(findItemByPath("A/G")), empty) << "one delimiter names the empty item ID";
    EXPECT_EQ(findServer(nullptr), nullptr);
    EXPECT_EQ(findGroup(nullptr, "G"), nullptr);
    EXPECT_EQ(findGroup(server, nullptr), nullptr);
    EXPECT_EQ(findItem(nullptr, ""), nullptr);
    EXPECT_EQ(findItem(group, nullptr), nullptr) << "unlike a path, an absent item ID finds nothing";
    EXPECT_EQ(findItemByPath(nullptr), nullptr);
    // The terminator of "A" now equals the delimiter and must not be taken for one.
    NamespaceDelimiter = '\0';
    EXPECT_EQ(findItemByPath("A"), nullptr);
    // The delimiter is shared by all tests of the program, so it is put back before anything else
    // relies on it.
    NamespaceDelimiter = '/';
    toolkit::ToolkitText path;
    makeItemPath(path, empty);
    // The composed path keeps its trailing delimiter, although "A/G" without it found the same
    // item above.
    EXPECT_STREQ(path.c_str(), "A/G/");
    empty->release();
    group->release();
}

TEST_F(PathIndex, MakeItemPathJoinsTheNamesWithTheCurrentDelimiter) {
    addServer("Boiler/1");
    OpcGroup* group = serverAt(0)->addGroup("Fast", 1000, nullptr, nullptr, nullptr);
    OpcItem* item = group->addItem("T.a/b", VT_EMPTY, "");
    toolkit::ToolkitText path;
    makeItemPath(path, item);
    EXPECT_STREQ(path.c_str(), "Boiler/1/Fast/T.a/b") << "nothing is escaped";
    // With '/' the path would split into server "Boiler", group "1" and item "Fast/T.a/b". None of
    // the names holds '\xBA', so this form splits back into the three names and can be looked up.
    NamespaceDelimiter = '\xBA';
    makeItemPath(path, item);
    EXPECT_STREQ(path.c_str(), "Boiler/1\xBA" "Fast\xBAT.a/b");
    EXPECT_EQ(released(findItemByPath(path.c_str())), item) << "the composed path resolves to its item";
    NamespaceDelimiter = '/';
    item->release();
    group->release();
}

// Names longer than the composer's stack buffer go through its heap buffer and
// still come out whole, and the long path resolves to its item.
TEST_F(PathIndex, MakeItemPathKeepsLongNamesWhole) {
    // The whole path has 300 + 1 + 5000 + 1 + 70000 = 75302 characters. The item ID alone is
    // longer than 65535, so a length kept in 16 bits would show.
    const std::string server(300, 's'), group(5000, 'g'), itemId(70000, 'i');
    addServer(server.c_str());
    OpcGroup* g = serverAt(0)->addGroup(group.c_str(), 1000, nullptr, nullptr, nullptr);
    OpcItem* item = g->addItem(itemId.c_str(), VT_EMPTY, "");
    toolkit::ToolkitText path;
    makeItemPath(path, item);
    const std::string expected = server + "/" + group + "/" + itemId;
    // Building the string from pointer and length checks the stored length as well as the
    // characters.
    EXPECT_EQ(std::string(path.c_str(), path.length()), expected);
    EXPECT_EQ(released(findItemByPath(expected.c_str())), item);
    makeItemPath(path, item);  // composing into a text that holds a long path already
    EXPECT_EQ(std::string(path.c_str(), path.length()), expected);
    item->release();
    g->release();
}

}  // namespace
