// simserver.exe from a client process: /RegServer and /UnregServer, the
// control functions reaching the server's process, one simulation behind
// every server object, a held call, and the shutdown request when the server
// is asked to stop. One server process serves the program's tests (each
// starts from sim_reset); the last test stops it and checks that it ends.
#include "opc/opc_com.h"
#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"
#include "tests/support/registry_view.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/variant_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

const CLSID kExeClass = SIMSERVER_EXE_CLSID_DA30;

// Cuts each wide character down to one char, so only ASCII text comes through unchanged.
std::string narrowText(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Keeps the trailing separator, so a file name can be appended directly: C:\t\a.exe gives C:\t\. A
// path without a separator gives an empty string, because npos + 1 wraps to 0.
std::wstring thisFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Owns one interface pointer.
template <class T>
struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    // A copy would hold the same pointer without an AddRef of its own, and the two destructors
    // would release one reference twice.
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { reset(); }
    // Clearing p after the release makes a second reset, or the destructor after an early reset,
    // do nothing.
    void reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    // For out parameters: the old pointer is released first, so one Ptr can be filled again
    // without leaking. Merely asking for the address therefore empties the Ptr.
    void** out() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
};

// CLSCTX_LOCAL_SERVER admits only a server in a process of its own, so an in-process registration
// of the class could not satisfy the call.
HRESULT createServer(Ptr<IOPCServer>& server) {
    return CoCreateInstance(kExeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.out());
}

// A group with one item (client handle 1).
struct OneItemGroup {
    Ptr<IUnknown> group;
    Ptr<IOPCSyncIO> io;
    OPCHANDLE item = 0;
};

// A failed ASSERT leaves only this helper, not the test that called it. The IOPCSyncIO pointer is
// fetched last, so callers check that io is not null to learn that every step before it worked.
void addOneItemGroup(IOPCServer* server, const wchar_t* itemId, OneItemGroup& out) {
    OPCHANDLE serverGroup = 0;
    DWORD revised = 0;
    ASSERT_EQ(server->AddGroup(L"G", TRUE, 1000, 1, nullptr, nullptr, 0, &serverGroup, &revised, IID_IUnknown,
                               reinterpret_cast<IUnknown**>(out.group.out())),
              S_OK);
    Ptr<IOPCItemMgt> items;
    ASSERT_EQ(out.group->QueryInterface(IID_IOPCItemMgt, items.out()), S_OK);
    OPCITEMDEF def{};
    def.szItemID = const_cast<LPWSTR>(itemId);
    def.szAccessPath = const_cast<LPWSTR>(L"");
    def.bActive = TRUE;
    def.hClient = 1;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // S_OK also means that the item itself was accepted; a refused item would make the call return
    // S_FALSE. That is why results[0] can be used without looking at errors[0].
    ASSERT_EQ(items->AddItems(1, &def, &results, &errors), S_OK);
    out.item = results[0].hServer;
    // The caller owns what AddItems returns. The blob goes first because its pointer is stored in
    // the results array freed next.
    CoTaskMemFree(results[0].pBlob);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    ASSERT_EQ(out.group->QueryInterface(IID_IOPCSyncIO, out.io.out()), S_OK);
}

struct Reading {
    // Both results start as failures, so a step that was not reached cannot pass for S_OK. If the
    // call fails, item stays E_FAIL and the other fields stay 0.
    HRESULT call = E_FAIL;
    HRESULT item = E_FAIL;
    LONG value = 0;
    WORD quality = 0;
    unsigned long long time = 0;
};

Reading readDevice(IOPCSyncIO* io, OPCHANDLE item) {
    Reading r;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    // Reads from the device rather than the cache, so a value set just before is seen without
    // waiting for the group's next update.
    r.call = io->Read(OPC_DS_DEVICE, 1, &item, &states, &errors);
    // S_FALSE counts as success here: the call worked but the item failed, and both arrays still
    // have to be read and freed.
    if (SUCCEEDED(r.call)) {
        r.item = errors[0];
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(VariantChangeType(&v, &states[0].vDataValue, 0, VT_I4))) r.value = V_I4(&v);
        r.quality = states[0].wQuality;
        // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 bits is
        // undefined.
        r.time = (static_cast<unsigned long long>(states[0].ftTimeStamp.dwHighDateTime) << 32) |
                 states[0].ftTimeStamp.dwLowDateTime;
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    return r;
}

