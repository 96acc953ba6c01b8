/* Compiled as C against the widl headers alone. The interface IDs are made
 * static here so that they can never be the same symbols as the C++
 * constants of opc/opc_com.h that they are compared with. */
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <comcat.h>

#undef DEFINE_GUID
/* The declarations of the three OPC headers become constant tables that C++ code can read without
   including those headers. The redefinition has to stand after the Windows headers, which bring
   their own DEFINE_GUID, and before the OPC headers, which expand this one. */
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

#include "opc_common.h"
#include "opc_da.h"
#include "opc_security.h"

#include "tests/opcproxy/idl_facts.h"

/* In C an interface's Vtbl is a structure of function pointers, so its size divided by one pointer
   is the slot count: IOPCShutdown has one method besides IUnknown's three, which gives 4. */
#define INTERFACE_FACT(itf) {#itf, IID_##itf, sizeof(itf##Vtbl) / sizeof(void*)}

const struct IdlInterfaceFact idlInterfaceFacts[] = {
    INTERFACE_FACT(IOPCServer),
    INTERFACE_FACT(IOPCServerPublicGroups),
    INTERFACE_FACT(IOPCBrowseServerAddressSpace),
    INTERFACE_FACT(IOPCGroupStateMgt),
    INTERFACE_FACT(IOPCGroupStateMgt2),
    INTERFACE_FACT(IOPCPublicGroupStateMgt),
    INTERFACE_FACT(IOPCSyncIO),
    INTERFACE_FACT(IOPCSyncIO2),
    INTERFACE_FACT(IOPCAsyncIO),
    INTERFACE_FACT(IOPCAsyncIO2),
    INTERFACE_FACT(IOPCAsyncIO3),
    INTERFACE_FACT(IOPCItemMgt),
    INTERFACE_FACT(IOPCItemDeadbandMgt),
    INTERFACE_FACT(IOPCItemSamplingMgt),
    INTERFACE_FACT(IOPCDataCallback),
    INTERFACE_FACT(IOPCItemProperties),
    INTERFACE_FACT(IOPCBrowse),
    INTERFACE_FACT(IOPCItemIO),
    INTERFACE_FACT(IEnumOPCItemAttributes),
    INTERFACE_FACT(IOPCCommon),
    INTERFACE_FACT(IOPCShutdown),
    INTERFACE_FACT(IOPCServerList),
    INTERFACE_FACT(IOPCServerList2),
    INTERFACE_FACT(IOPCEnumGUID),
    INTERFACE_FACT(IOPCSecurityNT),
    INTERFACE_FACT(IOPCSecurityPrivate),
};
/* Counted here because the header declares the array without a bound, so sizeof cannot be applied
   there. */
const unsigned idlInterfaceFactCount = sizeof idlInterfaceFacts / sizeof idlInterfaceFacts[0];

#define STRUCT_FACT(type) {#type, sizeof(type), _Alignof(type)}

/* Keep this order in step with the expected table of the consistency test, which compares row by
   row. */
const struct IdlStructFact idlStructFacts[] = {
    STRUCT_FACT(OPCITEMDEF),
    STRUCT_FACT(OPCITEMRESULT),
    STRUCT_FACT(OPCITEMSTATE),
    STRUCT_FACT(OPCITEMVQT),
    STRUCT_FACT(OPCSERVERSTATUS),
    STRUCT_FACT(OPCITEMPROPERTY),
    STRUCT_FACT(OPCITEMPROPERTIES),
    STRUCT_FACT(OPCBROWSEELEMENT),
    STRUCT_FACT(OPCITEMATTRIBUTES),
};
const unsigned idlStructFactCount = sizeof idlStructFacts / sizeof idlStructFacts[0];
