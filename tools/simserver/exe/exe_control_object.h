// The test-control object of simserver.exe: ISimControl over the control
// functions of simserver_control.h, for test processes across the process
// boundary.
#pragma once

#include <unknwn.h>

namespace simexe {

// A new control object queried for riid.
HRESULT createControlObject(REFIID riid, void** ppv);

}  // namespace simexe
