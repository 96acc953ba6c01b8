// Registration keys and the interfaces each server class answers.
#include "tests/simserver/sim_test_support.h"
#include "tests/support/registry_view.h"

using namespace simtest;

namespace {

// One registered class with the categories it must be listed under and those it must not. The
// second list catches a class that claims too much.
struct ClassCase {
    const wchar_t* progId;
    CLSID clsid;
    std::vector<CATID> categories;
    std::vector<CATID> notCategories;
};

// The 3.0 class is also listed under the 2.0 category, but not the reverse, and the 1.0 category
// belongs to the 1.0 class alone.
const ClassCase kClassCases[] = {
    {L"TagwireSim.DA30.1", SIMSERVER_CLSID_DA30, {CATID_OPCDAServer30, CATID_OPCDAServer20}, {CATID_OPCDAServer10}},
    {L"TagwireSim.DA20.1", SIMSERVER_CLSID_DA20, {CATID_OPCDAServer20}, {CATID_OPCDAServer30, CATID_OPCDAServer10}},
    {L"TagwireSim.DA10.1", SIMSERVER_CLSID_DA10, {CATID_OPCDAServer10}, {CATID_OPCDAServer20, CATID_OPCDAServer30}},
};

}  // namespace

TEST_F(SimServerTest, RegistrationWritesProgIdClassAndCategoryKeys) {
    wchar_t dllPath[MAX_PATH] = {};
    // Asks for the path of the DLL already loaded in this process, so the registry is checked
    // against the very file under test. The buffer starts zeroed and a result of 0 means failure.
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"simserver.dll"), dllPath, MAX_PATH), 0u);
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(testing::Message() << "ProgID " << narrow(c.progId));
        std::wstring clsid = guidString(c.clsid);
        std::wstring classKey = L"CLSID\\" + clsid;
        EXPECT_EQ(registryText(std::wstring(c.progId) + L"\\CLSID"), clsid);
        EXPECT_TRUE(registryKeyExists(std::wstring(c.progId) + L"\\OPC"));
        EXPECT_NE(registryText(c.progId).find(L"Tagwire Simulation Server"), std::wstring::npos);
        // The ProgID key and the class key must carry the same description text.
        EXPECT_EQ(registryText(classKey), registryText(c.progId));
        EXPECT_EQ(registryText(classKey + L"\\ProgID"), c.progId);
        // Both sides are lowered because Windows paths do not depend on case, and the registered
        // spelling may differ from the loaded one.
        EXPECT_EQ(lowerCase(registryText(classKey + L"\\InprocServer32")), lowerCase(dllPath));
        // With this threading model COM creates the object directly in the caller's apartment,
        // whichever kind it is.
        EXPECT_EQ(registryText(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
        for (const CATID& cat : c.categories) {
            EXPECT_TRUE(registryKeyExists(classKey + L"\\Implemented Categories\\" + guidString(cat)));
            // rfind with position 0 can match at the start only, so this tests a prefix. The value
            // name 409 is the hexadecimal locale id of US English, under which a category keeps
            // its description.
            EXPECT_EQ(
                registryText(L"Component Categories\\" + guidString(cat), L"409").rfind(L"OPC Data Access Servers", 0),
                0u);
        }
        for (const CATID& cat : c.notCategories) {
            EXPECT_FALSE(registryKeyExists(classKey + L"\\Implemented Categories\\" + guidString(cat)));
        }
        // Goes through COM's own lookup as well, so the keys must be usable by a client and not
        // merely present.
        CLSID fromProgId{};
        EXPECT_EQ(CLSIDFromProgID(c.progId, &fromProgId), S_OK);
        EXPECT_TRUE(IsEqualCLSID(fromProgId, c.clsid));
    }
}