// Receives the server's shutdown request (on an RPC thread of this process).
class ShutdownSink : public IOPCShutdown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOPCShutdown)) return E_NOINTERFACE;
        *ppv = static_cast<IOPCShutdown*>(this);
        // The pointer handed out carries its own reference, which the receiver gives back through
        // Release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // on the test's stack
    HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR reason) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // A null reason is stored as a visible marker, so a test can tell it from an empty text.
        reason_ = reason ? reason : L"<NULL>";
        ++requests_;
        return S_OK;
    }
    int requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    // Returns a copy made under the lock, so the caller's text cannot change when another request
    // arrives.
    std::wstring reason() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reason_;
    }
    long refs() const { return refs_; }

private:
    // Starts at 0 because the test that owns the sink does not count itself. refs() therefore
    // shows just the references that others hold.
    std::atomic<long> refs_{0};
    std::mutex mutex_;
    int requests_ = 0;
    std::wstring reason_;
};

// Counts the data callbacks it receives (on RPC threads of this process).
class DataSink : public IOPCDataCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOPCDataCallback)) return E_NOINTERFACE;
        *ppv = static_cast<IOPCDataCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // on the test's stack
    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*, VARIANT*,
                                           WORD*, FILETIME*, HRESULT*) override {
        // The conditional picks which counter to raise: a callback without items is a keep-alive,
        // one with items is a data change.
        ++(count == 0 ? empty_ : changes_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                                             FILETIME*, HRESULT*) override {
        // Read and write completions share one counter, since the test only asks whether any
        // completion got through.
        ++completions_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
        ++completions_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
    // Data changes with items, empty ones (keep-alive), asynchronous completions.
    int changes() const { return changes_; }
    int empty() const { return empty_; }
    int completions() const { return completions_; }
    long refs() const { return refs_; }

private:
    std::atomic<long> refs_{0};
    // Atomic because the callbacks raise the counters on RPC threads while the test thread polls
    // them.
    std::atomic<int> changes_{0};
    std::atomic<int> empty_{0};
    std::atomic<int> completions_{0};
};

class LocalServer : public ::testing::Test {
protected:
    // Connects only if no connection is open, so tests share a running server and a test that
    // follows a disconnect gets a new connection. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        std::string problem;
        if (!simlink::connected()) {
            ASSERT_TRUE(simlink::connect(&problem)) << problem;
        }
        ASSERT_EQ(simlink::sim_reset(), 0);
    }
    void TearDown() override {
        // A test that gave up the control connection on purpose has no server left to ask for
        // counts.
        if (!simlink::connected()) return;
        // Everything the test made is released: nothing of it stays alive in the server.
        EXPECT_TRUE(waitUntil([] { return simlink::sim_outstanding_refs() == 0; }))
            << simlink::sim_outstanding_refs() << " references left";
        EXPECT_EQ(simlink::sim_live_servers(), 0);
        EXPECT_EQ(simlink::sim_live_groups(), 0);
    }
};

// Ends the shared server after the last test, should one still run.
class ServerSession : public ::testing::Environment {
public:
    // googletest calls this once after all tests have run, whether or not they passed.
    void TearDown() override {
        std::string problem;
        EXPECT_TRUE(simlink::disconnect(&problem)) << problem;
    }
};
// The initializer registers the environment before main starts the tests. googletest takes
// ownership of the object, so nothing here deletes it.
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new ServerSession);

}  // namespace

