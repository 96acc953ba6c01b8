// Connecting and disconnecting servers, groups and items.
#include <atomic>
#include <thread>

#include "tests/toolkit/sim_fixture.h"
#include "toolkit/codepage.h"
#include "toolkit/secret_text.h"

using namespace toolkit;

namespace {

struct VersionCase {
    const char* name;
    const CLSID* classId;
    WORD version;
};

// Each entry pairs a class with the version supportedVersion must report, major number in the high
// byte: 0x0300 is 3.0.
const VersionCase kVersions[] = {
    {"DA30", &kSimDa30, 0x0300},
    {"DA20", &kSimDa20, 0x0200},
    {"DA10", &kSimDa10, 0x0100},
};

}  // namespace

TEST_F(ToolkitTest, ConnectsEachServerVersionWithCanonicalTypesAndRights) {
    for (const VersionCase& v : kVersions) {
        SCOPED_TRACE(v.name);
        OpcServer* server = addServer(*v.classId, v.name);
        OpcGroup* group = addGroup(server, 0);
        const struct {
            const char* id;
            VARTYPE type;
            DWORD rights;
        } items[] = {
            {"Sim.Counter", VT_I4, 3}, {"Sim.ReadOnly", VT_R8, 1}, {"Sim.WriteOnly", VT_I4, 2},
            {"Static.BSTR", VT_BSTR, 3}, {"Static.Array.R8", VT_ARRAY | VT_R8, 3},
        };
        std::vector<RecordingItem*> made;
        for (const auto& i : items) made.push_back(addItem(group, i.id));
        RecordingItem* missing = addItem(group, "No.Such.Item");

        sim->recordClear();
        ASSERT_TRUE(root->startAll(true, -1));
        EXPECT_EQ(server->getObjectState(), kStateStarted);
        EXPECT_EQ(server->getTargetState(), kStateStarted);
        EXPECT_EQ(server->supportedVersion(), v.version);
        EXPECT_EQ(group->getObjectState(), kStateStarted);
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i]->getCanonicalDataType(), items[i].type) << items[i].id;
            EXPECT_EQ(made[i]->getAccessRights(), items[i].rights) << items[i].id;
            EXPECT_EQ(made[i]->getObjectState(), kStateStarted) << items[i].id;
        }
        // Refused: in the tree, never added.
        EXPECT_EQ(group->itemList().count(), made.size() + 1);
        EXPECT_EQ(missing->getCanonicalDataType(), VT_EMPTY);
        EXPECT_EQ(missing->getAccessRights(), 0u);
        EXPECT_EQ(missing->getObjectState(), kStateDisconnected);
        EXPECT_EQ(missing->readItem(kMaxAgeDevice), OPC_E_UNKNOWNITEMID);
        // All items of the group in one request.
        EXPECT_EQ(sim->recordCountOf("IOPCItemMgt::AddItems"), 1);
        EXPECT_EQ(sim->recordCountOf("IOPCServer::AddGroup"), 1);

        ASSERT_TRUE(root->disconnectAll());
        // The group's items removed in one call, then the group.
        EXPECT_EQ(sim->recordCountOf("IOPCItemMgt::RemoveItems"), 1);
        EXPECT_EQ(sim->recordCountOf("IOPCServer::RemoveGroup"), 1);
        EXPECT_EQ(server->getObjectState(), kStateDisconnected);
        EXPECT_EQ(group->getObjectState(), kStateDisconnected);
        EXPECT_EQ(made[0]->getObjectState(), kStateDisconnected);
        EXPECT_EQ(toolkitCounters().workerThreads, 0);
        EXPECT_EQ(sim->liveGroups(), 0);
        EXPECT_EQ(sim->outstandingRefs(), 0);
        // An item added once keeps what the server reported.
        EXPECT_EQ(made[0]->getCanonicalDataType(), VT_I4);
        EXPECT_EQ(made[0]->getAccessRights(), 3u);
        // A disconnected server's items fail.
        EXPECT_TRUE(FAILED(made[0]->readItem(kMaxAgeDevice)));
        root->removeAllItems(true);
        root->removeAllChildren();
    }
}

