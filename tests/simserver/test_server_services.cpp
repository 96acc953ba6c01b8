// Server-level services: status, groups by name, removal rules, properties,
// browsing, public groups, logon, shutdown, injected call failures, the
// request record and object accounting.
#include "tests/simserver/sim_test_support.h"

#include <atomic>
#include <thread>

using namespace simtest;

namespace {

// Gives up the client's item interface before removing the group, because RemoveGroup without
// force answers OPC_S_INUSE while an interface is held. Expecting S_OK therefore also checks for
// leftover references: a test that took other interfaces of the group must reset them before
// calling this.
void release(TestGroup& group, IOPCServer* server) {
    group.items.reset();
    EXPECT_EQ(server->RemoveGroup(group.hServerGroup, FALSE), S_OK);
}

// Reads the enumerator from its current position to its end in batches of four and leaves it
// there, so a second call on the same enumerator would find nothing. With five names the calls
// fetch 4, 1 and 0, and the last one ends the loop.
std::vector<std::wstring> drain(IEnumString* e) {
    std::vector<std::wstring> out;
    LPOLESTR s[4] = {};
    ULONG fetched = 0;
    // A short last batch comes with S_FALSE, which still counts as success, so its strings are
    // taken and freed too. A test for S_OK would lose and leak them.
    while (SUCCEEDED(e->Next(4, s, &fetched)) && fetched > 0) {
        for (ULONG i = 0; i < fetched; ++i) {
            out.push_back(s[i]);
            // The enumerator hands over each string as task memory. The line above has copied it
            // by now, so it can be freed here.
            CoTaskMemFree(s[i]);
        }
    }
    return out;
}

}  // namespace

TEST_F(SimServerTest, GetStatusReportsStateGroupsAndVendor) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup a, b;
    // Both groups are made without items, since the status counts groups only. They stay
    // registered until after GetStatus, which gives the count of 2.
    addGroup(server.get(), L"A", 100, {}, a);
    addGroup(server.get(), L"B", 100, {}, b);
    ASSERT_EQ(sim_set_server_state(OPC_STATUS_SUSPENDED), 0);
    // GetStatus allocates the structure and, separately, the vendor string inside it, so the test
    // frees two blocks, the string first while the structure can still be read.
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwServerState, OPC_STATUS_SUSPENDED);
    EXPECT_EQ(status->dwGroupCount, 2u);
    EXPECT_EQ(status->wMajorVersion, 3);
    EXPECT_NE(std::wstring(status->szVendorInfo).find(L"simulation"), std::wstring::npos);
    // CompareFileTime gives -1, 0 or 1. Zero is accepted because a server asked right after its
    // start may report the same time twice.
    EXPECT_GE(CompareFileTime(&status->ftCurrentTime, &status->ftStartTime), 0);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    release(a, server.get());
    release(b, server.get());
}

TEST_F(SimServerTest, GroupNamesAreUniqueAndGroupsAreFoundByName) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup a;
    addGroup(server.get(), L"Line1", 0, {}, a);
    EXPECT_EQ(a.revisedRate, 10u) << "rate 0 is the fastest rate";
    OPCHANDLE h = 0;
    DWORD revised = 0;
    Ptr<IUnknown> dup;
    // The name is compared with the groups this server object already has. A refusal must leave
    // the interface pointer null, which the next check relies on.
    EXPECT_EQ(server->AddGroup(L"Line1", TRUE, 100, 1, nullptr, nullptr, 0, &h, &revised, IID_IUnknown,
                               dup.put()),
              OPC_E_DUPLICATENAME);
    EXPECT_EQ(dup.get(), nullptr);
    // The name is free here, but the group does not offer the requested interface. The enumeration
    // further down lists just Line1 and Line2, so neither this refused call nor the duplicate
    // above leaves a group behind.
    EXPECT_EQ(server->AddGroup(L"X", TRUE, 100, 1, nullptr, nullptr, 0, &h, &revised, IID_IOPCItemSamplingMgt,
                               dup.put()),
              E_NOINTERFACE);
    // Rate revised: the success code says so.
    TestGroup invented;
    // The empty name makes the server invent one, which GetState must then return as a non-empty
    // string. The requested rate of 5 becomes 10. OPC_S_UNSUPPORTEDRATE is a success code, so the
    // group exists and has to be removed at the end.
    EXPECT_EQ(server->AddGroup(L"", TRUE, 5, 1, nullptr, nullptr, 0, &invented.hServerGroup, &revised,
                               IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(invented.items.put())),
              OPC_S_UNSUPPORTEDRATE);
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(invented.items.as(IID_IOPCGroupStateMgt, state), S_OK);
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    // Starts at a value the group must not report, so the later comparison with 0 proves that
    // GetState wrote it. AddGroup got no deadband pointer, and the group then has a deadband of 0.
    FLOAT deadband = -1;
    OPCHANDLE client = 0, serverHandle = 0;
    ASSERT_EQ(state->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &serverHandle), S_OK);
    EXPECT_FALSE(std::wstring(name).empty());
    EXPECT_EQ(rate, 10u);
    EXPECT_EQ(serverHandle, invented.hServerGroup);
    EXPECT_EQ(deadband, 0.0f);
    // Renaming obeys the same uniqueness rule as adding. Line1 belongs to the first group, so the
    // invented name stays until the next call changes it to Line2.
    EXPECT_EQ(state->SetName(L"Line1"), OPC_E_DUPLICATENAME);
    EXPECT_EQ(state->SetName(L"Line2"), S_OK);
    CoTaskMemFree(name);
    Ptr<IOPCItemMgt> found;
    EXPECT_EQ(server->GetGroupByName(L"Line2", IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(found.put())), S_OK);
    // Comparing raw pointers works because the lookup hands out the very same interface pointer as
    // AddGroup did. COM itself promises such identity only for IUnknown.
    EXPECT_EQ(found.get(), invented.items.get());
    EXPECT_EQ(server->GetGroupByName(L"Nope", IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(found.put())),
              E_INVALIDARG);
    Ptr<IEnumString> names;
    ASSERT_EQ(server->CreateGroupEnumerator(OPC_ENUM_PRIVATE, IID_IEnumString, reinterpret_cast<LPUNKNOWN*>(names.put())),
              S_OK);
    // The comparison with the expected list depends on the order, so Line1 has to be enumerated
    // before Line2.
    std::vector<std::wstring> list = drain(names.get());
    EXPECT_EQ(list, (std::vector<std::wstring>{L"Line1", L"Line2"}));
    // The state interface belongs to the invented group and would turn its removal into
    // OPC_S_INUSE, so it must go before release() is called.
    names.reset();
    state.reset();
    release(a, server.get());
    release(invented, server.get());
}