// Removes the registration first, so the keys found later must come from this /RegServer run. The
// same table serves both directions. The test ends with the server registered, the state that
// CoCreateInstance in the other tests depends on.
TEST_F(LocalServer, RegServerWritesTheLocalServerKeysAndUnregServerRemovesThem) {
    // The empty wide literal in front joins with the macro's text and makes the whole literal
    // wide.
    const std::wstring progId = L"" SIMSERVER_EXE_PROGID_DA30;
    const std::wstring serverClass = L"CLSID\\" + guidString(kExeClass);
    const std::wstring controlClass = L"CLSID\\" SIMSERVER_EXE_CONTROL_CLSID_TEXT;
    // Registry paths may differ in case from the module path, so both sides are compared in lower
    // case.
    const std::wstring exePath = lowerCase(thisFolder() + L"simserver.exe");
    struct KeyCase {
        std::wstring path;
        std::wstring value;  // expected default value (compared in lower case); L"" = only the key counts
    };
    const KeyCase keys[] = {
        {progId, lowerCase(L"" SIMSERVER_EXE_DESCRIPTION_DA30)},
        {progId + L"\\CLSID", lowerCase(guidString(kExeClass))},
        {progId + L"\\OPC", L""},
        {serverClass, lowerCase(L"" SIMSERVER_EXE_DESCRIPTION_DA30)},
        {L"" SIMSERVER_EXE_PROGID_DA20 L"\\CLSID", lowerCase(L"" SIMSERVER_EXE_CLSID_DA20_TEXT)},
        {L"" SIMSERVER_EXE_PROGID_DA10 L"\\CLSID", lowerCase(L"" SIMSERVER_EXE_CLSID_DA10_TEXT)},
        {L"CLSID\\" SIMSERVER_EXE_CLSID_DA10_TEXT L"\\LocalServer32", exePath},
        {serverClass + L"\\ProgID", lowerCase(progId)},
        {serverClass + L"\\LocalServer32", exePath},
        {serverClass + L"\\Implemented Categories\\" + guidString(CATID_OPCDAServer30), L""},
        {serverClass + L"\\Implemented Categories\\" + guidString(CATID_OPCDAServer20), L""},
        {controlClass + L"\\LocalServer32", exePath},
    };
    ASSERT_EQ(runProgram("simserver.exe", {"/UnregServer"}).exitCode, 0);
    for (const KeyCase& key : keys)
        EXPECT_FALSE(registryKeyExists(key.path)) << "after /UnregServer: " << narrowText(key.path);
    EXPECT_FALSE(registryKeyExists(serverClass + L"\\InprocServer32"));

    ASSERT_EQ(runProgram("simserver.exe", {"/RegServer"}).exitCode, 0);
    for (const KeyCase& key : keys) {
        SCOPED_TRACE(narrowText(key.path));
        EXPECT_TRUE(registryKeyExists(key.path));
        if (!key.value.empty()) {
            EXPECT_EQ(narrowText(lowerCase(registryText(key.path))), narrowText(key.value));
        }
    }
    EXPECT_FALSE(registryKeyExists(serverClass + L"\\InprocServer32")) << "a local server only";
    CLSID fromProgId{};
    // Lets COM resolve the ProgID itself, which checks that the keys work together and not just
    // that their texts are right.
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &fromProgId), S_OK);
    EXPECT_TRUE(IsEqualCLSID(fromProgId, kExeClass));
}

