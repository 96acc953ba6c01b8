// The interfaces of opc/opc_com.h with their IDs and vtable slot counts,
// for the tests of the proxy that serves them.
#pragma once

#include "opc/opc_com.h"

#include <cstring>
#include <string>
#include <vector>

#if !defined(__GNUC__) || defined(_MSC_VER)
#error "slotCount reads GCC's pointer-to-member layout"
#endif

namespace opcproxytest {

// A method added after the interface's own sits in the slot right after its
// last one, so its slot number is the interface's slot count.
template <class Itf>
struct SlotProbe : Itf {
    virtual void probe() = 0;
};

// GCC's pointer to a virtual member: 1 + the byte offset of its vtable slot.
template <class Itf>
unsigned slotCount() {
    auto method = &SlotProbe<Itf>::probe;
    static_assert(sizeof method == 2 * sizeof(void*), "Itanium member pointer");
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &method, sizeof raw);
    return static_cast<unsigned>((raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct ComInterface {
    std::string name;
    IID iid;
    unsigned slots;
};

#define OPCPROXYTEST_INTERFACE(itf) ComInterface{#itf, IID_##itf, slotCount<itf>()}

inline std::vector<ComInterface> opcComInterfaces() {
    return {
        OPCPROXYTEST_INTERFACE(IOPCServer),
        OPCPROXYTEST_INTERFACE(IOPCServerPublicGroups),
        OPCPROXYTEST_INTERFACE(IOPCBrowseServerAddressSpace),
        OPCPROXYTEST_INTERFACE(IOPCGroupStateMgt),
        OPCPROXYTEST_INTERFACE(IOPCGroupStateMgt2),
        OPCPROXYTEST_INTERFACE(IOPCPublicGroupStateMgt),
        OPCPROXYTEST_INTERFACE(IOPCSyncIO),
        OPCPROXYTEST_INTERFACE(IOPCSyncIO2),
        OPCPROXYTEST_INTERFACE(IOPCAsyncIO),
        OPCPROXYTEST_INTERFACE(IOPCAsyncIO2),
        OPCPROXYTEST_INTERFACE(IOPCAsyncIO3),
        OPCPROXYTEST_INTERFACE(IOPCItemMgt),
        OPCPROXYTEST_INTERFACE(IOPCItemDeadbandMgt),
        OPCPROXYTEST_INTERFACE(IOPCItemSamplingMgt),
        OPCPROXYTEST_INTERFACE(IOPCDataCallback),
        OPCPROXYTEST_INTERFACE(IOPCItemProperties),
        OPCPROXYTEST_INTERFACE(IOPCBrowse),
        OPCPROXYTEST_INTERFACE(IOPCItemIO),
        OPCPROXYTEST_INTERFACE(IEnumOPCItemAttributes),
        OPCPROXYTEST_INTERFACE(IOPCCommon),
        OPCPROXYTEST_INTERFACE(IOPCShutdown),
        OPCPROXYTEST_INTERFACE(IOPCServerList),
        OPCPROXYTEST_INTERFACE(IOPCServerList2),
        OPCPROXYTEST_INTERFACE(IOPCEnumGUID),
        OPCPROXYTEST_INTERFACE(IOPCSecurityNT),
        OPCPROXYTEST_INTERFACE(IOPCSecurityPrivate),
    };
}

#undef OPCPROXYTEST_INTERFACE

inline std::string guidText(const GUID& guid) {
    wchar_t wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    return std::string(wide, wide + lstrlenW(wide));
}

}  // namespace opcproxytest
