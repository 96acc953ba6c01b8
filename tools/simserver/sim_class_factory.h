// Server objects made for clients: the work of IClassFactory::CreateInstance,
// shared by the DLL's class objects and the local server's.
#pragma once

#include "tools/simserver/sim_server.h"

namespace sim {

// A new server object of the class, queried for riid; held and injected
// answers of "IClassFactory::CreateInstance" apply.
HRESULT createServerObject(ServerClass cls, IUnknown* outer, REFIID riid, void** ppv);

}  // namespace sim
