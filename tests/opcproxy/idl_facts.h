/* What the IDL declares, as widl's headers give it: each interface's IID and
 * vtable slot count, and the size and alignment of each structure. Collected
 * by idl_facts.c, which sees only the widl headers. */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

struct IdlInterfaceFact {
    const char* name;
    GUID iid;
    unsigned slots; /* IUnknown's three included */
};

struct IdlStructFact {
    const char* name;
    unsigned size;
    unsigned align;
};

extern const struct IdlInterfaceFact idlInterfaceFacts[];
extern const unsigned idlInterfaceFactCount;
extern const struct IdlStructFact idlStructFacts[];
extern const unsigned idlStructFactCount;

#ifdef __cplusplus
}
#endif
