// Calls through tagwire_opcproxy.dll into a LocalServer32 in another process
// (opc_probe_server.exe), for the method shapes whose marshaling widl gets
// wrong or that are easy to get wrong: string pointer out and in-out
// parameters, OPCBROWSEELEMENT with its embedded properties, VARIANTs with
// BSTRs and SAFEARRAYs, FILETIMEs, HRESULT arrays and an out interface.
// The proxy and the server are registered in this test's own Wine prefix for
// the run and removed after it; the server ends by itself when the last
// object is released, and the test waits for that.
#include "opc/proxy/opcproxy.h"
#include "tests/opcproxy/opc_com_interfaces.h"
#include "tests/opcproxy/probe_contract.h"
#include "tests/opcproxy/registry_snapshot.h"
#include "tests/support/deadline.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

using namespace opcproxytest;

namespace {

// One probe server in a second process is called through its OPC interfaces, and what arrives is
// compared with values from the probe namespace that describe what the server should send. The
// fixture saves the registry keys, registers proxy and server, and starts the server once; the
// tests share that one pointer. Memory and interfaces handed out by a call belong to the test,
// which frees or releases them. This matters beyond leaks, because the server process ends only
// when its last object is released.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// Cuts each UTF-16 unit to one char without a code page, so only ASCII text survives unchanged. A
// null pointer becomes a visible text, so a string that did not arrive fails a comparison instead
// of crashing.
std::string narrow(const wchar_t* s) { return s == nullptr ? "<NULL>" : std::string(s, s + lstrlenW(s)); }

// Takes a CoTaskMem string and frees it.
std::string take(LPWSTR s) {
    // The copy has to be made before the free. Null is fine here too: narrow handles it and
    // CoTaskMemFree ignores it.
    std::string text = narrow(s);
    CoTaskMemFree(s);
    return text;
}

std::wstring folderOfThisProgram() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // Keeps the trailing separator, so a file name can be appended directly: C:\t\x.exe gives
    // C:\t\. Without a separator npos + 1 wraps to 0 and the folder is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The running server processes of the probe's executable.
std::vector<DWORD> probeServerProcesses() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot gives the same empty list as no running server.
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, probe::kServerExe) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// The reference obtained here is the caller's to release. A failure is recorded without ending the
// test, and the result is then null, so callers assert on the pointer before they use it.
template <class Itf>
Itf* query(IUnknown* object, const IID& iid) {
    Itf* itf = nullptr;
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    EXPECT_EQ(hr, S_OK) << "QueryInterface " << guidText(iid);
    return itf;
}

}  // namespace

