// simserver.exe /RegServer and /UnregServer: the OPC class (ProgID with its
// OPC and CLSID subkeys, LocalServer32, the DA categories) and the class of
// the control object.
#pragma once

#include "tools/simserver/sim_class_registry.h"

namespace simexe {

// The OPC classes, DA 3.0, 2.0, 1.0.
extern const sim::ClassInfo kServerClasses[3];
extern const CLSID kControlClass;

// HRESULTs: S_OK, or SELFREG_E_CLASS when the registry refused a key.
HRESULT registerServer();
HRESULT unregisterServer();

}  // namespace simexe