TEST_F(SimServerTest, RemoveGroupWhileHeldIsInUseAndTheGroupThenRefusesCalls) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup g;
    addGroup(server.get(), L"Held", 100, {L"Static.I4"}, g);
    // The removal takes effect although g.items still holds the group: OPC_S_INUSE is a success
    // code, and the handle is invalid from here on, as the next call shows.
    EXPECT_EQ(server->RemoveGroup(g.hServerGroup, FALSE), OPC_S_INUSE);
    EXPECT_EQ(server->RemoveGroup(g.hServerGroup, FALSE), E_INVALIDARG) << "already removed";
    HRESULT* errors = nullptr;
    // The interface pointer is still valid to call, but the removed group refuses the work as a
    // whole. It allocates no error array, so there is nothing to free.
    EXPECT_EQ(g.items->RemoveItems(1, &g.handles[0], &errors), E_FAIL);
    EXPECT_EQ(errors, nullptr);
    // This counts group objects in memory, not groups registered with a server: the removed group
    // still counts as 1 until its last interface is released below.
    EXPECT_EQ(sim_live_groups(), 1);
    g.items.reset();
    EXPECT_EQ(sim_live_groups(), 0);
    // A name freed by removal can be used again.
    TestGroup again;
    addGroup(server.get(), L"Held", 100, {}, again);
    release(again, server.get());
}

TEST_F(SimServerTest, ReleasingTheServerFirstLeavesHeldGroupsHarmless) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa20, server), S_OK);
    TestGroup g;
    addGroup(server.get(), L"Orphan", 100, {L"Static.I4"}, g);
    // Dropping the last server reference destroys the server object even with a group held, so a
    // group does not keep its server alive. The group has to notice the loss by itself when it is
    // called next.
    server.reset();
    EXPECT_EQ(sim_live_servers(), 0);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    OPCITEMDEF def{};
    // The OPC structures declare their input strings as non-const pointers, hence the casts on
    // literals here and in the other tests.
    def.szAccessPath = const_cast<LPWSTR>(L"");
    def.szItemID = const_cast<LPWSTR>(L"Static.R8");
    EXPECT_EQ(g.items->AddItems(1, &def, &results, &errors), E_FAIL);
    // No RemoveGroup is possible without a server, so releasing the interface is what ends this
    // group.
    g.items.reset();
}