// The control functions act on the simulation in the server's process: what
// they set is what a client reads there, and the record and object counts are
// the server's.
TEST_F(LocalServer, ControlFunctionsReachTheServerProcess) {
    // A process id that is neither 0 nor this process's own shows that the calls below really
    // leave the process.
    ASSERT_NE(simlink::serverProcessId(), 0u);
    EXPECT_NE(simlink::serverProcessId(), GetCurrentProcessId());
    VARIANT start = makeI4(7);
    ASSERT_EQ(simlink::sim_add_item(L"Remote.Value", VT_I4, OPC_READABLE | OPC_WRITEABLE, L"remote item", &start), 0);
    // An item without an ID is refused with -1, and the refusal comes back through the same link.
    EXPECT_EQ(simlink::sim_add_item(nullptr, VT_I4, OPC_READABLE, nullptr, nullptr), -1);

    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(server), S_OK);
    EXPECT_EQ(simlink::sim_live_servers(), 1);
    OneItemGroup g;
    addOneItemGroup(server.p, L"Remote.Value", g);
    ASSERT_NE(g.io.p, nullptr);
    EXPECT_EQ(simlink::sim_live_groups(), 1);
    EXPECT_GT(simlink::sim_outstanding_refs(), 0);

    VARIANT value = makeI4(-4242);
    // All eight bytes differ, so swapped or lost halves would show: the high half is 0x01D9ABCD
    // and the low half 0x89ABCDEF.
    const unsigned long long time = 0x01D9ABCD89ABCDEFull;
    ASSERT_EQ(simlink::sim_set_vqt(L"Remote.Value", &value, OPC_QUALITY_LAST_KNOWN, time), 0);
    Reading r = readDevice(g.io.p, g.item);
    EXPECT_EQ(r.call, S_OK);
    EXPECT_EQ(r.value, -4242);
    EXPECT_EQ(r.quality, OPC_QUALITY_LAST_KNOWN);
    EXPECT_EQ(r.time, time);

    VARIANT held;
    VariantInit(&held);
    WORD quality = 0;
    unsigned long long heldTime = 0;
    // Reads the same item through the control functions, so both ways into the server must agree
    // on value and time.
    ASSERT_EQ(simlink::sim_get_item(L"Remote.Value", &held, &quality, &heldTime), 0);
    EXPECT_EQ(V_VT(&held), VT_I4);
    EXPECT_EQ(V_I4(&held), -4242);
    EXPECT_EQ(heldTime, time);
    VariantClear(&held);

    // The two injected failures show up at different levels: this one in the item's own error, the
    // one after it as the result of the whole Read call.
    ASSERT_EQ(simlink::sim_fail_item_reads(L"Remote.Value", 1, OPC_E_BADRIGHTS), 0);
    r = readDevice(g.io.p, g.item);
    EXPECT_EQ(r.item, OPC_E_BADRIGHTS);
    EXPECT_EQ(simlink::sim_fail_call("IOPCSyncIO::Read", 1, E_OUTOFMEMORY), 0);
    EXPECT_EQ(readDevice(g.io.p, g.item).call, E_OUTOFMEMORY);

    // The three calls are the good read, the read with the failed item and the read that failed as
    // a whole; failed calls are recorded too.
    EXPECT_EQ(simlink::sim_record_count_of("IOPCSyncIO::Read"), 3);
    char line[4096];
    // Records are numbered from 0, so the newest is count - 1. The control calls made since then
    // add no records, which leaves the failed Read as the last one.
    const int last = simlink::sim_record_count() - 1;
    ASSERT_GE(last, 0);
    ASSERT_GT(simlink::sim_record_get(last, line, sizeof line), 0);
    EXPECT_NE(std::string(line).find("call=IOPCSyncIO::Read"), std::string::npos) << line;
    // 0x8007000E is E_OUTOFMEMORY, the failure injected above.
    EXPECT_NE(std::string(line).find("result=0x8007000E"), std::string::npos) << line;
    EXPECT_EQ(simlink::sim_record_get(last, line, 4), -1) << "a buffer too small";
    EXPECT_NE(simlink::sim_last_call_thread("IOPCSyncIO::Read"), 0ul);
}