class AcrossProcesses : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // S_FALSE, for a thread that has already initialized COM, passes as well. In the
        // multithreaded apartment the test thread needs no message loop while it waits for the
        // other process.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        const std::wstring serverKey = L"CLSID\\" + wide(guidText(probe::CLSID_ProbeServer));
        // Lists the keys of the server class, the proxy class and each interface. The snapshot
        // must be taken before the registration below writes to them, or the teardown would
        // restore the test's own entries.
        std::vector<std::wstring> keys{serverKey, L"CLSID\\" OPCPROXY_CLSID_TEXT};
        for (const ComInterface& itf : opcComInterfaces()) keys.push_back(L"Interface\\" + wide(guidText(itf.iid)));
        snapshot_ = new RegistrySnapshot(keys);

        proxyDll_ = LoadLibraryA(OPCPROXY_DLL_NAME);
        ASSERT_NE(proxyDll_, nullptr);
        auto registerServer =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                reinterpret_cast<void*>(GetProcAddress(proxyDll_, "DllRegisterServer")));
        ASSERT_NE(registerServer, nullptr);
        // Has to succeed before the first activation: COM finds the proxy for an interface through
        // the registry entries made here.
        ASSERT_EQ(registerServer(), S_OK);
        ASSERT_TRUE(writeClassesValue(serverKey, nullptr, L"OPC proxy test server"));
        // COM starts the program named under LocalServer32, so the probe's executable is expected
        // in the same folder as this test.
        ASSERT_TRUE(writeClassesValue(serverKey + L"\\LocalServer32", nullptr,
                                      folderOfThisProgram() + wide(probe::kServerExe)));

        // With none running beforehand, the single process found after activation must be the one
        // that COM started for this suite.
        ASSERT_TRUE(probeServerProcesses().empty()) << "a probe server of an earlier run is still running";
        // CLSCTX_LOCAL_SERVER rules out an in-process object, so the IOPCServer pointer received
        // is already a proxy and calls on it are marshaled.
        HRESULT hr = CoCreateInstance(probe::CLSID_ProbeServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                      reinterpret_cast<void**>(&server_));
        ASSERT_EQ(hr, S_OK) << "CoCreateInstance of the LocalServer32 probe";
        std::vector<DWORD> ids = probeServerProcesses();
        ASSERT_EQ(ids.size(), 1u);
        // SYNCHRONIZE permits the wait in the teardown and PROCESS_QUERY_INFORMATION the reading
        // of the exit code. The open handle keeps that code readable after the process has ended.
        serverProcess_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, ids[0]);
        ASSERT_NE(serverProcess_, nullptr);
    }

    // Undoes the setup step by step. The null checks let it run after a setup that stopped
    // halfway, when some of these were never obtained.
    static void TearDownTestSuite() {
        // Must come before the wait, since this reference alone would keep the server alive until
        // the deadline.
        if (server_ != nullptr) server_->Release();
        server_ = nullptr;
        if (serverProcess_ != nullptr) {
            // The server ends once its last object is gone.
            EXPECT_EQ(WaitForSingleObject(serverProcess_, kTestDeadlineMs), WAIT_OBJECT_0)
                << "the probe server did not end after the last release";
            // Starts as a nonzero value, so a failed query cannot pass for a clean exit with 0.
            DWORD exitCode = STILL_ACTIVE;
            GetExitCodeProcess(serverProcess_, &exitCode);
            EXPECT_EQ(exitCode, 0u);
            CloseHandle(serverProcess_);
            serverProcess_ = nullptr;
        }
        if (proxyDll_ != nullptr) {
            auto unregisterServer =
                reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                    reinterpret_cast<void*>(GetProcAddress(proxyDll_, "DllUnregisterServer")));
            EXPECT_EQ(unregisterServer(), S_OK);
        }
        // COM can still be using the proxy DLL, so it is shut down before this test gives up its
        // own reference to the library.
        CoUninitialize();
        if (proxyDll_ != nullptr) FreeLibrary(proxyDll_);
        proxyDll_ = nullptr;
        // Follows the unregistration, which would otherwise remove entries that the snapshot had
        // just put back.
        if (snapshot_ != nullptr) snapshot_->restore();
        delete snapshot_;
        snapshot_ = nullptr;
    }

    // A fatal failure here skips the test body, so no test calls through a null server after a
    // failed suite setup.
    void SetUp() override { ASSERT_NE(server_, nullptr) << "no probe server"; }

    static IOPCServer* server_;
    static HANDLE serverProcess_;
    static HMODULE proxyDll_;
    static RegistrySnapshot* snapshot_;
};

IOPCServer* AcrossProcesses::server_ = nullptr;
HANDLE AcrossProcesses::serverProcess_ = nullptr;
HMODULE AcrossProcesses::proxyDll_ = nullptr;
RegistrySnapshot* AcrossProcesses::snapshot_ = nullptr;