TEST_F(ToolkitTest, OneWorkerThreadPerConnectedServer) {
    addItem(addGroup(addServer(kSimDa30, "a"), 1), "Sim.Ramp");
    addItem(addGroup(addServer(kSimDa20, "b"), 1), "Sim.Ramp");
    addItem(addGroup(addServer(kSimDa10, "c"), 0), "Sim.Ramp");
    EXPECT_EQ(toolkitCounters().workerThreads, 0);
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(toolkitCounters().workerThreads, 3);
    EXPECT_EQ(sim->liveServers(), 3);
    // Starting again keeps the connections.
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(toolkitCounters().workerThreads, 3);
    EXPECT_EQ(sim->liveServers(), 3);
    EXPECT_EQ(sim->recordCountOf("IOPCItemMgt::AddItems"), 3);
    ASSERT_TRUE(root->disconnectAll());
    EXPECT_EQ(toolkitCounters().workerThreads, 0);
    // And reconnecting works after a disconnect.
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(sim->liveServers(), 3);
}

// An unreachable server is reported through its own state and through its items' reads. startAll
// returns true regardless, and the server added after it still connects.
TEST_F(ToolkitTest, UnreachableServerDoesNotFailStartAll) {
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    OpcServer* gone = addServer(unknown, "gone");
    RecordingItem* item = addItem(addGroup(gone, 0), "Sim.Counter");
    OpcServer* good = addServer(kSimDa30, "good");
    RecordingItem* goodItem = addItem(addGroup(good, 0), "Sim.Counter");
    EXPECT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(gone->getObjectState(), kStateDisconnected);
    EXPECT_EQ(good->getObjectState(), kStateStarted);
    const HRESULT hr = item->readItem(kMaxAgeDevice);
    EXPECT_TRUE(FAILED(hr));
    // The read returns the error that connecting ended with, here that no class is registered
    // under this id, so the cause can still be found out later from the item.
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG) << std::hex << hr;
    EXPECT_EQ(goodItem->readItem(kMaxAgeDevice), S_OK);
}

// Group kind 2 attaches to a public group that exists on the server under the given name, and the
// items are matched with those the group already holds. Kind 3 and an unknown public name leave
// just that group disconnected, without failing the start.
TEST_F(ToolkitTest, PublicGroupsAndGroupKinds) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* publicGroup = addGroup(server, 1, 1000, "PublicSignals");
    publicGroup->setGroupKind(2);
    RecordingItem* ramp = addItem(publicGroup, "Sim.Ramp");
    RecordingItem* counter = addItem(publicGroup, "Static.I4");
    // Other tests read Static.R8 from the same simulation, so the item exists on the server but
    // not in this public group. It must therefore stay without a type and not be added.
    RecordingItem* notThere = addItem(publicGroup, "Static.R8");
    OpcGroup* odd = addGroup(server, 1, 1000, "Odd");
    odd->setGroupKind(3);
    RecordingItem* oddItem = addItem(odd, "Sim.Counter");
    OpcGroup* missingPublic = addGroup(server, 1, 1000, "NoSuchPublicGroup");
    missingPublic->setGroupKind(2);

    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(publicGroup->getObjectState(), kStateStarted);
    EXPECT_EQ(ramp->getCanonicalDataType(), VT_R8);
    EXPECT_EQ(counter->getCanonicalDataType(), VT_I4);
    EXPECT_EQ(notThere->getCanonicalDataType(), VT_EMPTY);
    EXPECT_EQ(odd->getObjectState(), kStateDisconnected);
    EXPECT_EQ(oddItem->getObjectState(), kStateDisconnected);
    EXPECT_TRUE(FAILED(oddItem->readItem(kMaxAgeDevice)));
    EXPECT_EQ(missingPublic->getObjectState(), kStateDisconnected);
    // None of the three groups may add items: the public group brings its own, and the other two
    // were not connected.
    EXPECT_EQ(sim->recordCountOf("IOPCItemMgt::AddItems"), 0);
    // Data of the public group reaches our items.
    EXPECT_TRUE(waitFor([&] { return ramp->callCount() > 0; }));
    EXPECT_EQ(counter->readItem(kMaxAgeCache), S_OK);
}

