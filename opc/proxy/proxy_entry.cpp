// DllMain and the self-registration exports. DllGetClassObject and
// DllCanUnloadNow come from the widl-generated dlldata.c.
#include "opc/proxy/proxy_interfaces.h"
#include "opc/proxy/proxy_registration.h"
#include "opc/proxy/wine_stub_memory.h"

#include <objbase.h>
#include <olectl.h>

namespace {

// Set at process attach; a null handle would make modulePath return the host program's path
// instead of this DLL's.
HMODULE g_module = nullptr;

std::wstring modulePath() {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(g_module, buffer, MAX_PATH * 2);
    // On truncation GetModuleFileNameW returns the buffer size, 520 here, and on failure 0; both
    // give an empty path, which the registration exports turn into SELFREG_E_CLASS rather than
    // registering a cut-off path.
    return std::wstring(buffer, n < MAX_PATH * 2 ? n : 0);
}

std::vector<opcproxy::ProxiedInterface> proxiedInterfaces() {
    std::vector<opcproxy::ProxiedInterface> interfaces;
    IID iid{};
    const char* name = nullptr;
    unsigned long methodCount = 0;
    // The index runs from 0 until the lookup returns FALSE, so no separate count has to match the
    // generated files.
    for (unsigned i = 0; opcproxy_interface_at(i, &iid, &name, &methodCount); ++i) {
        interfaces.push_back({iid, std::wstring(name, name + lstrlenA(name)), methodCount});
    }
    return interfaces;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        // Runs at attach, before COM can ask this DLL for a stub.
        opcproxy::prepareStubsForWine();
    }
    return TRUE;
}

STDAPI DllRegisterServer(void) {
    // Building the strings and the vector can throw, and a C++ exception must not cross the COM
    // boundary.
    try {
        const CLSID* clsid = opcproxy_class_id();
        std::vector<opcproxy::ProxiedInterface> interfaces = proxiedInterfaces();
        std::wstring path = modulePath();
        if (clsid == nullptr || path.empty()) return SELFREG_E_CLASS;
        return opcproxy::registerProxy(*clsid, path, interfaces);
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

STDAPI DllUnregisterServer(void) {
    try {
        const CLSID* clsid = opcproxy_class_id();
        std::vector<opcproxy::ProxiedInterface> interfaces = proxiedInterfaces();
        // unregisterProxy compares this path with the registered one.
        std::wstring path = modulePath();
        if (clsid == nullptr || path.empty()) return SELFREG_E_CLASS;
        return opcproxy::unregisterProxy(*clsid, path, interfaces);
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