TEST_F(SimServerTest, ItemPropertiesGiveDescriptionTypeAndStandardProperties) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa20, server), S_OK);
    Ptr<IOPCItemProperties> props;
    ASSERT_EQ(server.as(IID_IOPCItemProperties, props), S_OK);
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    // The ids, descriptions and types are parallel arrays with count entries each. All three are
    // task memory, and each description is a further block of its own.
    ASSERT_EQ(props->QueryAvailableProperties(const_cast<LPWSTR>(L"Static.R8"), &count, &ids, &descriptions, &types),
              S_OK);
    std::vector<DWORD> list(ids, ids + count);
    // Checks only that these ids are present, in whatever order. The server may offer more
    // properties for the item without failing the test.
    for (DWORD id : {1u, 2u, 3u, 4u, 5u, 6u, 101u, 102u, 103u}) {
        EXPECT_NE(std::find(list.begin(), list.end(), id), list.end()) << "property " << id;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (ids[i] == OPC_PROPERTY_DESCRIPTION) {
            EXPECT_EQ(std::wstring(descriptions[i]), L"Item Description");
            EXPECT_EQ(types[i], VT_BSTR);
        }
        // Freed for every entry, not just the one compared above, and before the array that holds
        // the pointers is freed.
        CoTaskMemFree(descriptions[i]);
    }
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);

    // One requested property: its id, the error expected for that entry alone, and the expected
    // value as text, or null where the value is not compared as text.
    struct Case {
        DWORD id;
        HRESULT error;
        const wchar_t* text;
    };
    // The texts are plain numbers for the coded properties: 5 is VT_R8, 192 is OPC_QUALITY_GOOD
    // (0xC0), and 3 is OPC_READABLE (1) combined with OPC_WRITEABLE (2).
    const Case cases[] = {
        {OPC_PROPERTY_DESCRIPTION, S_OK, L"Static R8 value"},
        {OPC_PROPERTY_DATATYPE, S_OK, L"5"},
        {OPC_PROPERTY_VALUE, S_OK, L"3.25"},
        {OPC_PROPERTY_QUALITY, S_OK, L"192"},
        {OPC_PROPERTY_ACCESS_RIGHTS, S_OK, L"3"},
        {OPC_PROPERTY_HIGH_EU, S_OK, L"100"},
        {OPC_PROPERTY_EU_TYPE, OPC_E_INVALID_PID, nullptr},  // a 3.0 property; this is a 2.0 server
        {4711, OPC_E_INVALID_PID, nullptr},
    };
    // Built in the order of the cases, so that index i means the same property in cases, values
    // and errors.
    std::vector<DWORD> asked;
    for (const Case& c : cases) asked.push_back(c.id);
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    // Two of the eight ids are refused, which makes the whole call S_FALSE. Both arrays still come
    // back with one entry per requested id.
    ASSERT_EQ(props->GetItemProperties(const_cast<LPWSTR>(L"Static.R8"), static_cast<DWORD>(asked.size()),
                                       asked.data(), &values, &errors),
              S_FALSE);
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "property " << cases[i].id);
        EXPECT_EQ(errors[i], cases[i].error);
        if (cases[i].text) {
            EXPECT_EQ(textOf(values[i]), cases[i].text);
        }
        // A refused entry must hold an empty VARIANT, so that the VariantClear below can run on
        // every entry regardless of its error.
        if (FAILED(errors[i])) {
            EXPECT_EQ(V_VT(&values[i]), VT_EMPTY);
        }
        VariantClear(&values[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    DWORD one = OPC_PROPERTY_DESCRIPTION;
    // An unknown item fails the whole call instead of single entries. The pointers still hold the
    // addresses freed just above, so the null check proves that the server clears its output on
    // failure.
    EXPECT_EQ(props->GetItemProperties(const_cast<LPWSTR>(L"No.Such"), 1, &one, &values, &errors),
              OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(values, nullptr);
    // The item is added while the server object and its property interface already exist, and the
    // next query through that same interface finds it.
    ASSERT_EQ(sim_add_item(L"Custom.Speed", VT_R4, OPC_READABLE, L"Conveyor speed in m/s", nullptr), 0);
    ASSERT_EQ(props->GetItemProperties(const_cast<LPWSTR>(L"Custom.Speed"), 1, &one, &values, &errors), S_OK);
    EXPECT_EQ(textOf(values[0]), L"Conveyor speed in m/s");
    VariantClear(&values[0]);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
}

TEST_F(SimServerTest, BrowseGetPropertiesAndFlatBrowsing) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    Ptr<IOPCBrowse> browse;
    ASSERT_EQ(server.as(IID_IOPCBrowse, browse), S_OK);
    LPWSTR ids[] = {const_cast<LPWSTR>(L"Sim.Ramp"), const_cast<LPWSTR>(L"Missing")};
    DWORD wanted = OPC_PROPERTY_DESCRIPTION;
    OPCITEMPROPERTIES* props = nullptr;
    // TRUE asks for the values along with the properties. One item is known and one is not, so the
    // call gives S_FALSE and each element carries its own error.
    ASSERT_EQ(browse->GetProperties(2, ids, TRUE, 1, &wanted, &props), S_FALSE);
    ASSERT_EQ(props[0].hrErrorID, S_OK);
    ASSERT_EQ(props[0].dwNumProperties, 1u);
    EXPECT_EQ(props[0].pItemProperties[0].dwPropertyID, wanted);
    EXPECT_EQ(textOf(props[0].pItemProperties[0].vValue), L"Ramp 0 to 99, one step per 100 ms");
    EXPECT_EQ(props[1].hrErrorID, OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(props[1].dwNumProperties, 0u);
    // Memory is released from the inside out: strings and value of the property, then the property
    // array, then the item array. The second element has no properties and thus nothing of its own
    // to free.
    CoTaskMemFree(props[0].pItemProperties[0].szDescription);
    CoTaskMemFree(props[0].pItemProperties[0].szItemID);
    VariantClear(&props[0].pItemProperties[0].vValue);
    CoTaskMemFree(props[0].pItemProperties);
    CoTaskMemFree(props);

    // Browsing the branches of "Static.Array" in pages of 4.
    std::vector<std::wstring> names;
    LPWSTR continuation = nullptr;
    // Keeps a copy of the continuation point between calls, since the server's string is freed at
    // the end of each round. Empty means the start on the way in and the end on the way out.
    std::wstring point;
    int pages = 0;
    do {
        LPWSTR in = const_cast<LPWSTR>(point.c_str());
        // An in/out argument: it enters as the buffer of point and leaves as a string from the
        // server. Only the latter may go to CoTaskMemFree, so a failed call must leave the loop,
        // by the ASSERT below, before the free.
        continuation = in;
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        // Asks for items only, at most 4 per call, with empty filters and without properties. The
        // elements therefore own just the two strings freed in the loop.
        HRESULT hr = browse->Browse(const_cast<LPWSTR>(L"Static.Array"), &continuation, 4, OPC_BROWSE_FILTER_ITEMS,
                                    const_cast<LPWSTR>(L""), const_cast<LPWSTR>(L""), FALSE, FALSE, 0, nullptr, &more,
                                    &count, &elements);
        ASSERT_TRUE(SUCCEEDED(hr));
        EXPECT_LE(count, 4u);
        for (DWORD i = 0; i < count; ++i) {
            names.push_back(elements[i].szName);
            // An item's full id is the id of the browsed branch, a dot and the short name, for
            // example Static.Array.VARIANT.
            EXPECT_EQ(std::wstring(elements[i].szItemID), L"Static.Array." + names.back());
            EXPECT_EQ(elements[i].dwFlagValue, OPC_BROWSE_ISITEM);
            CoTaskMemFree(elements[i].szName);
            CoTaskMemFree(elements[i].szItemID);
        }
        CoTaskMemFree(elements);
        point = continuation ? continuation : L"";
        CoTaskMemFree(continuation);
        // The page count is also a brake: a server that kept returning a continuation point would
        // otherwise keep the loop going forever, and it stops after 20 pages.
        ++pages;
    } while (!point.empty() && pages < 20);
    // Eighteen names at no more than four a page cannot fit in four calls (16), so the paging has
    // really been used.
    EXPECT_EQ(names.size(), 18u);
    EXPECT_GE(pages, 4);
    EXPECT_NE(std::find(names.begin(), names.end(), L"VARIANT"), names.end());

    Ptr<IOPCBrowseServerAddressSpace> flat;
    ASSERT_EQ(server.as(IID_IOPCBrowseServerAddressSpace, flat), S_OK);
    OPCNAMESPACETYPE type{};
    EXPECT_EQ(flat->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_FLAT);
    Ptr<IEnumString> leaves;
    // VT_EMPTY and 0 switch off the filters on data type and access rights, leaving just the name
    // pattern. The star matches any rest, so INT is found along with I1 to I8, and the ids come
    // back in full.
    ASSERT_EQ(flat->BrowseOPCItemIDs(OPC_FLAT, L"Static.Array.I*", VT_EMPTY, 0, leaves.put()), S_OK);
    EXPECT_EQ(drain(leaves.get()), (std::vector<std::wstring>{L"Static.Array.I1", L"Static.Array.I2",
                                                              L"Static.Array.I4", L"Static.Array.I8",
                                                              L"Static.Array.INT"}));
    // Adds the access filter to the pattern: Sim.Ramp and other items under Sim that cannot be
    // written are missing from the result.
    ASSERT_EQ(flat->BrowseOPCItemIDs(OPC_FLAT, L"Sim.*", VT_EMPTY, OPC_WRITEABLE, leaves.put()), S_OK);
    EXPECT_EQ(drain(leaves.get()),
              (std::vector<std::wstring>{L"Sim.Clamped", L"Sim.Counter", L"Sim.Toggle", L"Sim.WriteOnly"}));
    // A flat space has no branches. S_FALSE is a success code that stands for an empty result, not
    // for a failed call.
    EXPECT_EQ(flat->BrowseOPCItemIDs(OPC_BRANCH, L"", VT_EMPTY, 0, leaves.put()), S_FALSE);
}

TEST_F(SimServerTest, AddressSpaceBrowsesHierarchicallyWhenAsked) {
    ASSERT_EQ(sim_set_hierarchical_browse(1), 0);
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa20, server), S_OK);
    Ptr<IOPCBrowseServerAddressSpace> space;
    ASSERT_EQ(server.as(IID_IOPCBrowseServerAddressSpace, space), S_OK);
    OPCNAMESPACETYPE type{};
    ASSERT_EQ(space->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_HIERARCHIAL);
    Ptr<IEnumString> names;
    ASSERT_EQ(space->BrowseOPCItemIDs(OPC_BRANCH, L"", VT_EMPTY, 0, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()), (std::vector<std::wstring>{L"Sim", L"Static"}));
    // The root holds the two branches but no item directly, so asking for leaves gives an empty
    // result as well.
    EXPECT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, L"", VT_EMPTY, 0, names.put()), S_FALSE);
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_UP, L""), E_FAIL) << "no parent of the root";

    // Moving down goes one level at a time by short name, relative to the current position, so
    // reaching Static.Array takes two calls.
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"Static"), S_OK);
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"Array"), S_OK);
    // Leaf names are relative to the position, so I2 is listed where flat browsing gives
    // Static.Array.I2. GetItemID below turns the short name back into the full id.
    ASSERT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, L"I*", VT_EMPTY, 0, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()), (std::vector<std::wstring>{L"I1", L"I2", L"I4", L"I8", L"INT"}));
    LPWSTR id = nullptr;
    ASSERT_EQ(space->GetItemID(const_cast<LPWSTR>(L"I2"), &id), S_OK);
    EXPECT_EQ(std::wstring(id), L"Static.Array.I2");
    CoTaskMemFree(id);
    EXPECT_EQ(space->GetItemID(const_cast<LPWSTR>(L"Nothing"), &id), E_INVALIDARG);
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"I2"), E_INVALIDARG) << "an item is no branch";

    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_UP, L""), S_OK);
    ASSERT_EQ(space->BrowseOPCItemIDs(OPC_BRANCH, L"", VT_EMPTY, 0, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()), (std::vector<std::wstring>{L"Array"}));
    // The type filter selects by data type, so of the leaves directly under Static only the
    // boolean one is left.
    ASSERT_EQ(space->BrowseOPCItemIDs(OPC_LEAF, L"", VT_BOOL, 0, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()), (std::vector<std::wstring>{L"BOOL"}));
    // Unlike moving up or down, this takes a full branch name and jumps there from any position,
    // here from Static.
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, L"Sim"), S_OK);
    // Flat browsing in a hierarchical space covers what lies below the current position and gives
    // full ids. Static.R8 can be written too, as its access rights of 3 show, yet it is absent
    // because the position is Sim.
    ASSERT_EQ(space->BrowseOPCItemIDs(OPC_FLAT, L"", VT_EMPTY, OPC_WRITEABLE, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()),
              (std::vector<std::wstring>{L"Sim.Clamped", L"Sim.Counter", L"Sim.Toggle", L"Sim.WriteOnly"}));
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, L"Sim.Ramp"), E_INVALIDARG);

    // The position belongs to the server object, and a reset makes the space flat again.
    Ptr<IOPCServer> other;
    ASSERT_EQ(createServer(kDa20, other), S_OK);
    Ptr<IOPCBrowseServerAddressSpace> otherSpace;
    ASSERT_EQ(other.as(IID_IOPCBrowseServerAddressSpace, otherSpace), S_OK);
    // The first server object stands at Sim, while this new one starts at the root and sees both
    // top branches.
    ASSERT_EQ(otherSpace->BrowseOPCItemIDs(OPC_BRANCH, L"", VT_EMPTY, 0, names.put()), S_OK);
    EXPECT_EQ(drain(names.get()), (std::vector<std::wstring>{L"Sim", L"Static"}));
    // The reset acts on server objects that already exist: the interface taken before it reports
    // the flat organization afterwards.
    ASSERT_EQ(sim_reset(), 0);
    ASSERT_EQ(space->QueryOrganization(&type), S_OK);
    EXPECT_EQ(type, OPC_NS_FLAT);
}