TEST_F(ToolkitTest, ClientNameLocaleAndLogonReachTheServer) {
    OpcServer* server = addServer(kSimDa30);
    server->setClientName("bench 7");
    server->setLocaleId(0x0407);
    server->setLogonUser("operator");
    server->setLogonPassword("s3cret-word");
    addItem(addGroup(server, 1), "Sim.Counter");
    ASSERT_TRUE(root->startAll(true, -1));
    char user[64] = {};
    ASSERT_GE(sim->lastLogonUser(user, sizeof user), 0);
    EXPECT_STREQ(user, "operator");
    bool sawName = false, sawLocale = false;
    for (const std::string& line : records(*sim)) {
        EXPECT_EQ(line.find("s3cret-word"), std::string::npos) << line;
        if (recordField(line, "call") == "IOPCCommon::SetClientName") sawName = true;
        if (recordField(line, "call") == "IOPCCommon::SetLocaleID") sawLocale = true;
    }
    EXPECT_TRUE(sawName);
    EXPECT_TRUE(sawLocale);
    // A reconnect logs on again (the password is kept for it, encrypted).
    root->disconnectAll();
    ASSERT_TRUE(root->startAll(true, -1));
    const auto logons = recordsOf(*sim, "IOPCSecurityPrivate::Logon");
    ASSERT_EQ(logons.size(), 2u);
    for (const std::string& line : logons) {
        EXPECT_EQ(recordField(line, "user"), "operator");
        EXPECT_EQ(recordField(line, "result"), "0x00000000");
    }
}

// Stores a text, reveals it and wipes both forms. The stored form has a length that is a multiple
// of 8, whatever the length of the text.
TEST(SecretTextTest, KeepsTheTextAndWipesIt) {
    // The lengths 0, 1, 7 and 8 surround the block size of 8, where padding mistakes would show.
    // The last text has bytes above 0x7F, which must come back just as widen converts them.
    const char* cases[] = {"", "a", "1234567", "12345678", "a much longer pass phrase with spaces", "\xe4\xf6\xfc"};
    for (const char* text : cases) {
        std::string held;
        toolkit::storeSecret(held, text);
        EXPECT_EQ(held.size() % 8, 0u) << text;
        std::wstring back = toolkit::revealSecret(held);
        EXPECT_EQ(back, toolkit::widen(text)) << text;
        toolkit::wipeWide(back);
        EXPECT_TRUE(back.empty());
        toolkit::wipeSecret(held);
        EXPECT_TRUE(held.empty());
    }
    std::string held;
    // A null pointer counts as an empty text and reveals as one.
    toolkit::storeSecret(held, nullptr);
    EXPECT_TRUE(toolkit::revealSecret(held).empty());
}

TEST_F(ToolkitTest, WorksFromASingleThreadedApartment) {
    OpcServer* server = addServer(kSimDa30);
    RecordingItem* item = addItem(addGroup(server, 0), "Static.I4");
    bool started = false;
    HRESULT readHr = E_FAIL;
    DWORD hostThread = 0;
    std::thread host([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hostThread = GetCurrentThreadId();
        started = root->startAll(true, -1);
        readHr = item->readItem(kMaxAgeDevice);
        root->disconnectAll();
        CoUninitialize();
    });
    host.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(readHr, S_OK);
    EXPECT_EQ(item->valueText(), "-123456");
    // The synchronous read was made and delivered on the server's worker,
    // not on the calling thread.
    auto calls = item->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back().threadId, hostThread);
    EXPECT_EQ(calls.back().threadId, sim->lastCallThread("IOPCItemMgt::AddItems"));
}

// A large group must still go out as a single AddItems request. Splitting it or adding item by
// item would raise the count above 1.
TEST_F(ToolkitTest, AddsTensOfThousandsOfItemsInOneCall) {
    ASSERT_EQ(sim->addItemsBulk(L"Bulk.", 20000, VT_I4), 20000);
    OpcGroup* group = addGroup(addServer(kSimDa30), 0);
    std::vector<RecordingItem*> items;
    char id[32];
    for (int i = 0; i < 20000; ++i) {
        snprintf(id, sizeof id, "Bulk.%d", i);
        items.push_back(addItem(group, id));
    }
    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(sim->recordCountOf("IOPCItemMgt::AddItems"), 1);
    // ASSERT stops at the first wrong item, where EXPECT could print 20000 failures.
    for (RecordingItem* item : items) ASSERT_EQ(item->getCanonicalDataType(), VT_I4) << item->getItemId();
}

