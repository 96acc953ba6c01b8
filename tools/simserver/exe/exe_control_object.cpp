/*
 * Turns each ISimControl call into a run of a control function inside this process. The methods
 * generated from the control list and Stop go through serve(), which refuses null output pointers
 * and turns exceptions into E_FAIL. Each object reports its making and its end to the lifetime
 * code, which counts it among what keeps the process running.
 */
#include "tools/simserver/exe/exe_control_object.h"

#include "sim_control.h"
#include "tools/simserver/exe/control_serve.h"
#include "tools/simserver/exe/exe_lifetime.h"
#include "tools/simserver/sim_control_shapes.h"
#include "tools/simserver/simserver_control.h"

#include <atomic>
#include <new>

namespace simexe {
namespace {

// Every control of the list, one ISimControl method each, served through
// the holders of its shapes (control_serve.h); the server process's own
// methods are written out below.
class ControlObject : public ISimControl {
public:
    ControlObject() { controlObjectMade(); }
    virtual ~ControlObject() { controlObjectGone(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ISimControl)) return E_NOINTERFACE;
        *ppv = static_cast<ISimControl*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

// The commas come from the expansions: each SIM_WIRE piece ends with one, each SIM_SERVE piece
// starts with one.
#define SIM_CONTROL(name, member, Method, R, ...)                                  \
    HRESULT STDMETHODCALLTYPE Method(SIM_EACH(SIM_WIRE, __VA_ARGS__) R* result) override { \
        return serve(result, ::sim_##name SIM_EACH(SIM_SERVE, __VA_ARGS__));       \
    }
#include "tools/simserver/sim_control_list.h"

    HRESULT STDMETHODCALLTYPE ProcessId(DWORD* result) override {
        if (result == nullptr) return E_POINTER;
        *result = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop(BOOL has_reason, LPCWSTR reason, int* result) override {
        return serve(
            result,
            [](const wchar_t* why) {
                // If this throws, requestStop() is not reached and the caller gets E_FAIL with the
                // result -1.
                const int servers = sim_shutdown(why);
                requestStop();
                return servers;
            },
            ServeOrNull<LPCWSTR>(has_reason, reason));
    }

private:
    std::atomic<long> refs_{0};
};

}  // namespace

HRESULT createControlObject(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) ControlObject();
    if (object == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, so this reference holds the object during the query. On success it
    // goes 1, 2, then back to 1 for the caller; on a refused riid it goes from 1 to 0 and Release
    // deletes the object.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace simexe
