// Enumerators handed out by the simulation server: IEnumString (names,
// item IDs), IEnumUnknown (groups) and IEnumOPCItemAttributes (items of a
// group). Each holds the object it came from, so its calls can be refused
// once that server is shut down.
#pragma once

#include "opc/opc_com.h"
#include "tools/simserver/sim_com.h"

#include <string>
#include <vector>

namespace sim {

class SimServer;

// Creates an IEnumString over a copy of `strings`; *out is AddRef'ed.
HRESULT makeStringEnum(SimServer* owner, const std::vector<std::wstring>& strings, IEnumString** out);

// Creates an IEnumUnknown over `objects` (each held by the enumerator).
HRESULT makeUnknownEnum(SimServer* owner, const std::vector<IUnknown*>& objects, IEnumUnknown** out);

// One item of a group as IEnumOPCItemAttributes gives it.
struct ItemAttributes {
    std::wstring accessPath;
    std::wstring itemId;
    BOOL active = TRUE;
    OPCHANDLE hClient = 0;
    OPCHANDLE hServer = 0;
    DWORD rights = 0;
    VARTYPE requestedVt = VT_EMPTY;
    VARTYPE canonicalVt = VT_EMPTY;
    bool analog = false;
    double euLow = 0.0;
    double euHigh = 0.0;
};

HRESULT makeItemAttributesEnum(SimServer* owner, const std::vector<ItemAttributes>& items,
                               IEnumOPCItemAttributes** out);

}  // namespace sim