// The argument shapes not met above cross as well: a list of item IDs (and
// its refusals), a switch added to the interface later, a text output.
TEST_F(LocalServer, ListsSwitchesAndTextsCrossTheProcessBoundary) {
    const wchar_t* ids[] = {L"Sim.Ramp", L"Static.I4"};
    ASSERT_EQ(simlink::sim_add_public_group(L"Remote.Public", 250, ids, 2), 0);
    EXPECT_EQ(simlink::sim_add_public_group(L"PublicSignals", 250, ids, 2), -1) << "the built-in group stays";
    // A null list is refused when the count says 1, and a negative count is refused as well. The
    // same null list with count 0 is valid and makes an empty group.
    EXPECT_EQ(simlink::sim_add_public_group(L"Remote.None", 250, nullptr, 1), -1);
    EXPECT_EQ(simlink::sim_add_public_group(L"Remote.None", 250, ids, -1), -1);
    ASSERT_EQ(simlink::sim_add_public_group(L"Remote.Empty", 500, nullptr, 0), 0);

    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(server), S_OK);
    Ptr<IOPCServerPublicGroups> publicGroups;
    ASSERT_EQ(server->QueryInterface(IID_IOPCServerPublicGroups, publicGroups.out()), S_OK);
    for (const wchar_t* name : {L"Remote.Public", L"Remote.Empty"}) {
        // Declared inside the loop, so each group is released before the next name is looked up,
        // also when the loop continues early.
        Ptr<IOPCGroupStateMgt> group;
        ASSERT_EQ(publicGroups->GetPublicGroupByName(name, IID_IOPCGroupStateMgt,
                                                     reinterpret_cast<IUnknown**>(group.out())),
                  S_OK)
            << narrowText(name);
        DWORD rate = 0, lcid = 0;
        BOOL active = FALSE;
        LPWSTR groupName = nullptr;
        LONG bias = 0;
        FLOAT deadband = 0;
        OPCHANDLE clientGroup = 0, serverGroup = 0;
        ASSERT_EQ(group->GetState(&rate, &active, &groupName, &bias, &deadband, &lcid, &clientGroup, &serverGroup),
                  S_OK);
        CoTaskMemFree(groupName);
        EXPECT_EQ(rate, std::wstring(name) == L"Remote.Public" ? 250u : 500u);
        Ptr<IOPCItemMgt> items;
        ASSERT_EQ(group->QueryInterface(IID_IOPCItemMgt, items.out()), S_OK);
        Ptr<IEnumOPCItemAttributes> attributes;
        const HRESULT listed =
            items->CreateEnumerator(IID_IEnumOPCItemAttributes, reinterpret_cast<IUnknown**>(attributes.out()));
        if (std::wstring(name) == L"Remote.Empty") {
            EXPECT_EQ(listed, S_FALSE) << "a group without items has nothing to enumerate";
            continue;
        }
        ASSERT_EQ(listed, S_OK);
        OPCITEMATTRIBUTES* found = nullptr;
        ULONG count = 0;
        // Asks for 10 where 2 exist: S_FALSE together with a count of 2 shows that the list ends
        // there and holds nothing extra.
        ASSERT_EQ(attributes->Next(10, &found, &count), S_FALSE);
        ASSERT_EQ(count, 2u);
        EXPECT_STREQ(found[0].szItemID, L"Sim.Ramp");
        EXPECT_STREQ(found[1].szItemID, L"Static.I4");
        // The strings, blob and EU info of each entry belong to the caller and must be freed
        // before the array that holds their pointers.
        for (ULONG i = 0; i < count; ++i) {
            CoTaskMemFree(found[i].szItemID);
            CoTaskMemFree(found[i].szAccessPath);
            CoTaskMemFree(found[i].pBlob);
            VariantClear(&found[i].vEUInfo);
        }
        CoTaskMemFree(found);
    }

    Ptr<IOPCBrowseServerAddressSpace> browse;
    ASSERT_EQ(server->QueryInterface(IID_IOPCBrowseServerAddressSpace, browse.out()), S_OK);
    OPCNAMESPACETYPE organization = OPC_NS_FLAT;
    // The switch returns its previous setting: 0 when turned on here, 1 when turned off again
    // below.
    EXPECT_EQ(simlink::sim_set_hierarchical_browse(1), 0);
    ASSERT_EQ(browse->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);
    EXPECT_EQ(simlink::sim_set_hierarchical_browse(0), 1);
    ASSERT_EQ(browse->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_FLAT);

    // Filled beforehand, so an empty text afterwards proves that the call wrote to the buffer.
    char user[64] = "left over";
    EXPECT_EQ(simlink::sim_last_logon_user(user, sizeof user), 0);
    EXPECT_STREQ(user, "") << "no logon since the reset";
}

