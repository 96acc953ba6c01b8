// Data-change callbacks: initial values, only changes, update rate, dead
// band, keep-alive, refresh, enable, active state.
#include "tests/simserver/sim_test_support.h"

using namespace simtest;

namespace {

// Checks when the server sends data callbacks and what they carry, using one group and one
// recording sink. The simulation is switched off in set-up and most tests use an update period of
// ten minutes, so values change through sim_set_value and go out when sim_force_cycle runs. A
// typical test subscribes, takes the initial callback out of the record, makes a change, forces a
// cycle and reads what the sink recorded. The number returned by sim_force_cycle is compared with
// the number of callbacks expected. Tear-down disconnects the sink before it gives up the group
// and the server, and then the base fixture counts what is left.
class Subscription : public SimServerTest {
protected:
    void SetUp() override {
        SimServerTest::SetUp();
        sim_run_simulation(0);  // only the test changes values
        ASSERT_EQ(createServer(kDa30, server), S_OK);
    }
    // Long enough that, after the initial callback, only sim_force_cycle sends.
    static constexpr DWORD kManual = 600000;
    // Items are added before the sink is advised, so the first callback can cover all of them. The
    // cast picks one of the sink's two IUnknown bases; without it the conversion would be
    // ambiguous.
    void subscribe(DWORD rate, const std::vector<std::wstring>& ids) {
        addGroup(server.get(), L"Sub", rate, ids, group);
        cookie = advise(group.items.get(), static_cast<IOPCDataCallback*>(&sink), point);
    }
    void TearDown() override {
        // The point is null if a test failed before it advised the sink, and then there is nothing
        // to undo.
        if (point) {
            EXPECT_EQ(point->Unadvise(cookie), S_OK);
        }
        point.reset();
        group.items.reset();
        if (group.hServerGroup) {
            // Removal is not forced, so S_OK also shows that no interface of the group is still
            // held. That is why the group's own pointer is released first; pointers local to a
            // test body are gone by now.
            EXPECT_EQ(server->RemoveGroup(group.hServerGroup, FALSE), S_OK);
        }
        server.reset();
        sim_force_cycle();
        SimServerTest::TearDown();
    }
    static size_t dataChanges(const std::vector<Callback>& cs) {
        size_t n = 0;
        for (const Callback& c : cs) n += c.kind == Callback::DataChange ? 1 : 0;
        return n;
    }
    // Waits for the first data change (the initial values) and clears the record.
    void takeInitial(size_t items) {
        ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 1; }));
        std::vector<Callback> cs = sink.callbacks();
        ASSERT_EQ(cs[0].handles.size(), items);
        sink.clear();
    }
    // Declared first and so destroyed last, after the members below have released whatever they
    // still hold. The sink's own reference check then sees the final count.
    Sink sink;
    Ptr<IOPCServer> server;
    TestGroup group;
    Ptr<IConnectionPoint> point;
    DWORD cookie = 0;
};

}  // namespace

TEST_F(Subscription, InitialCallbackCarriesEveryActiveItem) {
    // The period is far longer than the test and no cycle is forced, so the callback comes from
    // the advise itself.
    subscribe(kManual, {L"Static.I4", L"Static.BSTR", L"Sim.WriteOnly"});
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 1; }));
    Callback first = sink.callbacks()[0];
    EXPECT_EQ(first.kind, Callback::DataChange);
    // A transaction id of 0 marks a subscription callback; a refresh carries the id its caller
    // gave.
    EXPECT_EQ(first.transid, 0u);
    EXPECT_EQ(first.hGroup, 77u);
    // The write-only item has no value to send.
    ASSERT_EQ(first.handles.size(), 2u);
    EXPECT_EQ(first.handles[0], 1u);
    EXPECT_EQ(textOf(first.values[0].v), L"-123456");
    EXPECT_EQ(first.handles[1], 2u);
    EXPECT_EQ(textOf(first.values[1].v), L"Hello");
    EXPECT_EQ(first.qualities[0], OPC_QUALITY_GOOD);
    EXPECT_EQ(first.masterQuality, S_OK);
    EXPECT_EQ(first.masterError, S_OK);
    // Delivery happens on another thread than the test's, which is why the sink guards its record
    // with a mutex.
    EXPECT_NE(first.threadId, GetCurrentThreadId());
}

