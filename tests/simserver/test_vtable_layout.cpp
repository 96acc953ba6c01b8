// The vtable slot of every method declared in opc/opc_com.h, against
// the slot numbers of the interface definitions (slot 3 = first method
// after IUnknown). Client and server share the header, so a method out of
// place would pass every COM test and still fail against other servers.
#include "opc/opc_com.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && !defined(_MSC_VER)

namespace {

// GCC's pointer to a virtual member: 1 + the byte offset of its vtable slot.
template <typename Method>
long slotOf(Method method) {
    // In the Itanium C++ ABI a pointer to member function is two words: the function word and the
    // adjustment of this. Other ABIs may use another size, and the decoding below would then mean
    // nothing, so the build stops here instead.
    static_assert(sizeof(Method) == 2 * sizeof(void*), "Itanium member pointer");
    // Signed and one pointer wide, so it takes exactly the first word of the pair.
    std::ptrdiff_t raw = 0;
    // No cast turns a member pointer into an integer, so its bytes are copied. The size is that of
    // raw, which leaves the adjustment in the second word behind.
    std::memcpy(&raw, &method, sizeof raw);
    // With 8-byte pointers, slot 3 lies at byte offset 24 and is stored as 25, giving (25 - 1) / 8
    // = 3; with 4-byte pointers 13 gives the same 3. For a method that is not virtual the word
    // holds the function's address, so the result won't match a small slot number. The cast of
    // sizeof keeps the division signed.
    return static_cast<long>((raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// One row of the table, filled in this order by SLOT, so the fields can't be reordered alone.
struct Slot {
    const char* method;
    long actual;
    long expected;
};

// The method is named once and used both as text for the failure message and as the member whose
// address is taken, so label and check can't drift apart. An overloaded name would not compile,
// since slotOf could not deduce which one is meant.
#define SLOT(itf, method, n) Slot{#itf "::" #method, slotOf(&itf::method), n}

}  // namespace

TEST(OpcComLayout, EveryMethodSitsInItsVtableSlot) {
    // Numbers count from the root of the inheritance chain. An interface that extends another goes
    // on where its base ends: IOPCAsyncIO2 ends at 8, so IOPCAsyncIO3 starts at 9. IOPCServerList2
    // starts again at 3 because it repeats the methods rather than extending IOPCServerList. The
    // table is kept by hand: a method added to the header is checked once it has a row here.
    const Slot slots[] = {
        SLOT(IOPCServer, AddRef, 1), SLOT(IOPCServer, Release, 2),
        SLOT(IOPCServer, AddGroup, 3), SLOT(IOPCServer, GetErrorString, 4), SLOT(IOPCServer, GetGroupByName, 5),
        SLOT(IOPCServer, GetStatus, 6), SLOT(IOPCServer, RemoveGroup, 7), SLOT(IOPCServer, CreateGroupEnumerator, 8),

        SLOT(IOPCCommon, SetLocaleID, 3), SLOT(IOPCCommon, GetLocaleID, 4), SLOT(IOPCCommon, QueryAvailableLocaleIDs, 5),
        SLOT(IOPCCommon, GetErrorString, 6), SLOT(IOPCCommon, SetClientName, 7),

        SLOT(IOPCServerPublicGroups, GetPublicGroupByName, 3), SLOT(IOPCServerPublicGroups, RemovePublicGroup, 4),

        SLOT(IOPCBrowseServerAddressSpace, QueryOrganization, 3),
        SLOT(IOPCBrowseServerAddressSpace, ChangeBrowsePosition, 4),
        SLOT(IOPCBrowseServerAddressSpace, BrowseOPCItemIDs, 5), SLOT(IOPCBrowseServerAddressSpace, GetItemID, 6),
        SLOT(IOPCBrowseServerAddressSpace, BrowseAccessPaths, 7),

        SLOT(IOPCItemProperties, QueryAvailableProperties, 3), SLOT(IOPCItemProperties, GetItemProperties, 4),
        SLOT(IOPCItemProperties, LookupItemIDs, 5),

        SLOT(IOPCBrowse, GetProperties, 3), SLOT(IOPCBrowse, Browse, 4),

        SLOT(IOPCItemIO, Read, 3), SLOT(IOPCItemIO, WriteVQT, 4),

        SLOT(IOPCGroupStateMgt, GetState, 3), SLOT(IOPCGroupStateMgt, SetState, 4), SLOT(IOPCGroupStateMgt, SetName, 5),
        SLOT(IOPCGroupStateMgt, CloneGroup, 6),
        SLOT(IOPCGroupStateMgt2, SetKeepAlive, 7), SLOT(IOPCGroupStateMgt2, GetKeepAlive, 8),

        SLOT(IOPCPublicGroupStateMgt, GetState, 3), SLOT(IOPCPublicGroupStateMgt, MoveToPublic, 4),

        SLOT(IOPCItemMgt, AddItems, 3), SLOT(IOPCItemMgt, ValidateItems, 4), SLOT(IOPCItemMgt, RemoveItems, 5),
        SLOT(IOPCItemMgt, SetActiveState, 6), SLOT(IOPCItemMgt, SetClientHandles, 7),
        SLOT(IOPCItemMgt, SetDatatypes, 8), SLOT(IOPCItemMgt, CreateEnumerator, 9),

        SLOT(IEnumOPCItemAttributes, Next, 3), SLOT(IEnumOPCItemAttributes, Skip, 4),
        SLOT(IEnumOPCItemAttributes, Reset, 5), SLOT(IEnumOPCItemAttributes, Clone, 6),

        SLOT(IOPCSyncIO, Read, 3), SLOT(IOPCSyncIO, Write, 4),
        SLOT(IOPCSyncIO2, ReadMaxAge, 5), SLOT(IOPCSyncIO2, WriteVQT, 6),

        SLOT(IOPCAsyncIO, Read, 3), SLOT(IOPCAsyncIO, Write, 4), SLOT(IOPCAsyncIO, Refresh, 5),
        SLOT(IOPCAsyncIO, Cancel, 6),

        SLOT(IOPCAsyncIO2, Read, 3), SLOT(IOPCAsyncIO2, Write, 4), SLOT(IOPCAsyncIO2, Refresh2, 5),
        SLOT(IOPCAsyncIO2, Cancel2, 6), SLOT(IOPCAsyncIO2, SetEnable, 7), SLOT(IOPCAsyncIO2, GetEnable, 8),
        SLOT(IOPCAsyncIO3, ReadMaxAge, 9), SLOT(IOPCAsyncIO3, WriteVQT, 10), SLOT(IOPCAsyncIO3, RefreshMaxAge, 11),

        SLOT(IOPCItemDeadbandMgt, SetItemDeadband, 3), SLOT(IOPCItemDeadbandMgt, GetItemDeadband, 4),
        SLOT(IOPCItemDeadbandMgt, ClearItemDeadband, 5),

        SLOT(IOPCItemSamplingMgt, SetItemSamplingRate, 3), SLOT(IOPCItemSamplingMgt, GetItemSamplingRate, 4),
        SLOT(IOPCItemSamplingMgt, ClearItemSamplingRate, 5), SLOT(IOPCItemSamplingMgt, SetItemBufferEnable, 6),
        SLOT(IOPCItemSamplingMgt, GetItemBufferEnable, 7),

        SLOT(IOPCDataCallback, OnDataChange, 3), SLOT(IOPCDataCallback, OnReadComplete, 4),
        SLOT(IOPCDataCallback, OnWriteComplete, 5), SLOT(IOPCDataCallback, OnCancelComplete, 6),

        SLOT(IOPCShutdown, ShutdownRequest, 3),

        SLOT(IOPCServerList, EnumClassesOfCategories, 3), SLOT(IOPCServerList, GetClassDetails, 4),
        SLOT(IOPCServerList, CLSIDFromProgID, 5),
        SLOT(IOPCServerList2, EnumClassesOfCategories, 3), SLOT(IOPCServerList2, GetClassDetails, 4),
        SLOT(IOPCServerList2, CLSIDFromProgID, 5),
        SLOT(IOPCEnumGUID, Next, 3), SLOT(IOPCEnumGUID, Skip, 4), SLOT(IOPCEnumGUID, Reset, 5),
        SLOT(IOPCEnumGUID, Clone, 6),

        SLOT(IOPCSecurityNT, IsAvailableNT, 3), SLOT(IOPCSecurityNT, QueryMinImpersonationLevel, 4),
        SLOT(IOPCSecurityNT, ChangeUser, 5),
        SLOT(IOPCSecurityPrivate, IsAvailablePriv, 3), SLOT(IOPCSecurityPrivate, Logon, 4),
        SLOT(IOPCSecurityPrivate, Logoff, 5),
    };
    // EXPECT rather than ASSERT, so one run lists every displaced method. A run of neighbours all
    // off by one points to a method inserted or dropped before the first of them.
    for (const Slot& s : slots) EXPECT_EQ(s.actual, s.expected) << s.method;
}

#endif

// This needs no knowledge of vtables, so it stands outside the compiler guard above.
TEST(OpcComLayout, InterfaceIdsAreTheRegistryForms) {
    struct Case {
        // IID, CATID and CLSID are all names for GUID, which lets one pointer type serve the three
        // kinds of id in the table.
        const IID* iid;
        // Must have braces and upper-case hex digits, the form StringFromGUID2 writes, because the
        // comparison is case-sensitive.
        const wchar_t* text;
    };
    const Case cases[] = {
        {&IID_IOPCServer, L"{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"},
        {&IID_IOPCItemMgt, L"{39C13A54-011E-11D0-9675-0020AFD8ADB3}"},
        {&IID_IOPCGroupStateMgt2, L"{8E368666-D72E-4F78-87ED-647611C61C9F}"},
        {&IID_IOPCSyncIO2, L"{730F5F0F-55B1-4C81-9E18-FF8A0904E1FA}"},
        {&IID_IOPCAsyncIO3, L"{0967B97B-36EF-423E-B6F8-6BFF1E40D39D}"},
        {&IID_IOPCDataCallback, L"{39C13A70-011E-11D0-9675-0020AFD8ADB3}"},
        {&IID_IOPCBrowse, L"{39227004-A18F-4B57-8B0A-5235670F4468}"},
        {&IID_IOPCCommon, L"{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}"},
        {&IID_IOPCShutdown, L"{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}"},
        {&IID_IOPCSecurityPrivate, L"{7AA83A02-6C77-11D3-84F9-00008630A38B}"},
        {&CATID_OPCDAServer20, L"{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"},
        {&CATID_OPCDAServer30, L"{CC603642-66D7-48F1-B69A-B625E73652D7}"},
        {&CLSID_OpcServerList, L"{13486D51-4821-11D2-A494-3CB306C10000}"},
    };
    for (const Case& c : cases) {
        // The text form takes 38 characters plus the terminator, so 64 leaves room to spare.
        wchar_t text[64];
        // StringFromGUID2 returns 0 when the buffer is too small. ASSERT ends the test then,
        // before the uninitialised text is read.
        ASSERT_GT(StringFromGUID2(*c.iid, text, 64), 0);
        EXPECT_STREQ(text, c.text);
    }
#ifdef __MINGW32__
    // __uuidof reads the id attached to the interface type, whereas the table checks named
    // constants. Code that asks for an interface by type depends on the two agreeing.
    EXPECT_TRUE(IsEqualIID(__uuidof(IOPCItemIO), IID_IOPCItemIO));
#endif
}
