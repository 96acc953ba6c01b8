// The DLL's COM entry points: class factory, self-registration and unload.
#include "opc/opc_com.h"
#include "tools/simserver/sim_class_factory.h"
#include "tools/simserver/sim_class_registry.h"
#include "tools/simserver/sim_server.h"
#include "tools/simserver/sim_unload_wait.h"
#include "tools/simserver/simserver_control.h"

#include <string>

namespace sim {
namespace {

// DllMain sets this at process attach, before modulePath can read it. With a null module
// GetModuleFileNameW would return the path of the host program, and that path would end up in the
// registration.
HMODULE g_module = nullptr;
// Number of LockServer(TRUE) calls not yet balanced by LockServer(FALSE). DllCanUnloadNow reads it
// without sim::lock(), so it is atomic.
std::atomic<long> g_locks{0};

// The class object lookup, registration and unregistration all walk this table, so a new row takes
// part in all three. The empty wide literal in front of each ProgID macro joins with it to give a
// wide string.
const ClassInfo kClasses[] = {
    {SIMSERVER_CLSID_DA30, ServerClass::DA30, L"" SIMSERVER_PROGID_DA30, L"Tagwire Simulation Server DA 3.0"},
    {SIMSERVER_CLSID_DA20, ServerClass::DA20, L"" SIMSERVER_PROGID_DA20, L"Tagwire Simulation Server DA 2.0"},
    {SIMSERVER_CLSID_DA10, ServerClass::DA10, L"" SIMSERVER_PROGID_DA10, L"Tagwire Simulation Server DA 1.0"},
};

class ClassFactory : public ComObject, public IClassFactory {
public:
    explicit ClassFactory(ServerClass cls) : class_(cls) {}
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        // The outer unknown is passed on unchecked, so createServerObject decides how aggregation
        // is answered.
        return createServerObject(class_, pUnkOuter, riid, ppvObject);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }

private:
    ServerClass class_;
};

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}


std::wstring modulePath() {
    wchar_t buffer[MAX_PATH * 2] = {};
    // On failure the length is 0 and the result is an empty string, which DllRegisterServer tests
    // before it writes any class.
    DWORD n = GetModuleFileNameW(g_module, buffer, MAX_PATH * 2);
    return std::wstring(buffer, n);
}

}  // namespace

}  // namespace sim

using namespace sim;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // DllMain acts on process attach and detach alone, so thread notifications would be wasted
        // calls.
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        // The process is ending; the server thread may have been ended inside the lock.
        SimLock::processExiting();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    try {
        for (const ClassInfo& c : kClasses) {
            if (!IsEqualCLSID(rclsid, c.clsid)) continue;
            ClassFactory* factory = new ClassFactory(c.serverClass);
            // This hold covers the query. After unhold the factory lives on by the reference
            // QueryInterface gave the caller, if it gave one.
            factory->hold();
            HRESULT hr = factory->QueryInterface(riid, ppv);
            factory->unhold();
            return hr;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow(void) {
    // The wait has to come before the counts are read, so that the answer describes the state
    // after it.
    if (unloadWaitArmed()) waitForOwnThread();
    // The server thread keeps the DLL pinned once started; before that the
    // DLL may go when nothing of it is in use.
    return (state().liveObjects == 0 && g_locks == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer(void) {
    // An exception must not cross the COM boundary, so it is turned into the self-registration
    // error code.
    try {
        std::wstring path = modulePath();
        if (path.empty()) return SELFREG_E_CLASS;
        for (const ClassInfo& c : kClasses) {
            if (!registerClass(c, L"InprocServer32", path)) return SELFREG_E_CLASS;
        }
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

STDAPI DllUnregisterServer(void) {
    try {
        for (const ClassInfo& c : kClasses) unregisterClass(c);
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