TEST_F(Subscription, OnlyChangedItemsAreSent) {
    subscribe(kManual, {L"Static.I4", L"Static.R8", L"Static.BOOL"});
    takeInitial(3);
    // The initial values count as sent, so a cycle straight after them finds no difference.
    EXPECT_EQ(sim_force_cycle(), 0) << "nothing changed, nothing is sent";
    VARIANT v = makeR8(7.5);
    ASSERT_EQ(sim_set_value(L"Static.R8", &v), 0);
    ASSERT_EQ(sim_force_cycle(), 1);
    std::vector<Callback> cs = sink.callbacks();
    ASSERT_EQ(cs.size(), 1u);
    ASSERT_EQ(cs[0].handles.size(), 1u);
    // Static.R8 was the second item subscribed, so its client handle is 2.
    EXPECT_EQ(cs[0].handles[0], 2u);
    EXPECT_EQ(textOf(cs[0].values[0].v), L"7.5");
    sink.clear();
    // Same value again: no change. A quality change alone is a change.
    ASSERT_EQ(sim_set_value(L"Static.R8", &v), 0);
    EXPECT_EQ(sim_force_cycle(), 0);
    ASSERT_EQ(sim_set_quality(L"Static.BOOL", OPC_QUALITY_SENSOR_FAILURE), 0);
    ASSERT_EQ(sim_force_cycle(), 1);
    cs = sink.callbacks();
    ASSERT_EQ(cs[0].handles.size(), 1u);
    EXPECT_EQ(cs[0].handles[0], 3u);
    EXPECT_EQ(cs[0].qualities[0], OPC_QUALITY_SENSOR_FAILURE);
    // The master quality is S_FALSE as soon as one item in the callback is not of good quality.
    EXPECT_EQ(cs[0].masterQuality, S_FALSE);
}

TEST_F(Subscription, CallbacksComeNoFasterThanTheUpdateRate) {
    sim_run_simulation(1);
    subscribe(200, {L"Sim.Counter"});  // changes every 100 ms
    // Six data changes are the initial one and five that follow the update rate. The initial one
    // is left out of the measurement because it does not follow the schedule.
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 6; }));
    std::vector<Callback> cs = sink.callbacks();
    // Each cycle is due one update period after the one before, so the four
    // gaps after the first data change span four periods less the lateness
    // of the cycle the count starts from (under one period, else the schedule
    // restarts), and less a margin for delivering it. One callback per
    // simulation step would span 400 ms.
    const unsigned long long span = cs[5].atMs - cs[1].atMs;
    // Four periods of 200 ms make 800 ms. Taking off up to 200 ms for a late starting cycle leaves
    // 600, and another 50 for delivery leaves 550, still well above the 400 ms of a callback per
    // step.
    EXPECT_GE(span, 550u) << "five callbacks within " << span << " ms";
    // Starting below zero lets a first counter value of 0 pass the strict comparison.
    long previous = -1;
    for (const Callback& c : cs) {
        Value i4;
        ASSERT_EQ(VariantChangeType(&i4.v, const_cast<VARIANT*>(&c.values[0].v), 0, VT_I4), S_OK);
        EXPECT_GT(V_I4(&i4.v), previous) << "the counter only grows";
        previous = V_I4(&i4.v);
    }
}

TEST_F(Subscription, DeadbandSuppressesSmallAnalogChanges) {
    // The group starts without items so that the dead band is in force before any value is sent.
    addGroup(server.get(), L"Sub", kManual, {}, group);
    float deadband = 10.0f;  // of Static.R8's range 0..100: changes of 10 or less are not sent
    DWORD revised = 0;
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt, state), S_OK);
    // Null arguments leave the other group settings as they are. The revised rate is an output and
    // must be given.
    ASSERT_EQ(state->SetState(nullptr, &revised, nullptr, nullptr, &deadband, nullptr, nullptr), S_OK);
    OPCITEMDEF defs[2] = {};
    defs[0].szAccessPath = defs[1].szAccessPath = const_cast<LPWSTR>(L"");
    defs[0].szItemID = const_cast<LPWSTR>(L"Static.R8");
    defs[1].szItemID = const_cast<LPWSTR>(L"Static.I4");  // not analog: every change counts
    defs[0].bActive = defs[1].bActive = TRUE;
    defs[0].hClient = 1;
    defs[1].hClient = 2;
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->AddItems(2, defs, &results, &errors), S_OK);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    cookie = advise(group.items.get(), static_cast<IOPCDataCallback*>(&sink), point);
    takeInitial(2);

    struct Step {
        double r8;
        LONG i4;
        std::vector<OPCHANDLE> sent;
    };
    // R8 starts at 3.25, which the initial callback sent. 8.25 is 5 away and is held back. 18.25
    // is 15 from 3.25 but only 10 from 8.25, so sending it shows that the last sent value is the
    // reference. 28.25 is exactly 10 from 18.25 and is held back. 17.75 is 0.5 from 18.25, though
    // 10.5 from the unsent 28.25. These numbers are exact in binary, so rounding can't tip the
    // case at the edge.
    const Step steps[] = {
        {3.25 + 5.0, -123455, {2}},  // R8 moved 5: inside the band
        {3.25 + 15.0, -123455, {1}},  // 15 from the last value sent
        {3.25 + 15.0 + 10.0, -123455, {}},  // exactly the band: not more than it
        {3.25 + 15.0 - 0.5, -123454, {2}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "R8 " << s.r8);
        sink.clear();
        VARIANT r8 = makeR8(s.r8), i4 = makeI4(s.i4);
        sim_set_value(L"Static.R8", &r8);
        sim_set_value(L"Static.I4", &i4);
        sim_force_cycle();
        std::vector<Callback> cs = sink.callbacks();
        std::vector<OPCHANDLE> sent;
        // Handles from all callbacks of the step are joined, so the check does not depend on how
        // the server groups them.
        for (const Callback& c : cs) sent.insert(sent.end(), c.handles.begin(), c.handles.end());
        EXPECT_EQ(sent, s.sent);
    }
}