TEST_F(SimServerTest, PublicGroupsAreFoundAndProtected) {
    const wchar_t* items[] = {L"Static.I4", L"Static.R8"};
    // Public groups are set up in the simulator, not by a client, and this one exists before the
    // server object is created. The last two arguments are the item ids and their number.
    ASSERT_EQ(sim_add_public_group(L"Plant", 250, items, 2), 0);
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    Ptr<IOPCServerPublicGroups> publicGroups;
    ASSERT_EQ(server.as(IID_IOPCServerPublicGroups, publicGroups), S_OK);
    Ptr<IOPCItemMgt> signals;
    // This group is found although the test never added it; it comes with the simulator, which
    // matters for the refused removal at the end.
    ASSERT_EQ(publicGroups->GetPublicGroupByName(L"PublicSignals", IID_IOPCItemMgt,
                                                 reinterpret_cast<LPUNKNOWN*>(signals.put())),
              S_OK);
    Ptr<IOPCPublicGroupStateMgt> publicState;
    ASSERT_EQ(signals.as(IID_IOPCPublicGroupStateMgt, publicState), S_OK);
    BOOL isPublic = FALSE;
    EXPECT_EQ(publicState->GetState(&isPublic), S_OK);
    EXPECT_TRUE(isPublic);
    OPCITEMDEF def{};
    def.szAccessPath = const_cast<LPWSTR>(L"");
    def.szItemID = const_cast<LPWSTR>(L"Static.I2");
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // The items of a public group are fixed for clients, so the call is refused as a whole and
    // returns no arrays to free.
    EXPECT_EQ(signals->AddItems(1, &def, &results, &errors), OPC_E_PUBLIC);
    Ptr<IEnumUnknown> itemsEnum;
    ASSERT_EQ(signals->CreateEnumerator(IID_IEnumOPCItemAttributes, reinterpret_cast<LPUNKNOWN*>(itemsEnum.put())),
              S_OK);
    Ptr<IEnumOPCItemAttributes> attributes;
    ASSERT_EQ(itemsEnum.as(IID_IEnumOPCItemAttributes, attributes), S_OK);
    OPCITEMATTRIBUTES* list = nullptr;
    ULONG fetched = 0;
    // Ten are requested and three exist, so S_FALSE marks the end of the list while the three
    // fetched entries are valid.
    EXPECT_EQ(attributes->Next(10, &list, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(std::wstring(list[0].szItemID), L"Sim.Ramp");
    EXPECT_EQ(list[0].dwEUType, OPC_ANALOG);
    for (ULONG i = 0; i < fetched; ++i) {
        CoTaskMemFree(list[i].szAccessPath);
        CoTaskMemFree(list[i].szItemID);
        // For an analog item the engineering unit information is a VARIANT with content of its
        // own, so it needs clearing besides the two strings.
        VariantClear(&list[i].vEUInfo);
    }
    CoTaskMemFree(list);
    attributes.reset();
    itemsEnum.reset();

    Ptr<IOPCItemMgt> plant;
    ASSERT_EQ(publicGroups->GetPublicGroupByName(L"Plant", IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(plant.put())),
              S_OK);
    EXPECT_EQ(publicGroups->GetPublicGroupByName(L"Nowhere", IID_IOPCItemMgt,
                                                 reinterpret_cast<LPUNKNOWN*>(plant.put())),
              OPC_E_NOTFOUND);
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(signals.as(IID_IOPCGroupStateMgt, state), S_OK);
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client = 0, signalsHandle = 0;
    // GetPublicGroupByName returns an interface but no handle, so the server handle needed for the
    // removal calls is read from the group's state.
    ASSERT_EQ(state->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &signalsHandle), S_OK);
    CoTaskMemFree(name);
    // The interfaces of the group are dropped first. Otherwise the unforced RemoveGroup below
    // would answer OPC_S_INUSE instead of S_OK.
    state.reset();
    publicState.reset();
    signals.reset();
    // The refused removal leaves the handle usable: the ordinary RemoveGroup in the next line
    // still accepts it.
    EXPECT_EQ(publicGroups->RemovePublicGroup(signalsHandle, FALSE), E_FAIL) << "built in";
    EXPECT_EQ(server->RemoveGroup(signalsHandle, FALSE), S_OK);
}

TEST_F(SimServerTest, LogonRecordsTheUserButNeverThePassword) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    Ptr<IOPCSecurityPrivate> security;
    ASSERT_EQ(server.as(IID_IOPCSecurityPrivate, security), S_OK);
    BOOL available = FALSE;
    EXPECT_EQ(security->IsAvailablePriv(&available), S_OK);
    EXPECT_TRUE(available);
    // Starts the record afresh, so that the scan below covers the lines of the two logon attempts.
    ASSERT_EQ(sim_record_clear(), 0);
    ASSERT_EQ(security->Logon(L"operator", L"s3cret-Pw"), S_OK);
    EXPECT_NE(lastRequest("IOPCSecurityPrivate::Logon").find("\tuser=operator\t"), std::string::npos);
    // One private logon at a time: a second is refused until Logoff, after which the same call
    // succeeds at the end of the test.
    EXPECT_EQ(security->Logon(L"other", L"x"), OPC_E_PRIVATE_ACTIVE);
    char user[64];
    // The answer is the length of the name, 8 for "operator". The refused attempt in between has
    // not replaced the recorded user.
    EXPECT_EQ(sim_last_logon_user(user, sizeof user), 8);
    EXPECT_STREQ(user, "operator");
    char line[1024];
    for (int i = 0; i < sim_record_count(); ++i) {
        ASSERT_GE(sim_record_get(i, line, sizeof line), 0);
        EXPECT_EQ(std::string(line).find("s3cret"), std::string::npos) << line;
    }
    // The latest Logon is now the refused one, so this finds the failure code where the earlier
    // lookup found the user. Refused calls are recorded as well.
    EXPECT_NE(lastRequest("IOPCSecurityPrivate::Logon").find("\tresult=0xC0040301"), std::string::npos);
    EXPECT_EQ(security->Logoff(), S_OK);
    EXPECT_EQ(security->Logon(L"other", L"x"), S_OK);
}