TEST_F(ToolkitTest, TeardownUnderTheLoaderLockModeLeavesNoThread) {
    addItem(addGroup(addServer(kSimDa30, "a"), 1), "Sim.Ramp");
    addItem(addGroup(addServer(kSimDa20, "b"), 2, 20), "Sim.Ramp");
    ASSERT_TRUE(root->startAll(true, -1));
    setTeardownMode(kTeardownLoaderLock);
    root->disconnectAll();
    setTeardownMode(kTeardownNormal);
    EXPECT_TRUE(waitFor([] { return toolkitCounters().workerThreads == 0; }));
    // A new thread is not made while that mode holds.
    setTeardownMode(kTeardownLoaderLock);
    EXPECT_FALSE(root->startAll(true, -1));
    setTeardownMode(kTeardownNormal);
    root->disconnectAll();
}

// Moves one group from connected to started and back. The group and its items exist on the server
// throughout, and what changes is whether the group is active and so sends data.
TEST_F(ToolkitTest, ConnectedStateKeepsGroupsInactiveUntilStarted) {
    OpcServer* server = addServer(kSimDa30);
    OpcGroup* group = addGroup(server, 1, 20);
    // The keep-alive is passed on while connecting, through an interface that came with version
    // 3.0, hence the 3.0 server here.
    group->setKeepAlive(500);
    RecordingItem* item = addItem(group, "Sim.Ramp");
    ASSERT_TRUE(root->connectAll(true, -1));
    EXPECT_EQ(server->getObjectState(), kStateConnected);
    EXPECT_EQ(group->getObjectState(), kStateConnected);
    EXPECT_EQ(item->getObjectState(), kStateConnected);
    // The type is already known in the connected state, because items are added then and not on
    // start.
    EXPECT_EQ(item->getCanonicalDataType(), VT_R8);
    EXPECT_EQ(recordsOf(*sim, "IOPCGroupStateMgt2::SetKeepAlive").size(), 1u);
    // A cycle now sends an active group's items (the first after Advise sends
    // them all); an inactive group hears nothing.
    EXPECT_EQ(sim->forceCycle(), 0);
    EXPECT_EQ(item->callCount(), 0u);

    ASSERT_TRUE(root->startAll(true, -1));
    EXPECT_EQ(group->getObjectState(), kStateStarted);
    EXPECT_EQ(item->getObjectState(), kStateStarted);
    // One complete delivery is four setter calls: read result, quality, time and value.
    EXPECT_TRUE(waitFor([&] { return item->callCount() >= 4; }));
    // Connecting makes no SetState call and starting makes one, so the count of 1 is the
    // activation.
    EXPECT_EQ(recordsOf(*sim, "IOPCGroupStateMgt::SetState").size(), 1u);
    EXPECT_EQ(sim->recordCountOf("IOPCServer::AddGroup"), 1);  // activated, not added again

    // And back to connected: no more data changes, even of a changed value.
    ASSERT_TRUE(root->connectAll(true, -1));
    EXPECT_EQ(group->getObjectState(), kStateConnected);
    // The simulation is stopped first so that the value set below is the only change left.
    // Otherwise a moving ramp could add calls while the count is being taken.
    sim->runSimulation(0);
    sim->forceCycle();  // a callback under way when the group went inactive has returned
    const size_t settled = item->callCount();
    VARIANT moved;
    VariantInit(&moved);
    moved.vt = VT_R8;
    moved.dblVal = 1234.5;
    // The changed value is what gives the test its force: an active group would have to report it
    // in the next cycle, so 0 callbacks means inactive and not merely unchanged.
    ASSERT_EQ(sim->setValue(L"Sim.Ramp", &moved), 0);
    EXPECT_EQ(sim->forceCycle(), 0);
    EXPECT_EQ(item->callCount(), settled);
}