TEST_F(Subscription, KeepAliveSendsEmptyCallbacksWhenNothingChanges) {
    subscribe(kManual, {L"Static.I4"});
    takeInitial(1);
    Ptr<IOPCGroupStateMgt2> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt2, state), S_OK);
    DWORD revised = 0;
    // The update period stays at ten minutes, so callbacks arriving every 100 ms or so can only
    // come from the keep-alive.
    ASSERT_EQ(state->SetKeepAlive(100, &revised), S_OK);
    EXPECT_EQ(revised, 100u);
    DWORD current = 0;
    EXPECT_EQ(state->GetKeepAlive(&current), S_OK);
    EXPECT_EQ(current, 100u);
    // Waiting for two shows that the keep-alive repeats.
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 2; }));
    for (const Callback& c : sink.callbacks()) {
        EXPECT_EQ(c.kind, Callback::DataChange);
        EXPECT_EQ(c.handles.size(), 0u);
        EXPECT_EQ(c.transid, 0u);
    }
}

// A dead subscription on a live server: while callbacks are silenced no
// callback reaches the sink (data change, asynchronous completion, refresh,
// keep-alive), each one counted as dropped, and every call is answered; the
// dropped change counts as sent. Afterwards callbacks come again, and
// sim_reset ends the silence too.
TEST_F(Subscription, SilencedCallbacksStopWhileEveryCallIsAnswered) {
    subscribe(kManual, {L"Static.I4"});
    takeInitial(1);
    EXPECT_EQ(sim_silence_callbacks(1), 0);
    VARIANT v = makeI4(77);
    ASSERT_EQ(sim_set_value(L"Static.I4", &v), 0);
    // A dropped callback is left out of this result but is added to the silenced count, which goes
    // to 1.
    EXPECT_EQ(sim_force_cycle(), 0) << "the change is not sent";
    EXPECT_EQ(sim_silenced_callbacks(), 1);

    Ptr<IOPCAsyncIO2> async;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO2, async), S_OK);
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(async->Read(1, &group.handles[0], 5, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // The completion comes on the server's thread, so the count is polled. Each exact step, 2 for
    // the read and 3 for the refresh, ties one drop to one request.
    ASSERT_TRUE(waitUntil([] { return sim_silenced_callbacks() == 2; })) << "the read's completion";
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 6, &cancelId), S_OK);
    ASSERT_TRUE(waitUntil([] { return sim_silenced_callbacks() == 3; })) << "the refresh";
    Ptr<IOPCGroupStateMgt2> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt2, state), S_OK);
    DWORD revised = 0;
    // The keep-alive is started only after the exact counts are checked, because its repeated
    // drops would carry the count past them. From here on only a lower bound can be tested: 3
    // earlier drops and at least 2 keep-alives make 5.
    ASSERT_EQ(state->SetKeepAlive(20, &revised), S_OK);
    ASSERT_TRUE(waitUntil([] { return sim_silenced_callbacks() >= 5; })) << "keep-alive callbacks";
    EXPECT_TRUE(sink.callbacks().empty());

    // Calls are answered as ever.
    Ptr<IOPCSyncIO> sync;
    ASSERT_EQ(group.items.as(IID_IOPCSyncIO, sync), S_OK);
    OPCITEMSTATE* states = nullptr;
    // A device read returns the new value, so only its delivery was suppressed.
    ASSERT_EQ(sync->Read(OPC_DS_DEVICE, 1, &group.handles[0], &states, &errors), S_OK);
    EXPECT_EQ(V_I4(&states[0].vDataValue), 77);
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    DWORD keepAlive = 0;
    EXPECT_EQ(state->GetKeepAlive(&keepAlive), S_OK);
    EXPECT_EQ(keepAlive, 20u);

    // The call returns the previous setting: 0 when silence began, 1 here, and 0 again after the
    // reset.
    EXPECT_EQ(sim_silence_callbacks(0), 1);
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 2; }))
        << "keep-alive callbacks come again";
    for (const Callback& c : sink.callbacks()) EXPECT_EQ(c.handles.size(), 0u) << "the dropped change counts as sent";

    EXPECT_EQ(sim_silence_callbacks(1), 0);
    ASSERT_TRUE(waitUntil([] { return sim_silenced_callbacks() >= 6; }));
    ASSERT_EQ(sim_reset(), 0);
    EXPECT_EQ(sim_silenced_callbacks(), 0);
    EXPECT_EQ(sim_silence_callbacks(0), 0) << "the reset ended the silence";
    // A period of 0 switches the keep-alive off, so no periodic callbacks run on into tear-down.
    ASSERT_EQ(state->SetKeepAlive(0, &revised), S_OK);
}