TEST_F(SimServerTest, ShutdownNotifiesTheSinkAndLeavesADeadServer) {
    // Locals are destroyed in reverse order, so a sink declared first outlives the interface
    // holders that may still lead to it.
    Sink sink;
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup g;
    addGroup(server.get(), L"G", 20, {L"Static.I4"}, g);
    Ptr<IConnectionPoint> dataPoint;
    advise(g.items.get(), static_cast<IOPCDataCallback*>(&sink), dataPoint);
    Ptr<IConnectionPointContainer> container;
    ASSERT_EQ(server.as(IID_IConnectionPointContainer, container), S_OK);
    Ptr<IConnectionPoint> shutdownPoint;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, shutdownPoint.put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(shutdownPoint->Advise(static_cast<IOPCShutdown*>(&sink), &cookie), S_OK);
    // One sink object counts twice because connections are counted: one for data changes and one
    // for the shutdown request.
    EXPECT_EQ(sim_advised_sinks(), 2);

    EXPECT_EQ(sim_shutdown(L"Maintenance"), 1);
    // Checked without waiting, so the sink must have been told before sim_shutdown returns.
    EXPECT_EQ(sink.shutdownReason(), L"Maintenance");
    EXPECT_EQ(sim_advised_sinks(), 0) << "a dead server lets go of its sinks";
    OPCSERVERSTATUS* status = nullptr;
    EXPECT_EQ(server->GetStatus(&status), RPC_E_DISCONNECTED);
    EXPECT_EQ(status, nullptr);
    Ptr<IOPCSyncIO> io;
    // Even asking a group for another interface is refused, so the death of the server reaches its
    // groups and not just its own methods.
    EXPECT_EQ(g.items.as(IID_IOPCSyncIO, io), RPC_E_DISCONNECTED);
    HRESULT* errors = nullptr;
    EXPECT_EQ(g.items->RemoveItems(1, &g.handles[0], &errors), RPC_E_DISCONNECTED);
    EXPECT_EQ(shutdownPoint->Unadvise(cookie), RPC_E_DISCONNECTED);
    EXPECT_EQ(server->RemoveGroup(g.hServerGroup, TRUE), RPC_E_DISCONNECTED);
    sink.clear();
    VARIANT v = makeI4(3);
    sim_set_value(L"Static.I4", &v);
    // The value has changed, but the dead server's group takes no part in the cycle, so the answer
    // is 0.
    EXPECT_EQ(sim_force_cycle(), 0);

    // A new server object is alive.
    Ptr<IOPCServer> fresh;
    // Shutdown kills the objects that existed at the time, not the module: an object created
    // afterwards works normally.
    ASSERT_EQ(createServer(kDa30, fresh), S_OK);
    EXPECT_EQ(fresh->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    dataPoint.reset();
    shutdownPoint.reset();
    container.reset();
    g.items.reset();
}

// Silenced, the shutdown request is dropped as well: the client is not told,
// and the server is dead all the same.
TEST_F(SimServerTest, ASilencedShutdownRequestIsDroppedAndTheServerDiesAllTheSame) {
    Sink sink;
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    Ptr<IConnectionPoint> shutdownPoint;
    ASSERT_NE(advise(server.get(), static_cast<IOPCShutdown*>(&sink), shutdownPoint, IID_IOPCShutdown), 0u);

    EXPECT_EQ(sim_silence_callbacks(1), 0);
    EXPECT_EQ(sim_shutdown(L"Maintenance"), 1);
    EXPECT_EQ(sink.shutdownReason(), L"");
    // The dropped request is counted, which tells a silenced shutdown from one that was never
    // attempted.
    EXPECT_EQ(sim_silenced_callbacks(), 1);
    OPCSERVERSTATUS* status = nullptr;
    EXPECT_EQ(server->GetStatus(&status), RPC_E_DISCONNECTED);
    EXPECT_EQ(sim_advised_sinks(), 0);
    shutdownPoint.reset();
}

// The class factory takes an injected S_OK: it answers success and gives no object.
TEST_F(SimServerTest, AFactoryAnswerOfSOkGivesNoObject) {
    Ptr<IClassFactory> factory;
    // Goes to the class factory directly, so that the test sees its raw answer and the object
    // pointer it leaves.
    ASSERT_EQ(CoGetClassObject(kDa30, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.put())),
              S_OK);
    ASSERT_EQ(sim_fail_call("IClassFactory::CreateInstance", 1, S_OK), 0);
    // Starts as a non-null dummy, so the check for null proves that the factory wrote the pointer.
    // It must never be used as an object.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOPCServer, &object), S_OK);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOPCServer, &object), S_OK) << "one answer only";
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
}