// Across the process boundary a group's keep-alive sends empty data changes
// while nothing changes, and a silenced server (a dead subscription on a
// live server) drops them, and its completions, while it answers every call.
TEST_F(LocalServer, KeepAliveCallbacksArriveAndSilencedOnesDoNot) {
    // With the simulation stopped, values that move by themselves cannot add data changes to those
    // counted below.
    ASSERT_EQ(simlink::sim_run_simulation(0), 1);
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(server), S_OK);
    OneItemGroup g;
    addOneItemGroup(server.p, L"Static.I4", g);
    ASSERT_NE(g.io.p, nullptr);
    Ptr<IConnectionPointContainer> points;
    ASSERT_EQ(g.group->QueryInterface(IID_IConnectionPointContainer, points.out()), S_OK);
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(points->FindConnectionPoint(IID_IOPCDataCallback, reinterpret_cast<IConnectionPoint**>(point.out())),
              S_OK);
    DataSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(&sink), &cookie), S_OK);
    ASSERT_TRUE(waitUntil([&] { return sink.changes() == 1; })) << "the initial values";

    Ptr<IOPCGroupStateMgt2> state;
    ASSERT_EQ(g.group->QueryInterface(IID_IOPCGroupStateMgt2, state.out()), S_OK);
    DWORD revised = 0;
    // 30 ms is far shorter than the group's update rate of 1000 ms, so several keep-alives arrive
    // quickly. Waiting for three shows that they repeat.
    ASSERT_EQ(state->SetKeepAlive(30, &revised), S_OK);
    EXPECT_EQ(revised, 30u);
    ASSERT_TRUE(waitUntil([&] { return sink.empty() >= 3; })) << "keep-alive callbacks";
    EXPECT_EQ(sink.changes(), 1) << "nothing changed";

    EXPECT_EQ(simlink::sim_silence_callbacks(1), 0);
    // The server thread makes its callbacks one after the other: once one was
    // dropped, none made before it is still on its way.
    ASSERT_TRUE(waitUntil([] { return simlink::sim_silenced_callbacks() >= 1; }));
    // Taken only after the first dropped callback, so the number can no longer grow while the
    // silence lasts.
    const int emptyBefore = sink.empty();
    VARIANT v = makeI4(31);
    // The new value with a forced cycle would cause a data change, and the asynchronous read below
    // a completion. Both have to be dropped.
    ASSERT_EQ(simlink::sim_set_value(L"Static.I4", &v), 0);
    EXPECT_EQ(simlink::sim_force_cycle(), 0);
    Ptr<IOPCAsyncIO2> async;
    ASSERT_EQ(g.group->QueryInterface(IID_IOPCAsyncIO2, async.out()), S_OK);
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(async->Read(1, &g.item, 9, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // Waits for three more drops, so with 5 counted here the wait ends at 8. This gives the server
    // time to attempt the callbacks before the sink's counters are checked.
    const int dropped = simlink::sim_silenced_callbacks();
    ASSERT_TRUE(waitUntil([&] { return simlink::sim_silenced_callbacks() >= dropped + 3; }));
    EXPECT_EQ(sink.empty(), emptyBefore);
    EXPECT_EQ(sink.changes(), 1);
    EXPECT_EQ(sink.completions(), 0);
    Reading r = readDevice(g.io.p, g.item);
    EXPECT_EQ(r.call, S_OK) << "calls are answered";
    EXPECT_EQ(r.value, 31);

    EXPECT_EQ(simlink::sim_silence_callbacks(0), 1);
    ASSERT_TRUE(waitUntil([&] { return sink.empty() >= emptyBefore + 2; })) << "keep-alive callbacks again";
    // The sink is declared after point and would be destroyed before it, so the subscription has
    // to end here while the sink still exists.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point.reset();
    points.reset();
    state.reset();
    async.reset();
}

// Every server object of every client is served by one simulation: what one
// writes, the other reads.
TEST_F(LocalServer, EveryServerObjectSharesOneSimulation) {
    Ptr<IOPCServer> first, second;
    ASSERT_EQ(createServer(first), S_OK);
    ASSERT_EQ(createServer(second), S_OK);
    // Two creations give two server objects in one process, so the shared value below does not
    // come from sharing one object.
    EXPECT_EQ(simlink::sim_live_servers(), 2);
    OneItemGroup a, b;
    addOneItemGroup(first.p, L"Static.I4", a);
    addOneItemGroup(second.p, L"Static.I4", b);
    ASSERT_NE(a.io.p, nullptr);
    ASSERT_NE(b.io.p, nullptr);
    VARIANT value = makeI4(31337);
    HRESULT* errors = nullptr;
    ASSERT_EQ(a.io->Write(1, &a.item, &value, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(readDevice(b.io.p, b.item).value, 31337);
}

// A held call stays open in the server until the test lets it go.
TEST_F(LocalServer, AHeldCallWaitsInTheServerUntilReleased) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(server), S_OK);
    // Armed before the thread starts; otherwise GetStatus could pass through before the hold is in
    // place.
    ASSERT_EQ(simlink::sim_hold_call("IOPCServer::GetStatus"), 0);
    std::atomic<bool> returned{false};
    // Not atomic, and needs no lock: the test reads it only after join, which orders it after the
    // thread's write.
    HRESULT statusResult = E_FAIL;
    // The pointer goes to the other thread unmarshalled, which COM allows only between threads of
    // the multithreaded apartment. It holds no reference of its own; server keeps the object alive
    // past the join.
    IOPCServer* raw = server.p;
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        OPCSERVERSTATUS* status = nullptr;
        statusResult = raw->GetStatus(&status);
        if (status != nullptr) {
            CoTaskMemFree(status->szVendorInfo);
            CoTaskMemFree(status);
        }
        returned = true;
        CoUninitialize();
    });
    // From here to the join only EXPECT is used: an ASSERT would return with the thread still
    // joinable, and its destructor would end the whole program.
    EXPECT_EQ(simlink::sim_wait_held_call("IOPCServer::GetStatus", static_cast<int>(kTestDeadlineMs)), 1);
    EXPECT_FALSE(returned.load()) << "the call returned while held";
    EXPECT_EQ(simlink::sim_release_call("IOPCServer::GetStatus"), 1);
    caller.join();
    EXPECT_EQ(statusResult, S_OK);
}