TEST_F(ToolkitTest, ItemDeadbandsAreSetOnAThreeZeroServerOnly) {
    const struct {
        const CLSID* classId;
        size_t expected;
    } cases[] = {{&kSimDa30, 1}, {&kSimDa20, 0}};
    for (const auto& c : cases) {
        OpcGroup* group = addGroup(addServer(*c.classId), 1);
        RecordingItem* withBand = addItem(group, "Sim.Sine");
        ASSERT_TRUE(withBand->setItemDeadband(5.0f));
        addItem(group, "Sim.Ramp");  // none of its own
        sim->recordClear();
        ASSERT_TRUE(root->startAll(true, -1));
        const auto calls = recordsOf(*sim, "IOPCItemDeadbandMgt::SetItemDeadband");
        ASSERT_EQ(calls.size(), c.expected);
        if (!calls.empty()) {
            EXPECT_EQ(recordField(calls[0], "items"), "Sim.Sine");
        }
        root->disconnectAll();
        root->removeAllChildren();
    }
}

namespace {

// Set by the window procedure when the test's message is dispatched.
HANDLE messageDispatched = nullptr;

// Messages other than WM_APP must go to the default procedure, since creating a window already
// sends some and would fail if they were answered with 0.
LRESULT CALLBACK countingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        SetEvent(messageDispatched);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Two threads take part. The host owns a window and blocks in startAll, while the test thread
// holds the server's AddItems, posts a message and checks that it is handled before startAll
// returns. A wait that did not pump messages would leave it in the queue.
TEST_F(ToolkitTest, StartAllDispatchesWindowMessagesWhileItWaits) {
    OpcGroup* group = addGroup(addServer(kSimDa30), 0);
    RecordingItem* item = addItem(group, "Static.I4");
    // The server holds AddItems until the message has been dispatched (or
    // the deadline passed), so startAll is certainly still waiting.
    ASSERT_EQ(sim->holdCall("IOPCItemMgt::AddItems"), 0);
    // The events are created before the host thread starts, so the window procedure finds a valid
    // handle. They are manual-reset, so a signal set before the wait begins is not lost.
    messageDispatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> startReturned{false};
    bool started = false;
    HWND window = nullptr;
    HANDLE windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread host([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = countingWindow;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "ToolkitTestWindow";
        RegisterClassA(&windowClass);
        // Posted messages go to the queue of the thread that created the window, so it has to be
        // created on the thread that calls startAll. HWND_MESSAGE makes it a message-only window
        // that is not shown.
        window = CreateWindowA("ToolkitTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                               nullptr);
        // The event also hands over the window variable: the test thread reads it after this
        // signal and so cannot see the initial null.
        SetEvent(windowReady);
        started = root->startAll(true, -1);
        startReturned = true;
        DestroyWindow(window);
        UnregisterClassA("ToolkitTestWindow", windowClass.hInstance);
        CoUninitialize();
    });
    ASSERT_EQ(WaitForSingleObject(windowReady, kDeadlineMs), WAIT_OBJECT_0);
    // Posting waits until AddItems is held, because a message sent earlier could be dispatched
    // before startAll had begun its wait for the server.
    const int held = sim->waitHeldCall("IOPCItemMgt::AddItems", kDeadlineMs);
    bool dispatchedWhileWaiting = false;
    if (held == 1) {
        PostMessageA(window, WM_APP, 0, 0);
        dispatchedWhileWaiting = WaitForSingleObject(messageDispatched, kDeadlineMs) == WAIT_OBJECT_0;
        // Dispatch alone is not enough. If startAll had already returned, the message would say
        // nothing about its waiting.
        dispatchedWhileWaiting = dispatchedWhileWaiting && !startReturned.load();
    }
    // The call is released whatever happened above, since the host may still be waiting for it and
    // the join would then not end.
    sim->releaseCall("IOPCItemMgt::AddItems");
    host.join();
    CloseHandle(windowReady);
    CloseHandle(messageDispatched);
    // This check comes after the join: returning from the test with a joinable std::thread would
    // terminate the process.
    ASSERT_EQ(held, 1) << "AddItems never reached the server";
    EXPECT_TRUE(dispatchedWhileWaiting) << "the message was not dispatched while startAll waited";
    ASSERT_TRUE(started);
    EXPECT_EQ(group->getObjectState(), kStateStarted);
    EXPECT_EQ(item->getCanonicalDataType(), VT_I4);
}