// Every [out] string pointer, and the two strings of IOPCServerList and the
// three of IOPCServerList2.
TEST_F(AcrossProcesses, StringOutParametersArrive) {
    LPWSTR text = nullptr;
    EXPECT_EQ(server_->GetErrorString(OPC_E_UNKNOWNITEMID, 0x409, &text), S_OK);
    EXPECT_EQ(take(text), narrow(probe::serverErrorText(OPC_E_UNKNOWNITEMID, 0x409).c_str()))
        << "IOPCServer::GetErrorString";

    IOPCCommon* common = query<IOPCCommon>(server_, IID_IOPCCommon);
    ASSERT_NE(common, nullptr);
    text = nullptr;
    EXPECT_EQ(common->GetErrorString(E_FAIL, &text), S_OK);
    EXPECT_EQ(take(text), narrow(probe::commonErrorText(E_FAIL).c_str())) << "IOPCCommon::GetErrorString";
    common->Release();

    IOPCBrowseServerAddressSpace* space = query<IOPCBrowseServerAddressSpace>(server_, IID_IOPCBrowseServerAddressSpace);
    ASSERT_NE(space, nullptr);
    // A writable array, because GetItemID takes a non-const string pointer that a literal does not
    // convert to.
    wchar_t leaf[] = L"Leaf";
    text = nullptr;
    EXPECT_EQ(space->GetItemID(leaf, &text), S_OK);
    EXPECT_EQ(take(text), narrow(probe::itemIdOf(L"Leaf").c_str())) << "IOPCBrowseServerAddressSpace::GetItemID";
    space->Release();

    IOPCServerList* list = query<IOPCServerList>(server_, IID_IOPCServerList);
    ASSERT_NE(list, nullptr);
    LPOLESTR progId = nullptr;
    LPOLESTR userType = nullptr;
    EXPECT_EQ(list->GetClassDetails(probe::CLSID_ProbeServer, &progId, &userType), S_OK);
    EXPECT_EQ(take(progId), narrow(probe::kProgId)) << "IOPCServerList::GetClassDetails";
    EXPECT_EQ(take(userType), narrow(probe::kUserType)) << "IOPCServerList::GetClassDetails";
    list->Release();

    IOPCServerList2* list2 = query<IOPCServerList2>(server_, IID_IOPCServerList2);
    ASSERT_NE(list2, nullptr);
    // take has freed both strings already. Clearing the pointers keeps a call that writes nothing
    // from leading to a second free.
    progId = userType = nullptr;
    LPOLESTR versionIndependent = nullptr;
    EXPECT_EQ(list2->GetClassDetails(probe::CLSID_ProbeServer, &progId, &userType, &versionIndependent), S_OK);
    EXPECT_EQ(take(progId), narrow(probe::kProgId)) << "IOPCServerList2::GetClassDetails";
    EXPECT_EQ(take(userType), narrow(probe::kUserType)) << "IOPCServerList2::GetClassDetails";
    EXPECT_EQ(take(versionIndependent), narrow(probe::kVersionIndependentProgId)) << "IOPCServerList2::GetClassDetails";
    list2->Release();
}

// AddGroup's out interface pointer leads to a second object of the server;
// its GetState returns the name AddGroup was given.
TEST_F(AcrossProcesses, AddGroupHandsOutAGroupWhoseStateComesBack) {
    OPCHANDLE serverGroup = 0;
    DWORD revisedRate = 0;
    IUnknown* unknown = nullptr;
    // The distinct arguments can be followed into GetState: rate 250, client handle 77, locale
    // 0x407. Time bias and deadband are passed as null pointers, so the values checked for them
    // below are the probe's own constants.
    ASSERT_EQ(server_->AddGroup(L"probe group", TRUE, 250, 77, nullptr, nullptr, 0x407, &serverGroup, &revisedRate,
                                IID_IOPCGroupStateMgt, &unknown),
              S_OK);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(serverGroup, probe::kServerGroupHandle);
    EXPECT_EQ(revisedRate, 250u);

    // A plain cast is enough because AddGroup was asked for this very interface; unknown and state
    // share one reference, released once at the end.
    auto* state = reinterpret_cast<IOPCGroupStateMgt*>(unknown);
    DWORD rate = 0;
    BOOL active = FALSE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    DWORD locale = 0;
    OPCHANDLE client = 0;
    OPCHANDLE serverHandle = 0;
    EXPECT_EQ(state->GetState(&rate, &active, &name, &bias, &deadband, &locale, &client, &serverHandle), S_OK);
    EXPECT_EQ(take(name), "probe group") << "IOPCGroupStateMgt::GetState's name";
    EXPECT_EQ(rate, 250u);
    EXPECT_EQ(active, TRUE);
    EXPECT_EQ(bias, probe::kGroupTimeBias);
    EXPECT_EQ(deadband, probe::kGroupDeadband);
    EXPECT_EQ(locale, 0x407u);
    EXPECT_EQ(client, 77u);
    EXPECT_EQ(serverHandle, probe::kServerGroupHandle);
    state->Release();
}

