// simserver.exe /RegServer and /UnregServer: the OPC class (ProgID with its
// OPC and CLSID subkeys, LocalServer32, the DA categories) and the class of
// the control object.
#pragma once

#include "tools/simserver/sim_class_registry.h"

namespace simexe {

extern const sim::ClassInfo kServerClass;
extern const CLSID kControlClass;

// HRESULTs: S_OK, or SELFREG_E_CLASS when the registry refused a key.
HRESULT registerServer();
HRESULT unregisterServer();

}  // namespace simexe