TEST_F(Subscription, RefreshSendsEveryActiveItemWithItsTransaction) {
    subscribe(kManual, {L"Static.I4", L"Static.R8"});
    takeInitial(2);
    Ptr<IOPCAsyncIO2> async;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO2, async), S_OK);
    DWORD cancelId = 0;
    // No value has changed since the initial callback, so both items can only come from the
    // refresh.
    ASSERT_EQ(async->Refresh2(OPC_DS_CACHE, 99, &cancelId), S_OK);
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 1; }));
    Callback c = sink.callbacks()[0];
    EXPECT_EQ(c.transid, 99u);
    EXPECT_EQ(c.handles.size(), 2u);
    // Disabled: no subscription callbacks, but a refresh is still answered.
    sink.clear();
    ASSERT_EQ(async->SetEnable(FALSE), S_OK);
    BOOL enabled = TRUE;
    EXPECT_EQ(async->GetEnable(&enabled), S_OK);
    EXPECT_FALSE(enabled);
    VARIANT v = makeI4(5);
    sim_set_value(L"Static.I4", &v);
    // The value did change, so a result of 0 comes from the disabled callbacks and not from a lack
    // of news.
    EXPECT_EQ(sim_force_cycle(), 0);
    ASSERT_EQ(async->Refresh2(OPC_DS_DEVICE, 100, &cancelId), S_OK);
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 1; }));
    EXPECT_EQ(sink.callbacks()[0].transid, 100u);
    // An inactive group refuses a refresh.
    BOOL inactive = FALSE;
    DWORD revised = 0;
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt, state), S_OK);
    // Only the active flag is passed, so the group keeps its rate and its other settings.
    ASSERT_EQ(state->SetState(nullptr, &revised, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(async->Refresh2(OPC_DS_CACHE, 101, &cancelId), E_FAIL);
}

TEST_F(Subscription, ReactivatedItemsAreSentAgainAndInactiveOnesNot) {
    subscribe(kManual, {L"Static.I4", L"Static.R8"});
    takeInitial(2);
    HRESULT* errors = nullptr;
    // This is the server's handle, which calls on the group take. Callbacks carry the client's
    // handle instead, which is 1 for the same item.
    OPCHANDLE h = group.handles[0];
    ASSERT_EQ(group.items->SetActiveState(1, &h, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    VARIANT v = makeI4(1);
    sim_set_value(L"Static.I4", &v);
    EXPECT_EQ(sim_force_cycle(), 0) << "inactive items are not sent";
    ASSERT_EQ(group.items->SetActiveState(1, &h, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    // Reactivation makes the item due again, and it goes out with the value set while it was
    // inactive. Static.R8 stayed active and unchanged, so it is not sent with it.
    ASSERT_EQ(sim_force_cycle(), 1);
    std::vector<Callback> cs = sink.callbacks();
    ASSERT_EQ(cs[0].handles.size(), 1u);
    EXPECT_EQ(cs[0].handles[0], 1u);
    EXPECT_EQ(textOf(cs[0].values[0].v), L"1");
}

TEST_F(Subscription, ClientMayCallTheServerFromItsCallback) {
    subscribe(kManual, {L"Static.I4"});
    takeInitial(1);
    // Starts as a failure, so the final check also catches an action that never ran.
    HRESULT inner = E_UNEXPECTED;
    IOPCItemMgt* items = group.items.get();
    OPCHANDLE h = group.handles[0];
    // Set after the initial callback has been taken, or that callback would use the action up. The
    // lambda runs on the server's thread and calls back into the same group, so a server that held
    // a lock during delivery could block here.
    sink.setOnDataChange([&] {
        Ptr<IOPCSyncIO> io;
        items->QueryInterface(IID_IOPCSyncIO, io.putVoid());
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        inner = io->Read(OPC_DS_CACHE, 1, &h, &states, &errors);
        if (states) VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    });
    VARIANT v = makeI4(2);
    sim_set_value(L"Static.I4", &v);
    ASSERT_EQ(sim_force_cycle(), 1);
    // Read without a further wait, which relies on sim_force_cycle returning only after the
    // callback it sent has finished.
    EXPECT_EQ(inner, S_OK);
}

TEST_F(Subscription, AsyncIo3CompletesReadsByAgeWritesWithQualityAndRefreshes) {
    subscribe(kManual, {L"Static.I4", L"Static.R8"});
    takeInitial(2);
    Ptr<IOPCAsyncIO3> async;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO3, async), S_OK);
    OPCHANDLE handles[2] = {group.handles[0], group.handles[1]};
    OPCITEMVQT vqt[2] = {};
    VariantInit(&vqt[0].vDataValue);
    VariantInit(&vqt[1].vDataValue);
    V_VT(&vqt[0].vDataValue) = VT_I4;
    V_I4(&vqt[0].vDataValue) = 64;
    vqt[0].bQualitySpecified = TRUE;
    vqt[0].wQuality = OPC_QUALITY_LOCAL_OVERRIDE;
    V_VT(&vqt[1].vDataValue) = VT_BSTR;  // not a number: fails in the completion
    V_BSTR(&vqt[1].vDataValue) = SysAllocString(L"not a number");
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(async->WriteVQT(2, handles, vqt, 31, &cancelId, &errors), S_OK);
    // The string is freed as soon as the call returns, perhaps before the write has completed, so
    // the server has to work from its own copy.
    VariantClear(&vqt[1].vDataValue);
    CoTaskMemFree(errors);
    // A maximum age of 0 accepts no cached value, while the largest DWORD accepts one of any age,
    // so a single read covers both ends.
    DWORD ages[2] = {0, 0xFFFFFFFF};
    ASSERT_EQ(async->ReadMaxAge(2, handles, ages, 32, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(async->RefreshMaxAge(0, 33, &cancelId), S_OK);
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return cs.size() >= 3; }));
    std::vector<Callback> cs = sink.callbacks();
    // One transaction, one callback, in the order they were asked for.
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].kind, Callback::WriteComplete);
    EXPECT_EQ(cs[0].transid, 31u);
    // One item succeeds and one fails. The transaction as a whole therefore reports S_FALSE, and
    // the per-item errors tell which one failed.
    EXPECT_EQ(cs[0].errors, (std::vector<HRESULT>{S_OK, OPC_E_BADTYPE}));
    EXPECT_EQ(cs[0].masterError, S_FALSE);
    EXPECT_EQ(cs[1].kind, Callback::ReadComplete);
    EXPECT_EQ(cs[1].transid, 32u);
    ASSERT_EQ(cs[1].values.size(), 2u);
    // The read sees the 64 and the quality written by the transaction before it, which shows that
    // the requests are also carried out in order.
    EXPECT_EQ(textOf(cs[1].values[0].v), L"64");
    EXPECT_EQ(cs[1].qualities[0], OPC_QUALITY_LOCAL_OVERRIDE);
    // The failed write left the default value in place.
    EXPECT_EQ(textOf(cs[1].values[1].v), L"3.25");
    EXPECT_EQ(cs[2].kind, Callback::DataChange);
    EXPECT_EQ(cs[2].transid, 33u);
    EXPECT_EQ(cs[2].handles.size(), 2u);
}

TEST_F(Subscription, AFasterUpdateRateTakesEffectAtOnce) {
    subscribe(kManual, {L"Static.I4"});
    takeInitial(1);
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt, state), S_OK);
    DWORD rate = 50, revised = 0;
    // Only the rate is passed. The next cycle was due up to ten minutes away and has to be moved
    // forward.
    ASSERT_EQ(state->SetState(&rate, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(revised, 50u);
    VARIANT v = makeI4(11);
    sim_set_value(L"Static.I4", &v);
    // No cycle is forced here, so the change can arrive in time only if the server's own schedule
    // has taken up the 50 ms period.
    EXPECT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) { return dataChanges(cs) >= 1; }))
        << "the change comes at the new rate, not after the old period";
}