// Browse pages through the [in, out] continuation point and returns
// OPCBROWSEELEMENTs whose embedded properties hold BSTR and R8 VARIANTs.
TEST_F(AcrossProcesses, BrowsePagesAndReturnsElementsWithTheirProperties) {
    IOPCBrowse* browse = query<IOPCBrowse>(server_, IID_IOPCBrowse);
    ASSERT_NE(browse, nullptr);
    wchar_t root[] = L"";
    wchar_t noFilter[] = L"";
    // The string comes from the COM task allocator because an [in, out] pointer may be freed and
    // replaced during the call; a local array could not be.
    LPWSTR point = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(wchar_t)));
    point[0] = L'\0';
    // The property count passed is 0, so this value does not select anything; it only gives the
    // call a valid address.
    DWORD noProperty = 0;
    // Page 1 must report more and leave kSecondPage in point, which goes unchanged into the second
    // call. Page 2 must then report no more and turn point into null.
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        HRESULT hr = browse->Browse(root, &point, 0, OPC_BROWSE_FILTER_ALL, noFilter, noFilter, TRUE, TRUE, 0,
                                    &noProperty, &more, &count, &elements);
        ASSERT_EQ(hr, S_OK) << std::hex << "Browse gave 0x" << static_cast<unsigned long>(hr);
        EXPECT_EQ(more, page == 1 ? TRUE : FALSE);
        if (page == 1) {
            EXPECT_EQ(narrow(point), narrow(probe::kSecondPage)) << "continuation point";
        } else {
            EXPECT_EQ(point, nullptr) << "last page: no continuation point";
        }
        const std::vector<probe::BrowseElement>& expected = probe::browsePage(page);
        ASSERT_EQ(count, expected.size());
        ASSERT_NE(elements, nullptr);
        for (DWORD i = 0; i < count; ++i) {
            // A reference, since the strings and properties inside the element are freed through
            // it, while the array itself is freed once after the loop.
            OPCBROWSEELEMENT& e = elements[i];
            const std::wstring name = expected[i].name;
            SCOPED_TRACE(narrow(name.c_str()));
            EXPECT_EQ(take(e.szName), narrow(name.c_str()));
            EXPECT_EQ(take(e.szItemID), narrow(probe::itemIdOf(name).c_str()));
            EXPECT_EQ(e.dwFlagValue, OPC_BROWSE_ISITEM);
            OPCITEMPROPERTIES& properties = e.ItemProperties;
            // An element can carry its own error while Browse as a whole returns S_OK; its
            // property array must then arrive as null with a count of 0.
            if (!expected[i].withProperties) {
                EXPECT_EQ(properties.hrErrorID, OPC_E_INVALIDITEMID);
                EXPECT_EQ(properties.dwNumProperties, 0u);
                EXPECT_EQ(properties.pItemProperties, nullptr);
                continue;
            }
            EXPECT_EQ(properties.hrErrorID, S_OK);
            // Fatal, as exactly two properties are indexed below.
            ASSERT_EQ(properties.dwNumProperties, 2u);
            ASSERT_NE(properties.pItemProperties, nullptr);
            OPCITEMPROPERTY* p = properties.pItemProperties;
            EXPECT_EQ(p[0].dwPropertyID, OPC_PROPERTY_DESCRIPTION);
            EXPECT_EQ(p[0].vtDataType, VT_BSTR);
            EXPECT_EQ(take(p[0].szItemID), narrow((probe::itemIdOf(name) + L"#desc").c_str()));
            EXPECT_EQ(take(p[0].szDescription), narrow(OPC_PROPERTY_DESC_DESCRIPTION));
            // The type is asserted first because V_BSTR reads a union and would take any other
            // content for a pointer.
            ASSERT_EQ(V_VT(&p[0].vValue), VT_BSTR);
            EXPECT_EQ(narrow(V_BSTR(&p[0].vValue)), narrow(probe::descriptionOf(name).c_str()));
            EXPECT_EQ(p[1].dwPropertyID, OPC_PROPERTY_HIGH_EU);
            // The first property has an item ID and this one has none, so a null string inside the
            // nested array must stay null.
            EXPECT_EQ(p[1].szItemID, nullptr);
            EXPECT_EQ(take(p[1].szDescription), narrow(OPC_PROPERTY_DESC_HIGH_EU));
            ASSERT_EQ(V_VT(&p[1].vValue), VT_R8);
            EXPECT_EQ(V_R8(&p[1].vValue), probe::kHighEu);
            // Frees the BSTR held by the first value, and must happen before the array containing
            // the VARIANTs is freed.
            for (int k = 0; k < 2; ++k) VariantClear(&p[k].vValue);
            CoTaskMemFree(p);
        }
        CoTaskMemFree(elements);
    }
    CoTaskMemFree(point);
    browse->Release();
}

