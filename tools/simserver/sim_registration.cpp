// The DLL's COM entry points: class factory, self-registration and unload.
#include "toolkit/opc_com.h"
#include "tools/simserver/sim_call_hold.h"
#include "tools/simserver/sim_server.h"
#include "tools/simserver/sim_unload_wait.h"
#include "tools/simserver/simserver_control.h"

#include <string>

namespace sim {
namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};

struct ClassInfo {
    CLSID clsid;
    ServerClass serverClass;
    const wchar_t* progId;
    const wchar_t* description;
};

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
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        holdIfArmed("IClassFactory::CreateInstance");
        // Any injected answer, S_OK included, is given without an object: a
        // factory that reports success and hands out nothing.
        HRESULT injected = S_OK;
        if (takeInjectedCall("IClassFactory::CreateInstance", &injected)) return injected;
        SimServer* server = new (std::nothrow) SimServer(class_);
        if (server == nullptr) return E_OUTOFMEMORY;
        server->hold();
        HRESULT hr = server->QueryInterface(riid, ppvObject);
        server->unhold();
        return hr;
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

std::wstring guidText(const GUID& guid) {
    wchar_t buffer[64] = {};
    StringFromGUID2(guid, buffer, 64);
    return buffer;
}

bool setKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = ERROR_SUCCESS;
    if (name != nullptr || !value.empty()) {
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::wstring modulePath() {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(g_module, buffer, MAX_PATH * 2);
    return std::wstring(buffer, n);
}

struct Category {
    CATID id;
    const wchar_t* description;
};

// A 3.0 server also serves 2.0 clients, so it is found by both categories.
std::vector<Category> categoriesOf(ServerClass cls) {
    switch (cls) {
    case ServerClass::DA30:
        return {{CATID_OPCDAServer30, OPC_CATEGORY_DESCRIPTION_DA30}, {CATID_OPCDAServer20, OPC_CATEGORY_DESCRIPTION_DA20}};
    case ServerClass::DA20:
        return {{CATID_OPCDAServer20, OPC_CATEGORY_DESCRIPTION_DA20}};
    default:
        return {{CATID_OPCDAServer10, OPC_CATEGORY_DESCRIPTION_DA10}};
    }
}

bool registerClass(const ClassInfo& c, const std::wstring& path) {
    std::wstring clsid = guidText(c.clsid);
    std::wstring classKey = L"CLSID\\" + clsid;
    bool ok = setKey(c.progId, nullptr, c.description) && setKey(std::wstring(c.progId) + L"\\CLSID", nullptr, clsid) &&
              setKey(std::wstring(c.progId) + L"\\OPC", nullptr, L"") &&
              setKey(std::wstring(c.progId) + L"\\OPC\\Vendor", nullptr, L"Tagwire") &&
              setKey(classKey, nullptr, c.description) && setKey(classKey + L"\\ProgID", nullptr, c.progId) &&
              setKey(classKey + L"\\InprocServer32", nullptr, path) &&
              setKey(classKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
    for (const Category& cat : categoriesOf(c.serverClass)) {
        std::wstring catid = guidText(cat.id);
        ok = ok && setKey(classKey + L"\\Implemented Categories\\" + catid, nullptr, L"") &&
             setKey(L"Component Categories\\" + catid, L"409", cat.description);
    }
    return ok;
}

void unregisterClass(const ClassInfo& c) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, c.progId);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, c.progId);
    std::wstring classKey = L"CLSID\\" + guidText(c.clsid);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
}

}  // namespace

HMODULE moduleHandle() { return g_module; }

}  // namespace sim

using namespace sim;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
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
    if (unloadWaitArmed()) waitForOwnThread();
    // The server thread keeps the DLL pinned once started; before that the
    // DLL may go when nothing of it is in use.
    return (state().liveObjects == 0 && g_locks == 0) ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer(void) {
    try {
        std::wstring path = modulePath();
        if (path.empty()) return SELFREG_E_CLASS;
        for (const ClassInfo& c : kClasses) {
            if (!registerClass(c, path)) return SELFREG_E_CLASS;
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
