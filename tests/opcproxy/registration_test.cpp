// The proxy DLL's own registration, in this test's Wine prefix: it takes an
// interface only where no other proxy serves it, and removes only what still
// points at it. Every key the test touches is put back afterwards.
#include "opc/proxy/opcproxy.h"
#include "tests/opcproxy/opc_com_interfaces.h"
#include "tests/opcproxy/registry_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <map>
#include <olectl.h>

using namespace opcproxytest;

namespace {

// Loads the proxy DLL, calls its register and unregister entry points and compares the registry
// with what should be there. The fixture takes a snapshot of the affected keys, clears them and
// restores them at the end. The first test runs a table in which each row prepares the registry,
// does one action and names the expected owner of each interface; the second checks that
// unregistering spares a key the DLL did not write. The expected names, IDs and method counts come
// from opcComInterfaces.
const std::wstring kOurs = L"" OPCPROXY_CLSID_TEXT;
const std::wstring kClassKey = L"CLSID\\" + kOurs;
// A proxy/stub class of somebody else (as an OPC server's installer brings).
const std::wstring kForeign = L"{0B5E2F7A-9C41-4D6B-8E3F-21A7C94D5E10}";
// Name, method count and class are all compared later, so a partial overwrite of a foreign
// registration shows up too.
const std::wstring kForeignName = L"someone else's registration";
const std::wstring kForeignMethodCount = L"42";

// Widens character by character, which is correct for ASCII; interface names and GUID texts are
// nothing else.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::wstring interfaceKey(const ComInterface& itf) { return L"Interface\\" + wide(guidText(itf.iid)); }

// GUID texts and Windows paths mean the same in either case, so both sides of such a comparison go
// through this.
std::wstring upper(std::wstring s) {
    CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

class ProxyRegistration : public testing::Test {
protected:
    void SetUp() override {
        std::vector<std::wstring> keys{kClassKey};
        for (const ComInterface& itf : interfaces_) keys.push_back(interfaceKey(itf));
        // Must come before the deletes below, or the snapshot would record keys that are already
        // gone.
        snapshot_ = std::make_unique<RegistrySnapshot>(keys);
        for (const std::wstring& key : keys) deleteClassesKey(key);

        dll_ = LoadLibraryA(OPCPROXY_DLL_NAME);
        // A failed ASSERT leaves SetUp at once, but googletest still runs TearDown, so the
        // snapshot is restored.
        ASSERT_NE(dll_, nullptr) << OPCPROXY_DLL_NAME " not loadable from the working folder";
        registerServer_ =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                reinterpret_cast<void*>(GetProcAddress(dll_, "DllRegisterServer")));
        unregisterServer_ =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                reinterpret_cast<void*>(GetProcAddress(dll_, "DllUnregisterServer")));
        ASSERT_NE(registerServer_, nullptr);
        ASSERT_NE(unregisterServer_, nullptr);
        // The full path of the loaded module is what the class key's InprocServer32 value is
        // expected to hold after registering.
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(dll_, path, MAX_PATH);
        dllPath_ = path;
    }
    void TearDown() override {
        // The null checks cover a SetUp that stopped partway.
        if (snapshot_) snapshot_->restore();
        if (dll_ != nullptr) FreeLibrary(dll_);
    }

    const std::vector<ComInterface> interfaces_ = opcComInterfaces();
    std::unique_ptr<RegistrySnapshot> snapshot_;
    HMODULE dll_ = nullptr;
    HRESULT(STDAPICALLTYPE* registerServer_)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer_)() = nullptr;
    std::wstring dllPath_;
};

// An ASSERT here returns from this function alone, not from the test; the table loop therefore
// checks HasFatalFailure after the preparation steps.
void registerForeign(const ComInterface& itf) {
    ASSERT_TRUE(writeClassesValue(interfaceKey(itf), nullptr, kForeignName));
    ASSERT_TRUE(writeClassesValue(interfaceKey(itf) + L"\\NumMethods", nullptr, kForeignMethodCount));
    ASSERT_TRUE(writeClassesValue(interfaceKey(itf) + L"\\ProxyStubClsid32", nullptr, kForeign));
}

// What an interface's keys look like after the action.
enum class Owner { Ours, Foreign, None };

}  // namespace