// Without a control object the server runs on while a client holds any of
// its objects, and ends when the last one is released.
TEST_F(LocalServer, TheServerEndsWhenTheLastObjectOfItsClientsIsReleased) {
    Ptr<IOPCServer> server;
    ASSERT_EQ(createServer(server), S_OK);
    OneItemGroup g;
    addOneItemGroup(server.p, L"Static.I4", g);
    ASSERT_NE(g.io.p, nullptr);
    // Opened while the control link can still give the process id. The handle stays valid after
    // the process ends, so the end can be waited for.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, simlink::serverProcessId());
    ASSERT_NE(process, nullptr);
    simlink::releaseControl();
    EXPECT_EQ(readDevice(g.io.p, g.item).call, S_OK) << "the group keeps the server running";
    // A timeout of 0 only looks at the state: WAIT_TIMEOUT means that the process is still
    // running.
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Released one step at a time, with the server object last, to show that it alone is enough to
    // keep the process running.
    g.io.reset();
    g.group.reset();
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the server object is still held";
    server.reset();
    EXPECT_EQ(WaitForSingleObject(process, kTestDeadlineMs), WAIT_OBJECT_0)
        << "the server did not end after its last object was released";
    CloseHandle(process);
}

// Asked to stop, the server sends every client its shutdown request, and its
// process ends once the clients let go.
TEST_F(LocalServer, StopSendsTheShutdownRequestAndTheServerEndsAfterTheLastRelease) {
    // Declared outside the block so that it outlives the connection point and the server's
    // references to it, and its count can be checked at the end.
    ShutdownSink sink;
    {
        Ptr<IOPCServer> server;
        ASSERT_EQ(createServer(server), S_OK);
        Ptr<IConnectionPointContainer> points;
        ASSERT_EQ(server->QueryInterface(IID_IConnectionPointContainer, points.out()), S_OK);
        Ptr<IConnectionPoint> point;
        ASSERT_EQ(points->FindConnectionPoint(IID_IOPCShutdown, reinterpret_cast<IConnectionPoint**>(point.out())),
                  S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(&sink), &cookie), S_OK);
        EXPECT_EQ(simlink::stopServer(L"maintenance"), 1);
        // Checked at once, without polling: a request that came only after stopServer returned
        // could fail here.
        EXPECT_EQ(sink.requests(), 1) << "the request arrives before Stop returns";
        EXPECT_EQ(sink.reason(), L"maintenance");
    }
    std::string problem;
    // The block above has released the client's objects, so giving up the control connection
    // removes what still held the server.
    EXPECT_TRUE(simlink::disconnect(&problem)) << problem;
    // Unadvise is not called in this test, so the count reaches 0 only if the reference is given
    // back as the server stops.
    EXPECT_EQ(sink.refs(), 0) << "the server gave back the sink";
}