// The unload-wait switch: DllCanUnloadNow waits for its own thread and still
// answers; sim_reset turns it off.
TEST_F(SimServerTest, UnloadWaitIsASwitchThatResetTurnsOff) {
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("simserver.dll"), "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(sim_set_unload_wait(1), 0);
    // The function returns the previous setting, which is why the same call gives first 0 and then
    // 1.
    EXPECT_EQ(sim_set_unload_wait(1), 1);
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE) << "a server object is alive";
    EXPECT_EQ(sim_reset(), 0);
    EXPECT_EQ(sim_set_unload_wait(0), 0) << "sim_reset turned it off";
}

TEST_F(SimServerTest, InjectedCallFailuresRefuseTheNamedMethodOnly) {
    // The count of 1 is used up by the first creation, and the second one below succeeds without
    // anything being reset.
    ASSERT_EQ(sim_fail_call("IClassFactory::CreateInstance", 1, E_OUTOFMEMORY), 0);
    Ptr<IOPCServer> server;
    EXPECT_EQ(createServer(kDa30, server), E_OUTOFMEMORY);
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    // The count of 2 applies to calls of this one method. Adding a group between the two failures
    // does not use it up, and the third GetStatus succeeds.
    ASSERT_EQ(sim_fail_call("IOPCServer::GetStatus", 2, E_ACCESSDENIED), 0);
    OPCSERVERSTATUS* status = nullptr;
    EXPECT_EQ(server->GetStatus(&status), E_ACCESSDENIED);
    EXPECT_EQ(status, nullptr);
    TestGroup g;
    addGroup(server.get(), L"G", 100, {L"Static.I4"}, g);  // other methods are untouched
    EXPECT_EQ(server->GetStatus(&status), E_ACCESSDENIED);
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    // A count of -1 does not run out: the three reads below all fail, and it takes a further call
    // with a count of 0 to lift the failure.
    ASSERT_EQ(sim_fail_call("IOPCSyncIO::Read", -1, E_FAIL), 0);
    Ptr<IOPCSyncIO> io;
    ASSERT_EQ(g.items.as(IID_IOPCSyncIO, io), S_OK);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(io->Read(OPC_DS_DEVICE, 1, &g.handles[0], &states, &errors), E_FAIL);
    ASSERT_EQ(sim_fail_call("IOPCSyncIO::Read", 0, S_OK), 0);
    EXPECT_EQ(io->Read(OPC_DS_DEVICE, 1, &g.handles[0], &states, &errors), S_OK);
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    io.reset();
    release(g, server.get());
}

