#include "tools/simserver/sim_class_factory.h"

#include "tools/simserver/sim_call_hold.h"

#include <new>

namespace sim {

HRESULT createServerObject(ServerClass cls, IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    holdIfArmed("IClassFactory::CreateInstance");
    // Any injected answer, S_OK included, is given without an object: a
    // factory that reports success and hands out nothing.
    HRESULT injected = S_OK;
    if (takeInjectedCall("IClassFactory::CreateInstance", &injected)) return injected;
    SimServer* server = new (std::nothrow) SimServer(cls);
    if (server == nullptr) return E_OUTOFMEMORY;
    server->hold();
    HRESULT hr = server->QueryInterface(riid, ppv);
    server->unhold();
    return hr;
}

}  // namespace sim
