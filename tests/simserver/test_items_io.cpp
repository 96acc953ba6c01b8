// Adding items, synchronous and asynchronous reads and writes, injected
// failures.
#include "tests/simserver/sim_test_support.h"

using namespace simtest;

namespace {

// The outcome of reading one item: `call` is the HRESULT of the whole Read, `item` the error
// reported for that item. Both start at E_FAIL and quality and time at zero, so a call that fails
// leaves nothing here that could pass for a good read.
struct ReadResult {
    HRESULT call = E_FAIL;
    HRESULT item = E_FAIL;
    Value value;
    WORD quality = 0;
    FILETIME time{};
    OPCHANDLE hClient = 0;
};

// Reads one item through IOPCSyncIO and frees what the server allocated, so callers have nothing
// to release. The arrays are used after any success code, S_FALSE included: with a single item,
// S_FALSE means that the error is in errors[0], and the tests look for it there. The device is the
// default source because the cache answers an inactive item with out-of-service quality.
ReadResult syncRead(IOPCItemMgt* group, OPCHANDLE handle, OPCDATASOURCE source = OPC_DS_DEVICE) {
    ReadResult r;
    Ptr<IOPCSyncIO> io;
    EXPECT_EQ(group->QueryInterface(IID_IOPCSyncIO, io.putVoid()), S_OK);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    r.call = io->Read(source, 1, &handle, &states, &errors);
    if (SUCCEEDED(r.call)) {
        r.item = errors[0];
        r.value = Value(states[0].vDataValue);
        r.quality = states[0].wQuality;
        r.time = states[0].ftTimeStamp;
        r.hClient = states[0].hClient;
        // Must come before the array is freed: CoTaskMemFree releases only the array itself, not a
        // BSTR or SAFEARRAY that the VARIANT inside it owns.
        VariantClear(&states[0].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    } else {
        // A failed call must leave both out pointers null; there is then nothing to free.
        EXPECT_EQ(states, nullptr);
        EXPECT_EQ(errors, nullptr);
    }
    return r;
}

// Writes one item and uses up `value`: the parameter is a shallow copy that shares any BSTR with
// the caller's VARIANT, and it is cleared here whether or not the write succeeds. A caller must
// therefore neither clear nor reuse what it passed. If the server returns no error array,
// itemError becomes E_UNEXPECTED, so a missing array cannot look like a per-item answer.
HRESULT syncWrite(IOPCItemMgt* group, OPCHANDLE handle, VARIANT value, HRESULT* itemError) {
    Ptr<IOPCSyncIO> io;
    EXPECT_EQ(group->QueryInterface(IID_IOPCSyncIO, io.putVoid()), S_OK);
    HRESULT* errors = nullptr;
    HRESULT hr = io->Write(1, &handle, &value, &errors);
    VariantClear(&value);
    *itemError = errors ? errors[0] : E_UNEXPECTED;
    CoTaskMemFree(errors);
    return hr;
}

// Gives each test a fresh server holding one group, "IO", with an update rate of 50. Items that a
// test adds live in that group and go with it in TearDown.
class ServerWithGroup : public SimServerTest {
protected:
    void SetUp() override {
        SimServerTest::SetUp();
        ASSERT_EQ(createServer(kDa30, server), S_OK);
        addGroup(server.get(), L"IO", 50, {}, group);
    }
    void TearDown() override {
        // The group's interface is released before RemoveGroup, which is called without force and
        // so answers S_OK only when no reference to the group is left. A test that leaks a group
        // interface therefore fails here. Interface pointers local to a test body are already gone
        // by now.
        group.items.reset();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the server may never
        // have been created.
        if (server) {
            EXPECT_EQ(server->RemoveGroup(group.hServerGroup, FALSE), S_OK);
        }
        server.reset();
        SimServerTest::TearDown();
    }
    // Adds one item; returns the AddItems per-item result.
    HRESULT addItem(const wchar_t* id, VARTYPE requested, OPCITEMRESULT* result, OPCHANDLE hClient = 9) {
        OPCITEMDEF def{};
        // OPCITEMDEF declares its strings as non-const LPWSTR although they are input only, hence
        // the casts.
        def.szAccessPath = const_cast<LPWSTR>(L"");
        def.szItemID = const_cast<LPWSTR>(id);
        def.bActive = TRUE;
        def.hClient = hClient;
        def.vtRequestedDataType = requested;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = group.items->AddItems(1, &def, &results, &errors);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        // Without both arrays there is no per-item answer to return, and the lines below would
        // dereference null.
        if (results == nullptr || errors == nullptr) return E_UNEXPECTED;
        // With one item the two levels must agree: S_OK when it was added, S_FALSE when it was
        // refused. A refusal still fills `result`, so callers should look at the return value
        // before using the handle.
        EXPECT_EQ(hr, errors[0] == S_OK ? S_OK : S_FALSE);
        *result = results[0];
        HRESULT itemError = errors[0];
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        return itemError;
    }
    // Adds an item that the test needs and returns its server handle. A function that returns a
    // value cannot use ASSERT, so a failure is recorded and the test runs on with whatever handle
    // came back. The same ID may be added more than once in a test; the write cases do so with
    // Static.I4.
    OPCHANDLE mustAdd(const wchar_t* id, VARTYPE requested = VT_EMPTY, OPCHANDLE hClient = 9) {
        OPCITEMRESULT r{};
        EXPECT_EQ(addItem(id, requested, &r, hClient), S_OK) << narrow(id);
        return r.hServer;
    }
    Ptr<IOPCServer> server;
    TestGroup group;
};

}  // namespace

TEST_F(ServerWithGroup, AddItemsGivesCanonicalTypeAndRightsOrRefuses) {
    // `canonical` and `rights` are compared only when `error` is S_OK; the refused rows just fill
    // them with VT_EMPTY and 0.
    struct Case {
        const wchar_t* id;
        VARTYPE requested;
        HRESULT error;
        VARTYPE canonical;
        DWORD rights;
    };
    // The requested type never changes the canonical one: Static.BSTR asked for as VT_I4 is
    // accepted and still reports VT_BSTR, even though its text cannot be converted; that shows
    // only on a read. What AddItems does refuse is a change between scalar and array, in either
    // direction, and VT_DISPATCH. An empty ID is invalid, while a well-formed one that does not
    // exist is unknown.
    const Case cases[] = {
        {L"Static.I4", VT_EMPTY, S_OK, VT_I4, OPC_READABLE | OPC_WRITEABLE},
        {L"Static.BSTR", VT_I4, S_OK, VT_BSTR, OPC_READABLE | OPC_WRITEABLE},
        {L"Static.Array.R8", VT_ARRAY | VT_R4, S_OK, VT_ARRAY | VT_R8, OPC_READABLE | OPC_WRITEABLE},
        {L"Static.Array.VARIANT", VT_EMPTY, S_OK, VT_ARRAY | VT_VARIANT, OPC_READABLE | OPC_WRITEABLE},
        {L"Static.DECIMAL", VT_EMPTY, S_OK, VT_DECIMAL, OPC_READABLE | OPC_WRITEABLE},
        {L"Static.UI8", VT_EMPTY, S_OK, VT_UI8, OPC_READABLE | OPC_WRITEABLE},
        {L"Sim.ReadOnly", VT_EMPTY, S_OK, VT_R8, OPC_READABLE},
        {L"Sim.WriteOnly", VT_EMPTY, S_OK, VT_I4, OPC_WRITEABLE},
        {L"Sim.Array.R8", VT_EMPTY, S_OK, VT_ARRAY | VT_R8, OPC_READABLE},
        {L"No.Such.Item", VT_EMPTY, OPC_E_UNKNOWNITEMID, VT_EMPTY, 0},
        {L"", VT_EMPTY, OPC_E_INVALIDITEMID, VT_EMPTY, 0},
        {L"Static.Array.I4", VT_I4, OPC_E_BADTYPE, VT_EMPTY, 0},
        {L"Static.I4", VT_ARRAY | VT_I4, OPC_E_BADTYPE, VT_EMPTY, 0},
        {L"Static.I4", VT_DISPATCH, OPC_E_BADTYPE, VT_EMPTY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << narrow(c.id) << " as " << c.requested);
        OPCITEMRESULT r{};
        EXPECT_EQ(addItem(c.id, c.requested, &r), c.error);
        if (c.error != S_OK) continue;
        EXPECT_EQ(r.vtCanonicalDataType, c.canonical);
        EXPECT_EQ(r.dwAccessRights, c.rights);
        EXPECT_NE(r.hServer, 0u);
    }
}

TEST_F(ServerWithGroup, AddItemsWithSeveralItemsReportsEachAndGivesDistinctHandles) {
    OPCITEMDEF defs[3] = {};
    // The unknown ID sits in the middle so that a server that skipped failed entries would be
    // caught: results and errors must stay aligned with the input, with the third item at index 2.
    const wchar_t* ids[] = {L"Static.I4", L"Missing", L"Static.R8"};
    for (int i = 0; i < 3; ++i) {
        defs[i].szAccessPath = const_cast<LPWSTR>(L"");
        defs[i].szItemID = const_cast<LPWSTR>(ids[i]);
        defs[i].bActive = TRUE;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->AddItems(3, defs, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(errors[2], S_OK);
    EXPECT_NE(results[0].hServer, results[2].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // Both pointers still hold the addresses just freed, so finding them null proves that the
    // server resets its out parameters even when it refuses the whole call because of a zero
    // count.
    EXPECT_EQ(group.items->AddItems(0, defs, &results, &errors), E_INVALIDARG);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(ServerWithGroup, SyncReadGivesTheDefaultValuesInTheirTypes) {
    struct Case {
        const wchar_t* id;
        VARTYPE vt;
        const wchar_t* text;
    };
    // Several values are chosen to expose a wrong width or sign. 54321 does not fit a signed
    // 16-bit integer and would read as -11215, 200 as a signed byte would be -56, and 3000000000
    // exceeds the signed 32-bit range. The I8 and UI8 values need more than 32 bits.
    const Case cases[] = {
        {L"Static.I1", VT_I1, L"-8"},
        {L"Static.UI1", VT_UI1, L"200"},
        {L"Static.I2", VT_I2, L"-1234"},
        {L"Static.UI2", VT_UI2, L"54321"},
        {L"Static.I4", VT_I4, L"-123456"},
        {L"Static.UI4", VT_UI4, L"3000000000"},
        {L"Static.INT", VT_INT, L"-42"},
        {L"Static.UINT", VT_UINT, L"42"},
        {L"Static.I8", VT_I8, L"-9000000000"},
        {L"Static.UI8", VT_UI8, L"18000000000"},
        {L"Static.R4", VT_R4, L"1.5"},
        {L"Static.R8", VT_R8, L"3.25"},
        {L"Static.CY", VT_CY, L"12.3456"},
        {L"Static.BSTR", VT_BSTR, L"Hello"},
        {L"Static.DECIMAL", VT_DECIMAL, L"12.5"},
        {L"Static.Array.I4", VT_ARRAY | VT_I4, L"{1,2,3}"},
        {L"Static.Array.BSTR", VT_ARRAY | VT_BSTR, L"{a,b,c}"},
        {L"Static.Array.DECIMAL", VT_ARRAY | VT_DECIMAL, L"{1,2,3}"},
        {L"Static.Array.VARIANT", VT_ARRAY | VT_VARIANT, L"{1,2.5,three}"},
        {L"Static.Array.UINT", VT_ARRAY | VT_UINT, L"{1,2,3}"},
        {L"Static.Array.I8", VT_ARRAY | VT_I8, L"{1,2,3}"},
        {L"Sim.ReadOnly", VT_R8, L"1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        OPCHANDLE h = mustAdd(c.id);
        ReadResult r = syncRead(group.items.get(), h);
        ASSERT_EQ(r.call, S_OK);
        EXPECT_EQ(r.item, S_OK);
        EXPECT_EQ(V_VT(&r.value.v), c.vt);
        EXPECT_EQ(textOf(r.value.v), c.text);
        EXPECT_EQ(r.quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(r.hClient, 9u);
        // A FILETIME counts 100 ns steps from 1601, and its low half wraps after about seven
        // minutes. Any real time thus has a nonzero high half, while an unset one has zero.
        EXPECT_NE(r.time.dwHighDateTime, 0u);
    }
    // The boolean and date values, whose text depends on the locale.
    ReadResult b = syncRead(group.items.get(), mustAdd(L"Static.BOOL"));
    EXPECT_EQ(V_VT(&b.value.v), VT_BOOL);
    EXPECT_EQ(V_BOOL(&b.value.v), VARIANT_TRUE);
    ReadResult d = syncRead(group.items.get(), mustAdd(L"Static.DATE"));
    EXPECT_EQ(V_VT(&d.value.v), VT_DATE);
    // A DATE is a count of days with the time of day as its fraction, so .5 is noon. Comparing the
    // number avoids any locale-dependent text.
    EXPECT_DOUBLE_EQ(V_DATE(&d.value.v), 45293.5);
}

TEST_F(ServerWithGroup, ReadsAreConvertedToTheRequestedType) {
    // The requested type is fixed when the item is added, and the conversion happens on each read:
    // the item stays a VT_I4 in the server but arrives as a BSTR. Arrays are converted element by
    // element, as the next case shows.
    ReadResult text = syncRead(group.items.get(), mustAdd(L"Static.I4", VT_BSTR));
    EXPECT_EQ(V_VT(&text.value.v), VT_BSTR);
    EXPECT_EQ(textOf(text.value.v), L"-123456");
    ReadResult floats = syncRead(group.items.get(), mustAdd(L"Static.Array.I4", VT_ARRAY | VT_R8));
    EXPECT_EQ(V_VT(&floats.value.v), VT_ARRAY | VT_R8);
    EXPECT_EQ(textOf(floats.value.v), L"{1,2,3}");
    // A BSTR that is no number cannot be given as VT_I4: the read fails for the item.
    ReadResult bad = syncRead(group.items.get(), mustAdd(L"Static.BSTR", VT_I4));
    // A failed conversion does not fail the call. S_FALSE still comes with valid arrays, so
    // syncRead can pick up the item's error, and the value beside it must be empty.
    EXPECT_EQ(bad.call, S_FALSE);
    EXPECT_EQ(bad.item, OPC_E_BADTYPE);
    EXPECT_EQ(V_VT(&bad.value.v), VT_EMPTY);
}

TEST_F(ServerWithGroup, WritesStoreTheCoercedValueOrFailPerItem) {
    // Each `value` serves for one write only, since syncWrite clears it, BSTR included. A row with
    // a null `readBack` skips the read after the write.
    struct Case {
        const wchar_t* id;
        VARIANT value;
        HRESULT error;
        const wchar_t* readBack;  // nullptr: unchanged, not checked
    };
    // Values are coerced to the item's own type before they are stored: the text 2.5 becomes an R8
    // and the number 4.5 becomes text. 300 is above the UI1 maximum of 255, so the write fails
    // with OPC_E_RANGE and the default 200 must survive. Likewise Sim.ReadOnly keeps its 1.5.
    // Sim.WriteOnly has no `readBack` because the group may not read it; its value is checked
    // after the loop.
    const Case cases[] = {
        {L"Static.I4", makeI4(77), S_OK, L"77"},
        {L"Static.R8", makeText(L"2.5"), S_OK, L"2.5"},
        {L"Static.BSTR", makeR8(4.5), S_OK, L"4.5"},
        {L"Static.UI1", makeI4(300), OPC_E_RANGE, L"200"},
        {L"Static.I4", makeText(L"abc"), OPC_E_BADTYPE, nullptr},
        {L"Sim.ReadOnly", makeR8(9), OPC_E_BADRIGHTS, L"1.5"},
        {L"Sim.WriteOnly", makeI4(5), S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.id));
        OPCHANDLE h = mustAdd(c.id);
        HRESULT itemError = E_UNEXPECTED;
        HRESULT hr = syncWrite(group.items.get(), h, c.value, &itemError);
        EXPECT_EQ(hr, c.error == S_OK ? S_OK : S_FALSE);
        EXPECT_EQ(itemError, c.error);
        if (c.readBack) {
            ReadResult r = syncRead(group.items.get(), h);
            EXPECT_EQ(textOf(r.value.v), c.readBack);
        }
    }
    Value stored;
    // sim_get_item looks at the stored value directly and is not bound by the item's access
    // rights, so it can confirm a write that no client could read back.
    ASSERT_EQ(sim_get_item(L"Sim.WriteOnly", &stored.v, nullptr, nullptr), 0);
    EXPECT_EQ(textOf(stored.v), L"5");
    ReadResult writeOnly = syncRead(group.items.get(), mustAdd(L"Sim.WriteOnly"));
    EXPECT_EQ(writeOnly.item, OPC_E_BADRIGHTS);
}

TEST_F(ServerWithGroup, CacheReadsOfInactiveItemsAreOutOfService) {
    OPCHANDLE h = mustAdd(L"Static.I4");
    HRESULT* errors = nullptr;
    ASSERT_EQ(group.items->SetActiveState(1, &h, FALSE, &errors), S_OK);
    CoTaskMemFree(errors);
    // The active flag affects the cache only: the same inactive item still gives a good value when
    // read from the device.
    EXPECT_EQ(syncRead(group.items.get(), h, OPC_DS_CACHE).quality, OPC_QUALITY_OUT_OF_SERVICE);
    EXPECT_EQ(syncRead(group.items.get(), h, OPC_DS_DEVICE).quality, OPC_QUALITY_GOOD);
    ASSERT_EQ(group.items->SetActiveState(1, &h, TRUE, &errors), S_OK);
    CoTaskMemFree(errors);
    // No wait comes between activation and this read, so the cache must be good again at once and
    // not only after the next update.
    EXPECT_EQ(syncRead(group.items.get(), h, OPC_DS_CACHE).quality, OPC_QUALITY_GOOD);
}

TEST_F(ServerWithGroup, ControlledValueQualityAndTimestampAreReadExactly) {
    OPCHANDLE h = mustAdd(L"Static.I4");
    // All bytes of the stamp differ, so swapped halves or a lost half would show. It splits into
    // 0x01DA0123 as the high part and 0x456789AB as the low part.
    const unsigned long long stamp = 0x01DA0123456789ABull;
    VARIANT v = makeI4(4242);
    ASSERT_EQ(sim_set_vqt(L"Static.I4", &v, OPC_QUALITY_LAST_KNOWN, stamp), 0);
    ReadResult r = syncRead(group.items.get(), h);
    EXPECT_EQ(textOf(r.value.v), L"4242");
    EXPECT_EQ(r.quality, OPC_QUALITY_LAST_KNOWN);
    // The cast has to come before the shift: dwHighDateTime is 32 bits wide, and shifting it by 32
    // would be undefined.
    EXPECT_EQ((static_cast<unsigned long long>(r.time.dwHighDateTime) << 32) | r.time.dwLowDateTime, stamp);
}

TEST_F(ServerWithGroup, PrefixVqtSetsEveryItemOfThePrefixInItsOwnType) {
    // No initial value is given, so each item starts at the zero of its type with good quality;
    // Other.C must still read that way at the end.
    ASSERT_EQ(sim_add_item(L"Step.A", VT_I4, OPC_READABLE, nullptr, nullptr), 0);
    ASSERT_EQ(sim_add_item(L"Step.B", VT_R8, OPC_READABLE, nullptr, nullptr), 0);
    ASSERT_EQ(sim_add_item(L"Other.C", VT_I4, OPC_READABLE, nullptr, nullptr), 0);
    const OPCHANDLE a = mustAdd(L"Step.A"), b = mustAdd(L"Step.B"), c = mustAdd(L"Other.C");
    const unsigned long long stamp = 0x01DA0123456789ABull;
    VARIANT v = makeI4(77);
    // The return value is the number of items matched, here Step.A and Step.B. One VT_I4 value is
    // passed, and each item stores it in its own type.
    EXPECT_EQ(sim_set_vqt_prefix(L"Step.", &v, OPC_QUALITY_LAST_KNOWN, stamp), 2);
    for (OPCHANDLE h : {a, b}) {
        ReadResult r = syncRead(group.items.get(), h);
        EXPECT_EQ(textOf(r.value.v), L"77");
        EXPECT_EQ(r.quality, OPC_QUALITY_LAST_KNOWN);
        EXPECT_EQ((static_cast<unsigned long long>(r.time.dwHighDateTime) << 32) | r.time.dwLowDateTime, stamp);
    }
    // The text "77" is the same for an integer and a double, so the type needs a check of its own.
    ReadResult asR8 = syncRead(group.items.get(), b);
    EXPECT_EQ(asR8.value.v.vt, VT_R8);
    ReadResult untouched = syncRead(group.items.get(), c);
    EXPECT_EQ(textOf(untouched.value.v), L"0");
    EXPECT_EQ(untouched.quality, OPC_QUALITY_GOOD);
    // A null value or a null prefix is refused with -1, which cannot be confused with a count of
    // matches.
    EXPECT_EQ(sim_set_vqt_prefix(L"Step.", nullptr, OPC_QUALITY_GOOD, stamp), -1);
    EXPECT_EQ(sim_set_vqt_prefix(nullptr, &v, OPC_QUALITY_GOOD, stamp), -1);
}

TEST_F(ServerWithGroup, InvalidHandlesAndInjectedItemFailures) {
    OPCHANDLE h = mustAdd(L"Static.I4");
    // An offset of 1000 gives a handle that this group has not issued.
    EXPECT_EQ(syncRead(group.items.get(), h + 1000).item, OPC_E_INVALIDHANDLE);
    // A positive count is used up by reads: with 2, the next two reads fail and the third succeeds
    // with no call to switch the failure off.
    ASSERT_EQ(sim_fail_item_reads(L"Static.I4", 2, E_ACCESSDENIED), 0);
    EXPECT_EQ(syncRead(group.items.get(), h).item, E_ACCESSDENIED);
    EXPECT_EQ(syncRead(group.items.get(), h).item, E_ACCESSDENIED);
    EXPECT_EQ(syncRead(group.items.get(), h).item, S_OK);
    // A count of -1 keeps the failure in force until it is replaced, so three writes in a row
    // fail; the later call with count 0 ends it.
    ASSERT_EQ(sim_fail_item_writes(L"Static.I4", -1, OPC_E_RANGE), 0);
    for (int i = 0; i < 3; ++i) {
        HRESULT itemError = S_OK;
        EXPECT_EQ(syncWrite(group.items.get(), h, makeI4(1), &itemError), S_FALSE);
        EXPECT_EQ(itemError, OPC_E_RANGE);
    }
    ASSERT_EQ(sim_fail_item_writes(L"Static.I4", 0, S_OK), 0);
    HRESULT itemError = E_FAIL;
    EXPECT_EQ(syncWrite(group.items.get(), h, makeI4(1), &itemError), S_OK);
    EXPECT_EQ(sim_fail_item_reads(L"No.Such", 1, E_FAIL), -1);
}

// An injected success code is no failure: the read or write is done and
// answered with the code; the clamped item answers OPC_S_CLAMP by itself.
TEST_F(ServerWithGroup, InjectedSuccessCodesAnswerReadsAndWritesThatAreDone) {
    // Both codes have the top bit clear, so SUCCEEDED holds for them although they are not S_OK.
    const HRESULT kClamp = static_cast<HRESULT>(0x0004000E);
    const HRESULT kOverflow = static_cast<HRESULT>(0x00040404);
    OPCHANDLE h = mustAdd(L"Static.I4");
    ASSERT_EQ(sim_fail_item_writes(L"Static.I4", 1, kClamp), 0);
    HRESULT itemError = E_FAIL;
    // The call answers S_OK only when the item's code is exactly S_OK. A success code of another
    // value still turns it into S_FALSE, although the write was carried out.
    EXPECT_EQ(syncWrite(group.items.get(), h, makeI4(77), &itemError), S_FALSE);
    EXPECT_EQ(itemError, kClamp);
    Value stored;
    ASSERT_EQ(sim_get_item(L"Static.I4", &stored.v, nullptr, nullptr), 0);
    EXPECT_EQ(V_I4(&stored.v), 77) << "the write was done";
    ASSERT_EQ(sim_fail_item_reads(L"Static.I4", 1, kOverflow), 0);
    ReadResult read = syncRead(group.items.get(), h);
    EXPECT_EQ(read.call, S_FALSE);
    EXPECT_EQ(read.item, kOverflow);
    EXPECT_EQ(V_I4(&read.value.v), 77) << "the read was done";
    EXPECT_EQ(syncRead(group.items.get(), h).item, S_OK) << "one injection, one answer";

    // The range is 0 to 100 with both ends as clamp targets: 150 is stored as 100 and -3 as 0,
    // both answered with the clamp code. Writing exactly 100 is within range and gives plain S_OK.
    // Each row leaves a value different from the row before, so a write that did nothing would be
    // noticed.
    const struct {
        double written;
        HRESULT answer;
        double stored;
    } clampCases[] = {{42.5, S_OK, 42.5}, {150.0, kClamp, 100.0}, {-3.0, kClamp, 0.0}, {100.0, S_OK, 100.0}};
    OPCHANDLE clamped = mustAdd(L"Sim.Clamped");
    for (const auto& c : clampCases) {
        SCOPED_TRACE(c.written);
        itemError = E_FAIL;
        syncWrite(group.items.get(), clamped, makeR8(c.written), &itemError);
        EXPECT_EQ(itemError, c.answer);
        ASSERT_EQ(sim_get_item(L"Sim.Clamped", &stored.v, nullptr, nullptr), 0);
        EXPECT_EQ(V_R8(&stored.v), c.stored);
    }
}

TEST_F(ServerWithGroup, RemovedAddressSpaceItemsFailLaterReads) {
    OPCHANDLE h = mustAdd(L"Static.I2");
    ASSERT_EQ(sim_remove_item(L"Static.I2"), 0);
    // The handle still belongs to the group, so the error is an unknown item ID and not an invalid
    // handle.
    EXPECT_EQ(syncRead(group.items.get(), h).item, OPC_E_UNKNOWNITEMID);
    OPCITEMRESULT r{};
    EXPECT_EQ(addItem(L"Static.I2", VT_EMPTY, &r), OPC_E_UNKNOWNITEMID);
}

TEST_F(ServerWithGroup, SyncIo2ReadsByMaxAgeAndWritesQualityAndTimestamp) {
    OPCHANDLE h = mustAdd(L"Static.R8");
    Ptr<IOPCSyncIO2> io;
    ASSERT_EQ(group.items.as(IID_IOPCSyncIO2, io), S_OK);
    OPCITEMVQT vqt{};
    VariantInit(&vqt.vDataValue);
    V_VT(&vqt.vDataValue) = VT_R8;
    V_R8(&vqt.vDataValue) = 8.75;
    vqt.bQualitySpecified = TRUE;
    vqt.wQuality = OPC_QUALITY_LOCAL_OVERRIDE;
    vqt.bTimeStampSpecified = TRUE;
    // A fixed time far from the present: if the server stamped the write itself, the comparison
    // after the read would fail.
    vqt.ftTimeStamp.dwHighDateTime = 0x01D00000;
    vqt.ftTimeStamp.dwLowDateTime = 42;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->WriteVQT(1, &h, &vqt, &errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    CoTaskMemFree(errors);
    // A maximum age of 0 accepts no cached value, so the read has to fetch what WriteVQT just
    // stored.
    DWORD maxAge = 0;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    ASSERT_EQ(io->ReadMaxAge(1, &h, &maxAge, &values, &qualities, &times, &errors), S_OK);
    EXPECT_EQ(textOf(values[0]), L"8.75");
    EXPECT_EQ(qualities[0], OPC_QUALITY_LOCAL_OVERRIDE);
    EXPECT_EQ(times[0].dwHighDateTime, 0x01D00000u);
    EXPECT_EQ(times[0].dwLowDateTime, 42u);
    // Unlike IOPCSyncIO::Read, which packs its answer into one array of states, ReadMaxAge
    // allocates values, qualities, times and errors separately, and each array needs its own free.
    VariantClear(&values[0]);
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);
}

TEST_F(ServerWithGroup, AsyncReadAndWriteCompleteOnTheServerThread) {
    // The server calls into this stack object from another thread, so the test ends the connection
    // with Unadvise before the sink goes out of scope.
    Sink sink;
    OPCHANDLE handles[2] = {mustAdd(L"Static.I4", VT_EMPTY, 5), mustAdd(L"Static.BSTR", VT_EMPTY, 6)};
    Ptr<IOPCAsyncIO2> async;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO2, async), S_OK);
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    // Without a connected callback there is nowhere to deliver the result, so the request is
    // refused at once and no error array is returned.
    EXPECT_EQ(async->Read(2, handles, 11, &cancelId, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(errors, nullptr);

    Ptr<IConnectionPoint> point;
    DWORD cookie = advise(group.items.get(), static_cast<IOPCDataCallback*>(&sink), point);
    ASSERT_EQ(async->Read(2, handles, 11, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // Other kinds of callback may arrive in between, so the predicate searches by kind and does
    // not count entries.
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) {
        for (const Callback& c : cs) {
            if (c.kind == Callback::ReadComplete) return true;
        }
        return false;
    }));
    for (const Callback& c : sink.callbacks()) {
        if (c.kind != Callback::ReadComplete) continue;
        EXPECT_EQ(c.transid, 11u);
        EXPECT_EQ(c.hGroup, 77u);
        ASSERT_EQ(c.handles.size(), 2u);
        // Callbacks carry the client handles 5 and 6 chosen in mustAdd, not the server handles
        // passed to Read.
        EXPECT_EQ(c.handles[0], 5u);
        EXPECT_EQ(textOf(c.values[0].v), L"-123456");
        EXPECT_EQ(c.handles[1], 6u);
        EXPECT_EQ(textOf(c.values[1].v), L"Hello");
        EXPECT_EQ(c.masterError, S_OK);
        EXPECT_EQ(c.masterQuality, S_OK);
        EXPECT_NE(c.threadId, GetCurrentThreadId());
    }

    VARIANT values[2] = {makeI4(31), makeText(L"World")};
    ASSERT_EQ(async->Write(2, handles, values, 12, &cancelId, &errors), S_OK);
    // Cleared as soon as Write returns, possibly before the write is carried out. The server must
    // therefore not depend on the caller's BSTR; "World" arriving in the store below confirms
    // this.
    VariantClear(&values[0]);
    VariantClear(&values[1]);
    CoTaskMemFree(errors);
    // The stored text may be checked only after this completion; before it, the item could still
    // hold "Hello".
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) {
        for (const Callback& c : cs) {
            if (c.kind == Callback::WriteComplete && c.transid == 12) return true;
        }
        return false;
    }));
    Value stored;
    ASSERT_EQ(sim_get_item(L"Static.BSTR", &stored.v, nullptr, nullptr), 0);
    EXPECT_EQ(textOf(stored.v), L"World");
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ServerWithGroup, CancelledAsyncReadGivesOnlyOnCancelComplete) {
    Sink sink;
    OPCHANDLE h = mustAdd(L"Static.I4");
    Ptr<IOPCAsyncIO2> async;
    ASSERT_EQ(group.items.as(IID_IOPCAsyncIO2, async), S_OK);
    Ptr<IConnectionPoint> point;
    DWORD cookie = advise(group.items.get(), static_cast<IOPCDataCallback*>(&sink), point);
    // The delay keeps the read pending long enough for Cancel2 to reach it; without it the read
    // might complete first.
    sim_set_async_delay(500);
    DWORD cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(async->Read(1, &h, 21, &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(async->Cancel2(cancelId), S_OK);
    EXPECT_EQ(async->Cancel2(cancelId + 100), E_FAIL);
    ASSERT_TRUE(sink.waitFor([](const std::vector<Callback>& cs) {
        for (const Callback& c : cs) {
            if (c.kind == Callback::CancelComplete) return true;
        }
        return false;
    }));
    // Removing the delay and forcing a cycle gives a read that wrongly survived the cancel a
    // chance to complete, so that its absence in the loop below means something.
    sim_set_async_delay(0);
    sim_force_cycle();
    for (const Callback& c : sink.callbacks()) {
        EXPECT_NE(c.kind, Callback::ReadComplete);
        if (c.kind == Callback::CancelComplete) {
            // The callback names the transaction ID given to Read, not the cancel ID the server
            // handed out.
            EXPECT_EQ(c.transid, 21u);
        }
    }
    // The cancel ID is spent once the transaction has ended, so a second attempt fails just as an
    // unknown ID does.
    EXPECT_EQ(async->Cancel2(cancelId), E_FAIL);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ServerWithGroup, ResetRestoresDefaultItemsThatLiveGroupsHoldAndDropsOthers) {
    OPCHANDLE h = mustAdd(L"Static.I4");
    ASSERT_EQ(sim_add_item(L"Custom.Flag", VT_BOOL, OPC_READABLE, L"", nullptr), 0);
    OPCHANDLE custom = mustAdd(L"Custom.Flag");
    HRESULT itemError = E_FAIL;
    ASSERT_EQ(syncWrite(group.items.get(), h, makeI4(5), &itemError), S_OK);
    // A failure without a limit would outlast any number of reads, so the S_OK after the reset
    // shows that sim_reset cleared it and that it did not merely run out.
    ASSERT_EQ(sim_fail_item_reads(L"Static.I4", -1, E_FAIL), 0);
    // The group and its handles stay alive across the reset. The handle to the default item works
    // again with its default value, while the one to Custom.Flag points at an item that no longer
    // exists.
    ASSERT_EQ(sim_reset(), 0);
    ReadResult r = syncRead(group.items.get(), h);
    EXPECT_EQ(r.item, S_OK) << "the injected failure is gone";
    EXPECT_EQ(textOf(r.value.v), L"-123456");
    EXPECT_EQ(syncRead(group.items.get(), custom).item, OPC_E_UNKNOWNITEMID);
}

TEST_F(ServerWithGroup, ItemListMethodsChangeOnlyTheNamedItems) {
    OPCHANDLE h[2] = {mustAdd(L"Static.I4"), mustAdd(L"Static.R8")};
    // One valid handle and one that was never issued, to show that RemoveItems handles each entry
    // on its own.
    OPCHANDLE bad[2] = {h[0], h[1] + 1000};
    HRESULT* errors = nullptr;
    // New client handles show up in reads.
    OPCHANDLE clients[2] = {41, 42};
    ASSERT_EQ(group.items->SetClientHandles(2, h, clients, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(syncRead(group.items.get(), h[1]).hClient, 42u);
    // A requested type applies to later reads; an impossible one is refused per item.
    VARTYPE types[2] = {VT_BSTR, VT_ARRAY | VT_R8};
    ASSERT_EQ(group.items->SetDatatypes(2, h, types, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADTYPE);
    CoTaskMemFree(errors);
    ReadResult asText = syncRead(group.items.get(), h[0]);
    ReadResult asNumber = syncRead(group.items.get(), h[1]);
    EXPECT_EQ(V_VT(&asText.value.v), VT_BSTR);
    EXPECT_EQ(V_VT(&asNumber.value.v), VT_R8) << "the refused type left the item as it was";
    // Unknown handles fail per item, the others are done.
    ASSERT_EQ(group.items->RemoveItems(2, bad, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(errors);
    EXPECT_EQ(syncRead(group.items.get(), h[0]).item, OPC_E_INVALIDHANDLE);
    EXPECT_EQ(syncRead(group.items.get(), h[1]).item, S_OK);
    // Validation checks without adding.
    OPCITEMDEF def{};
    def.szAccessPath = const_cast<LPWSTR>(L"");
    def.szItemID = const_cast<LPWSTR>(L"Static.UI2");
    OPCITEMRESULT* results = nullptr;
    ASSERT_EQ(group.items->ValidateItems(1, &def, FALSE, &results, &errors), S_OK);
    EXPECT_EQ(results[0].vtCanonicalDataType, VT_UI2);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    Ptr<IUnknown> enumerator;
    ASSERT_EQ(group.items->CreateEnumerator(IID_IEnumOPCItemAttributes, enumerator.put()), S_OK);
    Ptr<IEnumOPCItemAttributes> attributes;
    ASSERT_EQ(enumerator.as(IID_IEnumOPCItemAttributes, attributes), S_OK);
    OPCITEMATTRIBUTES* list = nullptr;
    ULONG fetched = 0;
    // Asking for five when fewer remain gives S_FALSE with the actual count. That count of 1 also
    // proves that ValidateItems did not add Static.UI2 and that RemoveItems took out only
    // Static.I4.
    EXPECT_EQ(attributes->Next(5, &list, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u) << "only Static.R8 is left";
    EXPECT_EQ(std::wstring(list[0].szItemID), L"Static.R8");
    EXPECT_EQ(list[0].hClient, 42u);
    EXPECT_EQ(list[0].dwEUType, OPC_ANALOG);
    EXPECT_EQ(textOf(list[0].vEUInfo), L"{0,100}");
    // The strings and the VARIANT inside each entry are separate allocations and must be released
    // before the list that holds their pointers.
    CoTaskMemFree(list[0].szAccessPath);
    CoTaskMemFree(list[0].szItemID);
    VariantClear(&list[0].vEUInfo);
    CoTaskMemFree(list);
}

TEST_F(ServerWithGroup, ItemDeadbandsAreKeptPerAnalogItem) {
    OPCHANDLE h[2] = {mustAdd(L"Static.R8"), mustAdd(L"Static.I4")};
    Ptr<IOPCItemDeadbandMgt> deadbands;
    ASSERT_EQ(group.items.as(IID_IOPCItemDeadbandMgt, deadbands), S_OK);
    FLOAT* values = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(deadbands->GetItemDeadband(2, h, &values, &errors), S_FALSE);
    // The two errors differ in meaning: Static.R8 could have a deadband but has none yet, while
    // Static.I4 cannot have one at all.
    EXPECT_EQ(errors[0], OPC_E_DEADBANDNOTSET);
    EXPECT_EQ(errors[1], OPC_E_DEADBANDNOTSUPPORTED);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    FLOAT set[2] = {2.5f, 2.5f};
    ASSERT_EQ(deadbands->SetItemDeadband(2, h, set, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_DEADBANDNOTSUPPORTED);
    CoTaskMemFree(errors);
    // With a count of 1 only the first handle, Static.R8, is used.
    ASSERT_EQ(deadbands->GetItemDeadband(1, h, &values, &errors), S_OK);
    EXPECT_EQ(values[0], 2.5f);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    // A deadband is a percentage of the item's range, so 101 lies just above the limit of 100.
    FLOAT outOfRange = 101.0f;
    ASSERT_EQ(deadbands->SetItemDeadband(1, h, &outOfRange, &errors), S_FALSE);
    EXPECT_EQ(errors[0], E_INVALIDARG);
    CoTaskMemFree(errors);
    // S_OK here also shows that the refused 101 left the earlier deadband in place; clearing again
    // then finds none.
    ASSERT_EQ(deadbands->ClearItemDeadband(1, h, &errors), S_OK);
    CoTaskMemFree(errors);
    ASSERT_EQ(deadbands->ClearItemDeadband(1, h, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_DEADBANDNOTSET);
    CoTaskMemFree(errors);
}

TEST_F(ServerWithGroup, CloneGroupCopiesItemsWithNewHandlesAndStartsInactive) {
    OPCHANDLE original = mustAdd(L"Static.I4");
    Ptr<IOPCGroupStateMgt> state;
    ASSERT_EQ(group.items.as(IID_IOPCGroupStateMgt, state), S_OK);
    Ptr<IOPCItemMgt> clone;
    // The source group already has this name on the server, so the clone must be refused.
    EXPECT_EQ(state->CloneGroup(L"IO", IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(clone.put())),
              OPC_E_DUPLICATENAME);
    ASSERT_EQ(state->CloneGroup(L"Copy", IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(clone.put())), S_OK);
    Ptr<IOPCGroupStateMgt> cloneState;
    ASSERT_EQ(clone.as(IID_IOPCGroupStateMgt, cloneState), S_OK);
    DWORD rate = 0, lcid = 0;
    // Starts as TRUE so that the later EXPECT_FALSE passes only if GetState really wrote the flag.
    BOOL active = TRUE;
    LPWSTR name = nullptr;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client = 0, handle = 0;
    ASSERT_EQ(cloneState->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &client, &handle), S_OK);
    EXPECT_EQ(std::wstring(name), L"Copy");
    EXPECT_FALSE(active);
    EXPECT_EQ(rate, 50u);
    EXPECT_NE(handle, group.hServerGroup);
    CoTaskMemFree(name);
    Ptr<IUnknown> e;
    ASSERT_EQ(clone->CreateEnumerator(IID_IEnumOPCItemAttributes, e.put()), S_OK);
    Ptr<IEnumOPCItemAttributes> attributes;
    ASSERT_EQ(e.as(IID_IEnumOPCItemAttributes, attributes), S_OK);
    OPCITEMATTRIBUTES* list = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(attributes->Next(1, &list, &fetched), S_OK);
    EXPECT_EQ(std::wstring(list[0].szItemID), L"Static.I4");
    EXPECT_NE(list[0].hServer, original);
    CoTaskMemFree(list[0].szAccessPath);
    CoTaskMemFree(list[0].szItemID);
    CoTaskMemFree(list);
    // Every interface that belongs to the clone has to be released before RemoveGroup without
    // force can answer S_OK. The clone is removed here because the fixture removes only its own
    // group.
    attributes.reset();
    e.reset();
    cloneState.reset();
    clone.reset();
    EXPECT_EQ(server->RemoveGroup(handle, FALSE), S_OK);
}

TEST_F(ServerWithGroup, ItemIoReadsAndWritesByItemId) {
    Ptr<IOPCItemIO> io;
    ASSERT_EQ(server.as(IID_IOPCItemIO, io), S_OK);
    LPCWSTR ids[3] = {L"Static.I2", L"Sim.WriteOnly", L"Nope"};
    // The ages are maximum ages for each item: 0 demands a fresh value and 0xFFFFFFFF accepts a
    // cached one of practically any age. The last has no effect on the result, as that ID does not
    // exist.
    DWORD ages[3] = {0, 0, 0xFFFFFFFF};
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* times = nullptr;
    HRESULT* errors = nullptr;
    ASSERT_EQ(io->Read(3, ids, ages, &values, &qualities, &times, &errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(textOf(values[0]), L"-1234");
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(errors[2], OPC_E_UNKNOWNITEMID);
    // Entries of failed items are cleared too; this works because VariantClear accepts an empty
    // VARIANT.
    for (int i = 0; i < 3; ++i) VariantClear(&values[i]);
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(times);
    CoTaskMemFree(errors);
    OPCITEMVQT vqt[3] = {};
    // An empty VARIANT means that no value is written, so the second entry can change the quality
    // alone.
    for (OPCITEMVQT& v : vqt) VariantInit(&v.vDataValue);
    V_VT(&vqt[0].vDataValue) = VT_I4;
    V_I4(&vqt[0].vDataValue) = 99;
    vqt[1].bQualitySpecified = TRUE;  // quality only
    vqt[1].wQuality = OPC_QUALITY_UNCERTAIN;
    // The count of 2 leaves out the unknown third ID, so the call can answer plain S_OK. The first
    // value is a VT_I4 and is coerced to the item's own type.
    ASSERT_EQ(io->WriteVQT(2, ids, vqt, &errors), S_OK);
    CoTaskMemFree(errors);
    Value stored;
    WORD quality = 0;
    ASSERT_EQ(sim_get_item(L"Static.I2", &stored.v, &quality, nullptr), 0);
    EXPECT_EQ(textOf(stored.v), L"99");
    // Outputs that are not wanted may be null; only the quality matters here.
    ASSERT_EQ(sim_get_item(L"Sim.WriteOnly", nullptr, &quality, nullptr), 0);
    EXPECT_EQ(quality, OPC_QUALITY_UNCERTAIN);
}