TEST_F(SimServerTest, AHeldCallWaitsUntilReleasedWhileOtherCallsGoOn) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup g;
    addGroup(server.get(), L"G", 100, {L"Static.I4"}, g);
    EXPECT_EQ(sim_wait_held_call("IOPCItemMgt::AddItems", 0), -1) << "nothing armed";
    EXPECT_EQ(sim_release_call("IOPCItemMgt::AddItems"), -1);
    // Armed only after the first group is filled, since a hold takes the next AddItems from
    // whatever thread it comes, and the setup needs that call itself.
    ASSERT_EQ(sim_hold_call("IOPCItemMgt::AddItems"), 0);
    EXPECT_EQ(sim_hold_call("IOPCItemMgt::AddItems"), -1) << "armed already";
    // The answers of the wait are -1 with no hold armed, 0 when the time runs out before a call
    // arrives, and 1 once a call is being held.
    EXPECT_EQ(sim_wait_held_call("IOPCItemMgt::AddItems", 0), 0) << "no call has arrived";

    // Atomic because the main thread reads it while the caller is still running. The result in
    // added is a plain variable and may be read only after join().
    std::atomic<bool> returned{false};
    HRESULT added = E_UNEXPECTED;
    std::thread caller([&] {
        // COM is initialized per thread, so the new thread joins the multithreaded apartment
        // before it makes its call.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        OPCITEMDEF def{};
        def.szAccessPath = const_cast<LPWSTR>(L"");
        def.szItemID = const_cast<LPWSTR>(L"Static.R8");
        def.bActive = TRUE;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        added = g.items->AddItems(1, &def, &results, &errors);
        if (results) CoTaskMemFree(results[0].pBlob);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        returned = true;
        CoUninitialize();
    });
    // Returns as soon as the call has arrived, within 20 seconds at most. From then on the caller
    // is known to be inside AddItems, so checking that it has not returned means something.
    ASSERT_EQ(sim_wait_held_call("IOPCItemMgt::AddItems", 20000), 1);
    EXPECT_FALSE(returned.load()) << "the held call went on";
    // Everything else goes on meanwhile: other calls, other AddItems, the server thread.
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    TestGroup other;
    // Filling this group calls AddItems too, on this thread. It passes because the hold already
    // has its one call.
    addGroup(server.get(), L"H", 100, {L"Static.I4"}, other);
    EXPECT_GE(sim_force_cycle(), 0);
    EXPECT_FALSE(returned.load());

    // Releasing answers 1 when a call was let go, 0 when the hold was armed but not reached, and
    // -1 when there was none, as the following checks show.
    EXPECT_EQ(sim_release_call("IOPCItemMgt::AddItems"), 1);
    caller.join();
    EXPECT_EQ(added, S_OK);
    EXPECT_EQ(sim_release_call("IOPCItemMgt::AddItems"), -1) << "a hold holds one call";
    // An armed hold that no call reached is simply disarmed.
    ASSERT_EQ(sim_hold_call("IOPCSyncIO::Read"), 0);
    EXPECT_EQ(sim_release_call("IOPCSyncIO::Read"), 0);
    release(other, server.get());
    release(g, server.get());
}

TEST_F(SimServerTest, RequestRecordNamesServerGroupCallSourceAndItems) {
    Ptr<IOPCServer> first, second;
    ASSERT_EQ(createServer(kDa30, first), S_OK);
    ASSERT_EQ(createServer(kDa20, second), S_OK);
    TestGroup g;
    addGroup(second.get(), L"Recorded", 100, {L"Static.I4", L"Static.R8"}, g);
    // Cleared after the setup, so that the read is the only entry. Asking for the interface below
    // adds none, as the count of 1 confirms.
    ASSERT_EQ(sim_record_clear(), 0);
    Ptr<IOPCSyncIO> io;
    ASSERT_EQ(g.items.as(IID_IOPCSyncIO, io), S_OK);
    // The handles are passed in reverse order of adding, so the record must list Static.R8 first:
    // it follows the request, not the group.
    OPCHANDLE handles[2] = {g.handles[1], g.handles[0]};
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_CACHE, 2, handles, &states, &errors), S_OK);
    for (int i = 0; i < 2; ++i) VariantClear(&states[i].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    EXPECT_EQ(sim_record_count(), 1);
    EXPECT_EQ(sim_record_count_of("IOPCSyncIO::Read"), 1);
    std::string line = lastRequest("IOPCSyncIO::Read");
    ASSERT_FALSE(line.empty());
    char firstLine[1024];
    ASSERT_GT(sim_record_get(0, firstLine, sizeof firstLine), 0);
    EXPECT_EQ(line, firstLine);
    // The tabs on both sides make this match a whole field, so a longer value that merely contains
    // the text would not pass.
    EXPECT_NE(line.find("\tclass=DA20\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\tgroup=Recorded\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\tsource=cache\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\titems=Static.R8|Static.I4\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\tresult=0x00000000"), std::string::npos) << line;
    // The second server object created has a higher serial number than the first.
    int serialFirst = -1, serialSecond = -1;
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(first->GetStatus(&status), S_OK);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    // Every line begins with the serial number of its server object. The status call on the first
    // server was made just to get a line carrying its number.
    sscanf(lastRequest("IOPCServer::GetStatus").c_str(), "server=%d", &serialFirst);
    sscanf(line.c_str(), "server=%d", &serialSecond);
    EXPECT_GT(serialSecond, serialFirst);
    char tiny[8];
    // A buffer too small for the line gives -1 and an empty string, not a truncated line.
    EXPECT_EQ(sim_record_get(0, tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(sim_record_get(99, firstLine, sizeof firstLine), -1);
    io.reset();
    release(g, second.get());
}

TEST_F(SimServerTest, RequestRecordKnowsTheThreadEachCallArrivedOn) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    TestGroup g;
    addGroup(server.get(), L"Threads", 100, {L"Static.I4"}, g);
    Ptr<IOPCSyncIO> io;
    ASSERT_EQ(g.items.as(IID_IOPCSyncIO, io), S_OK);
    // Reads one item on whichever thread runs it, so the same code serves both the second thread
    // and the test's own.
    auto read = [&] {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, &g.handles[0], &states, &errors), S_OK);
        if (states) VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    };
    ASSERT_EQ(sim_record_clear(), 0);
    // Zero stands for no recorded call. It also answers for a method never called and for a null
    // name further down.
    EXPECT_EQ(sim_last_call_thread("IOPCSyncIO::Read"), 0ul);
    DWORD other = 0;
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        other = GetCurrentThreadId();
        read();
        CoUninitialize();
    });
    caller.join();
    ASSERT_NE(other, GetCurrentThreadId());
    // The caller has been joined, so reading other is free of races. The next read from this
    // thread must then replace the recorded one, since only the latest call counts.
    EXPECT_EQ(sim_last_call_thread("IOPCSyncIO::Read"), other);
    read();
    EXPECT_EQ(sim_last_call_thread("IOPCSyncIO::Read"), GetCurrentThreadId());
    EXPECT_EQ(sim_last_call_thread("IOPCSyncIO::Write"), 0ul);
    EXPECT_EQ(sim_last_call_thread(nullptr), 0ul);
    ASSERT_EQ(sim_reset(), 0);
    EXPECT_EQ(sim_last_call_thread("IOPCSyncIO::Read"), 0ul);
    io.reset();
    release(g, server.get());
}