TEST_F(ProxyRegistration, TakesOnlyFreeInterfacesAndRemovesOnlyItsOwn) {
    using Step = std::function<void()>;
    // Returns a reference into interfaces_, which outlives the rows. A misspelt name throws and so
    // fails the test, instead of quietly preparing nothing.
    auto byName = [&](const char* name) -> const ComInterface& {
        for (const ComInterface& itf : interfaces_)
            if (itf.name == name) return itf;
        throw std::runtime_error(name);
    };
    auto registerOurs = [&] { ASSERT_EQ(registerServer_(), S_OK); };
    // Builds a step to run later. The name is captured by value because the parameter is gone by
    // then; the rest is captured by reference and lives until the test ends.
    auto foreignOn = [&](const char* name) { return [&, name] { registerForeign(byName(name)); }; };
    struct Row {
        const char* name;
        std::vector<Step> before;
        bool registerAction;
        // The owner expected for every interface that the owners map does not name. With Ours here
        // and IOPCServer mapped to Foreign, IOPCSyncIO must be ours and IOPCServer untouched.
        Owner others;
        std::map<std::string, Owner> owners;
        bool classKeyRemains;
    };
    const Row rows[] = {
        {"nothing registered -> ours registered", {}, true, Owner::Ours, {}, true},
        {"someone else's proxy for two IIDs -> those left untouched, ours not written",
         {foreignOn("IOPCServer"), foreignOn("IOPCDataCallback")}, true, Owner::Ours,
         {{"IOPCServer", Owner::Foreign}, {"IOPCDataCallback", Owner::Foreign}}, true},
        {"ours registered -> registering again is fine", {registerOurs}, true, Owner::Ours, {}, true},
        {"unregister removes ours and leaves someone else's", {foreignOn("IOPCShutdown"), registerOurs}, false,
         Owner::None, {{"IOPCShutdown", Owner::Foreign}}, false},
        {"unregister when the class is registered for another copy -> nothing removed",
         {registerOurs,
          [&] {
              // Makes the class key point to a DLL in another folder, so the loaded DLL must see
              // that the registration is not its own and leave the keys alone.
              ASSERT_TRUE(writeClassesValue(kClassKey + L"\\InprocServer32", nullptr,
                                            L"C:\\elsewhere\\" OPCPROXY_DLL_NAME));
          }},
         false, Owner::Ours, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has to start with none of the keys present, whatever the previous row left
        // behind, so the deletes follow the restore.
        snapshot_->restore();
        for (const ComInterface& itf : interfaces_) deleteClassesKey(interfaceKey(itf));
        deleteClassesKey(kClassKey);
        for (const Step& step : row.before) step();
        ASSERT_FALSE(HasFatalFailure());

        // S_OK is expected in every row, even where unregistering has nothing it may remove.
        EXPECT_EQ(row.registerAction ? registerServer_() : unregisterServer_(), S_OK);

        for (const ComInterface& itf : interfaces_) {
            SCOPED_TRACE(itf.name);
            auto named = row.owners.find(itf.name);
            Owner expected = named != row.owners.end() ? named->second : row.others;
            const std::wstring key = interfaceKey(itf);
            switch (expected) {
            case Owner::Ours:
                EXPECT_EQ(upper(readClassesValue(key + L"\\ProxyStubClsid32")), upper(kOurs));
                EXPECT_EQ(readClassesValue(key), wide(itf.name));
                // The slot count is taken from the vtable and includes inherited methods,
                // IUnknown's three among them.
                EXPECT_EQ(readClassesValue(key + L"\\NumMethods"), std::to_wstring(itf.slots));
                break;
            case Owner::Foreign:
                EXPECT_EQ(readClassesValue(key + L"\\ProxyStubClsid32"), kForeign);
                EXPECT_EQ(readClassesValue(key), kForeignName);
                EXPECT_EQ(readClassesValue(key + L"\\NumMethods"), kForeignMethodCount);
                break;
            case Owner::None:
                // The interface key itself must be gone, not just the values under it.
                EXPECT_FALSE(classesKeyExists(key));
                break;
            }
        }
        EXPECT_EQ(classesKeyExists(kClassKey), row.classKeyRemains);
        // Checked after registering only: the last row has put another path here on purpose, and
        // the unregister rows before it expect no class key.
        if (row.registerAction) {
            EXPECT_EQ(upper(readClassesValue(kClassKey + L"\\InprocServer32")), upper(dllPath_));
            EXPECT_EQ(readClassesValue(kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
        }
    }
}

// Keys of others under an interface of ours (a type library, say) stay when
// the proxy is removed; only its own values go.
TEST_F(ProxyRegistration, UnregisterKeepsOtherKeysUnderAnInterface) {
    const ComInterface& itf = interfaces_.front();
    const std::wstring key = interfaceKey(itf);
    ASSERT_EQ(registerServer_(), S_OK);
    // Written after registering, so the interface key holds both the DLL's entries and a foreign
    // one when it is unregistered.
    ASSERT_TRUE(writeClassesValue(key + L"\\TypeLib", nullptr, L"{00000000-0000-0000-0000-000000000001}"));

    EXPECT_EQ(unregisterServer_(), S_OK);

    // Deleting the whole interface key as a tree would fail here, while the checks below still
    // require the DLL's own subkeys and class key to be gone.
    EXPECT_TRUE(classesKeyExists(key + L"\\TypeLib"));
    EXPECT_FALSE(classesKeyExists(key + L"\\ProxyStubClsid32"));
    EXPECT_FALSE(classesKeyExists(key + L"\\NumMethods"));
    EXPECT_FALSE(classesKeyExists(kClassKey));
}
