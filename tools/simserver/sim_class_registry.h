// The registry keys of the server classes: ProgID with its OPC and CLSID
// subkeys, the class key with its server path and the DA categories. Shared
// by the DLL (InprocServer32) and the local server (LocalServer32).
#pragma once

#include "tools/simserver/sim_server.h"

#include <string>

namespace sim {

struct ClassInfo {
    CLSID clsid;
    ServerClass serverClass;
    const wchar_t* progId;
    const wchar_t* description;
};

std::wstring guidText(const GUID& guid);

// Writes the class's keys; serverKey is "InprocServer32" (then with
// ThreadingModel Both) or "LocalServer32", serverPath its value. False when
// the registry refused a key.
bool registerClass(const ClassInfo& c, const wchar_t* serverKey, const std::wstring& serverPath);

// Removes the ProgID and CLSID keys (the shared Component Categories stay).
void unregisterClass(const ClassInfo& c);

}  // namespace sim