TEST_F(SimServerTest, ErrorStringsAndLocales) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(server->GetErrorString(OPC_E_UNKNOWNITEMID, LOCALE_SYSTEM_DEFAULT, &text), S_OK);
    EXPECT_NE(std::wstring(text).find(L"address space"), std::wstring::npos);
    CoTaskMemFree(text);
    Ptr<IOPCCommon> common;
    ASSERT_EQ(server.as(IID_IOPCCommon, common), S_OK);
    // This interface takes no locale argument and also has texts for general COM errors, not just
    // for OPC ones.
    ASSERT_EQ(common->GetErrorString(E_OUTOFMEMORY, &text), S_OK);
    EXPECT_FALSE(std::wstring(text).empty());
    CoTaskMemFree(text);
    // An unsupported locale is refused. The value read back below is the one accepted afterwards.
    EXPECT_EQ(common->SetLocaleID(0x0407), E_INVALIDARG);
    EXPECT_EQ(common->SetLocaleID(0x0409), S_OK);
    LCID lcid = 0;
    EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
    EXPECT_EQ(lcid, 0x0409u);
    EXPECT_EQ(common->SetClientName(L"tests"), S_OK);
}

TEST_F(SimServerTest, SimulatedSignalsChangeAndFlakyQualityGoesBadNowAndThen) {
    // Sim.Toggle comes back to its value every second step: it is sampled below.
    const wchar_t* moving[] = {L"Sim.Ramp", L"Sim.Sine", L"Sim.Random", L"Sim.Counter",
                               L"Sim.Text", L"Sim.Array.R8", L"Sim.FlakyQuality"};
    // The first values are kept as text, so that items of different types, an array among them,
    // can be compared in the same way.
    std::vector<std::wstring> first;
    for (const wchar_t* id : moving) {
        Value v;
        ASSERT_EQ(sim_get_item(id, &v.v, nullptr, nullptr), 0);
        first.push_back(textOf(v.v));
    }
    bool sawBad = false, sawGood = false, sawTrue = false, sawFalse = false;
    // Samples until both qualities and both toggle states have been seen, or the deadline passes.
    // The unsigned subtraction stays right even when the tick counter wraps around.
    for (const DWORD start = GetTickCount();
         GetTickCount() - start < kTestDeadlineMs && !(sawBad && sawGood && sawTrue && sawFalse);) {
        WORD quality = 0;
        ASSERT_EQ(sim_get_item(L"Sim.FlakyQuality", nullptr, &quality, nullptr), 0);
        sawBad = sawBad || quality == OPC_QUALITY_COMM_FAILURE;
        sawGood = sawGood || quality == OPC_QUALITY_GOOD;
        Value toggle;
        ASSERT_EQ(sim_get_item(L"Sim.Toggle", &toggle.v, nullptr, nullptr), 0);
        sawTrue = sawTrue || V_BOOL(&toggle.v) == VARIANT_TRUE;
        sawFalse = sawFalse || V_BOOL(&toggle.v) == VARIANT_FALSE;
        // At one step per 100 ms, a pause of 20 ms gives several samples per step, so a state that
        // lasts a single step is not missed.
        Sleep(20);
    }
    EXPECT_TRUE(sawBad);
    EXPECT_TRUE(sawGood);
    EXPECT_TRUE(sawTrue && sawFalse) << "Sim.Toggle flips";
    for (size_t i = 0; i < first.size(); ++i) {
        Value v;
        ASSERT_EQ(sim_get_item(moving[i], &v.v, nullptr, nullptr), 0);
        // Compares only the first and the present value. The sampling above has let at least one
        // step pass by now, since the toggle was seen in both states.
        EXPECT_NE(textOf(v.v), first[i]) << narrow(moving[i]) << " did not move";
    }
    // Stopped, nothing moves. (The wait must span steps that a simulation
    // still running would take: it steps every 100 ms.)
    EXPECT_EQ(sim_run_simulation(0), 1);
    Value before, after;
    sim_get_item(L"Sim.Counter", &before.v, nullptr, nullptr);
    // A wait of 250 ms would span at least two steps of 100 ms, so a counter still running could
    // not go unnoticed.
    Sleep(250);
    sim_get_item(L"Sim.Counter", &after.v, nullptr, nullptr);
    EXPECT_EQ(textOf(before.v), textOf(after.v));
}