// Which interfaces the server and group objects of each class answer.
TEST_F(SimServerTest, EachClassAnswersOnlyTheInterfacesOfItsVersion) {
    // One row of the version table: an interface, the object asked for it, and the lowest class
    // version that answers it.
    struct InterfaceCase {
        const char* name;
        const IID* iid;
        bool onGroup;
        int fromVersion;  // 10, 20, 30; 0 = never
    };
    const InterfaceCase cases[] = {
        {"IOPCServer", &IID_IOPCServer, false, 10},
        {"IOPCBrowseServerAddressSpace", &IID_IOPCBrowseServerAddressSpace, false, 10},
        {"IOPCCommon", &IID_IOPCCommon, false, 20},
        {"IOPCServerPublicGroups", &IID_IOPCServerPublicGroups, false, 20},
        {"IOPCItemProperties", &IID_IOPCItemProperties, false, 20},
        {"IOPCSecurityPrivate", &IID_IOPCSecurityPrivate, false, 20},
        {"IConnectionPointContainer (server)", &IID_IConnectionPointContainer, false, 20},
        {"IOPCBrowse", &IID_IOPCBrowse, false, 30},
        {"IOPCItemIO", &IID_IOPCItemIO, false, 30},
        {"IOPCSecurityNT", &IID_IOPCSecurityNT, false, 0},
        {"IOPCItemMgt", &IID_IOPCItemMgt, true, 10},
        {"IOPCGroupStateMgt", &IID_IOPCGroupStateMgt, true, 10},
        {"IOPCSyncIO", &IID_IOPCSyncIO, true, 10},
        {"IOPCAsyncIO2", &IID_IOPCAsyncIO2, true, 20},
        {"IOPCPublicGroupStateMgt", &IID_IOPCPublicGroupStateMgt, true, 20},
        {"IConnectionPointContainer (group)", &IID_IConnectionPointContainer, true, 20},
        {"IOPCGroupStateMgt2", &IID_IOPCGroupStateMgt2, true, 30},
        {"IOPCSyncIO2", &IID_IOPCSyncIO2, true, 30},
        {"IOPCAsyncIO3", &IID_IOPCAsyncIO3, true, 30},
        {"IOPCItemDeadbandMgt", &IID_IOPCItemDeadbandMgt, true, 30},
        {"IOPCAsyncIO (1.0 data objects)", &IID_IOPCAsyncIO, true, 0},
        {"IOPCItemSamplingMgt", &IID_IOPCItemSamplingMgt, true, 0},
    };
    // The number beside each class is compared with fromVersion, on the same scale of 10, 20 and
    // 30.
    const std::pair<CLSID, int> classes[] = {{kDa30, 30}, {kDa20, 20}, {kDa10, 10}};
    for (const auto& cls : classes) {
        Ptr<IOPCServer> server;
        ASSERT_EQ(createServer(cls.first, server), S_OK);
        TestGroup group;
        // No items are needed, since QueryInterface is the only thing asked of the group.
        addGroup(server.get(), L"G", 100, {}, group);
        for (const InterfaceCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "version " << cls.second << " " << c.name);
            IUnknown* object = c.onGroup ? static_cast<IUnknown*>(group.items.get()) : server.get();
            Ptr<IUnknown> answer;
            HRESULT hr = object->QueryInterface(*c.iid, answer.putVoid());
            // The test for 0 must come first, because 30 >= 0 would otherwise count as supported.
            // Example: class 20 with IOPCGroupStateMgt2 gives 20 >= 30, so E_NOINTERFACE and a
            // null pointer are expected; with IOPCSyncIO, 20 >= 10 expects S_OK.
            bool expected = c.fromVersion != 0 && cls.second >= c.fromVersion;
            EXPECT_EQ(hr, expected ? S_OK : E_NOINTERFACE);
            EXPECT_EQ(answer.get() != nullptr, expected);
        }
        // The reference must go before the removal, or RemoveGroup would answer OPC_S_INUSE. The
        // answers are already released, as each goes out of scope at the end of its pass.
        group.items.reset();
        EXPECT_EQ(server->RemoveGroup(group.hServerGroup, FALSE), S_OK);
    }
}

// COM compares objects by their IUnknown pointer. The IOPCBrowse pointer may differ from the
// IOPCServer pointer, yet asking either for IUnknown must lead to the same address.
TEST_F(SimServerTest, ComIdentityIsTheSameForEveryInterface) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(kDa30, server), S_OK);
    Ptr<IUnknown> a, b;
    Ptr<IOPCBrowse> browse;
    ASSERT_EQ(server.as(IID_IUnknown, a), S_OK);
    ASSERT_EQ(server.as(IID_IOPCBrowse, browse), S_OK);
    ASSERT_EQ(browse.as(IID_IUnknown, b), S_OK);
    EXPECT_EQ(a.get(), b.get());
}