// VARIANTs with a BSTR and with SAFEARRAYs of R8 and BSTR, with the HRESULT
// array beside them.
TEST_F(AcrossProcesses, VariantsWithBstrAndSafeArraysArrive) {
    IOPCItemProperties* properties = query<IOPCItemProperties>(server_, IID_IOPCItemProperties);
    ASSERT_NE(properties, nullptr);
    wchar_t item[] = L"Probe.Values";
    DWORD ids[probe::kPropertyCount] = {1, 2, 3, 4};
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    // S_FALSE is a success code: one of the four properties fails, yet both arrays are still
    // returned and have to be freed.
    ASSERT_EQ(properties->GetItemProperties(item, probe::kPropertyCount, ids, &values, &errors), S_FALSE);
    ASSERT_NE(values, nullptr);
    ASSERT_NE(errors, nullptr);

    ASSERT_EQ(V_VT(&values[0]), VT_BSTR);
    EXPECT_EQ(narrow(V_BSTR(&values[0])), narrow(probe::kBstrValue));

    ASSERT_EQ(V_VT(&values[1]), VT_ARRAY | VT_R8);
    SAFEARRAY* doubles = V_ARRAY(&values[1]);
    ASSERT_NE(doubles, nullptr);
    // Starting at -1 makes the assertion on low fail if the bound could not be read.
    LONG low = -1, high = -1;
    SafeArrayGetLBound(doubles, 1, &low);
    SafeArrayGetUBound(doubles, 1, &high);
    ASSERT_EQ(low, 0);
    // The upper bound is inclusive, so bounds 0 to 2 would mean three elements.
    ASSERT_EQ(high + 1, static_cast<LONG>(probe::doubleArray().size()));
    for (LONG i = 0; i <= high; ++i) {
        double value = 0;
        EXPECT_EQ(SafeArrayGetElement(doubles, &i, &value), S_OK);
        EXPECT_EQ(value, probe::doubleArray()[i]);
    }

    ASSERT_EQ(V_VT(&values[2]), VT_ARRAY | VT_BSTR);
    SAFEARRAY* texts = V_ARRAY(&values[2]);
    ASSERT_NE(texts, nullptr);
    SafeArrayGetUBound(texts, 1, &high);
    ASSERT_EQ(high + 1, static_cast<LONG>(probe::textArray().size()));
    for (LONG i = 0; i <= high; ++i) {
        // SafeArrayGetElement hands out a copy of the string, which is freed here separately from
        // the array's own.
        BSTR value = nullptr;
        EXPECT_EQ(SafeArrayGetElement(texts, &i, &value), S_OK);
        // A null BSTR counts as an empty string by COM convention, and std::wstring cannot be
        // built from null.
        EXPECT_EQ(std::wstring(value != nullptr ? value : L""), probe::textArray()[i]);
        SysFreeString(value);
    }

    EXPECT_EQ(V_VT(&values[3]), VT_EMPTY);
    const HRESULT expectedErrors[probe::kPropertyCount] = {S_OK, S_OK, S_OK, OPC_E_INVALID_PID};
    for (DWORD i = 0; i < probe::kPropertyCount; ++i) {
        EXPECT_EQ(errors[i], expectedErrors[i]) << "error " << i;
        // Also destroys the two SAFEARRAYs and the strings in them; freeing values alone would
        // leak them.
        VariantClear(&values[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    properties->Release();
}

// The group's reads: OPCITEMSTATEs, and the four arrays of ReadMaxAge
// (values, qualities, FILETIMEs with their top bits set, HRESULTs).
TEST_F(AcrossProcesses, ReadsReturnValuesQualitiesTimestampsAndErrors) {
    OPCHANDLE serverGroup = 0;
    DWORD revisedRate = 0;
    IUnknown* unknown = nullptr;
    // IOPCSyncIO2 derives from IOPCSyncIO, so one pointer serves both Read and ReadMaxAge below.
    ASSERT_EQ(server_->AddGroup(L"", TRUE, 0, 1, nullptr, nullptr, 0, &serverGroup, &revisedRate, IID_IOPCSyncIO2,
                                &unknown),
              S_OK);
    ASSERT_NE(unknown, nullptr);
    auto* io = reinterpret_cast<IOPCSyncIO2*>(unknown);
    OPCHANDLE handles[] = {3, 4, 5};
    const DWORD count = 3;

    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(OPC_DS_DEVICE, count, handles, &states, &errors), S_FALSE);
    ASSERT_NE(states, nullptr);
    ASSERT_NE(errors, nullptr);
    for (DWORD i = 0; i < count; ++i) {
        const OPCHANDLE h = handles[i];
        SCOPED_TRACE(testing::Message() << "Read, handle " << h);
        // Handles 3, 4 and 5 must come back as client handles 1003, 1004 and 1005, which shows
        // that each state kept its position.
        EXPECT_EQ(states[i].hClient, h + 1000);
        EXPECT_EQ(states[i].wQuality, probe::qualityOf(h));
        EXPECT_EQ(states[i].ftTimeStamp.dwLowDateTime, probe::timestampOf(h).dwLowDateTime);
        EXPECT_EQ(states[i].ftTimeStamp.dwHighDateTime, probe::timestampOf(h).dwHighDateTime);
        EXPECT_EQ(errors[i], probe::errorOf(h));
        // The probe's expected result for the handle decides which check applies: a failed item
        // must arrive with an empty VARIANT, not with a leftover value.
        if (SUCCEEDED(probe::errorOf(h))) {
            EXPECT_EQ(V_VT(&states[i].vDataValue), VT_I4);
            EXPECT_EQ(V_I4(&states[i].vDataValue), probe::valueOf(h));
        } else {
            EXPECT_EQ(V_VT(&states[i].vDataValue), VT_EMPTY);
        }
        VariantClear(&states[i].vDataValue);
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);

    DWORD maxAge[] = {0, 0, 0};
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    // The old array has been freed, so the pointer is cleared before it is used as an out
    // parameter again.
    errors = nullptr;
    ASSERT_EQ(io->ReadMaxAge(count, handles, maxAge, &values, &qualities, &times, &errors), S_FALSE);
    ASSERT_TRUE(values != nullptr && qualities != nullptr && times != nullptr && errors != nullptr);
    for (DWORD i = 0; i < count; ++i) {
        const OPCHANDLE h = handles[i];
        SCOPED_TRACE(testing::Message() << "ReadMaxAge, handle " << h);
        EXPECT_EQ(qualities[i], probe::qualityOf(h));
        EXPECT_EQ(times[i].dwLowDateTime, probe::timestampOf(h).dwLowDateTime);
        EXPECT_EQ(times[i].dwHighDateTime, probe::timestampOf(h).dwHighDateTime);
        EXPECT_EQ(errors[i], probe::errorOf(h));
        EXPECT_EQ(V_VT(&values[i]), SUCCEEDED(probe::errorOf(h)) ? VT_I4 : VT_EMPTY);
        // The type check above is not fatal, so this guard keeps the union from being read as an
        // I4 when another type arrived.
        if (V_VT(&values[i]) == VT_I4) {
            EXPECT_EQ(V_I4(&values[i]), probe::valueOf(h));
        }
        VariantClear(&values[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);
    // Drops the group's last reference; a group left behind would keep the server running past the
    // wait in the teardown.
    io->Release();
}
