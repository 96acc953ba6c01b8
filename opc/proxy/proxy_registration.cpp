// Registry work of DllRegisterServer and DllUnregisterServer. The keys widl's
// own registration would write are the same, but it overwrites every
// interface and deletes them whoever registered them.
#include "opc/proxy/proxy_registration.h"

#include "opc/proxy/classes_registry.h"

#include <objbase.h>
#include <olectl.h>

namespace opcproxy {
namespace {

const wchar_t kClassDescription[] = L"tagwire OPC DA proxy/stub";

std::wstring guidText(const GUID& guid) {
    wchar_t buffer[40] = {};
    StringFromGUID2(guid, buffer, 40);
    return buffer;
}

bool sameText(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

bool hasSubkeys(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && subkeys > 0;
}

}  // namespace

HRESULT registerProxy(const CLSID& clsid, const std::wstring& dllPath, const std::vector<ProxiedInterface>& interfaces) {
    const std::wstring ours = guidText(clsid);
    const std::wstring classKey = L"CLSID\\" + ours;
    if (!writeClassesValue(classKey, nullptr, kClassDescription) ||
        !writeClassesValue(classKey + L"\\InprocServer32", nullptr, dllPath) ||
        !writeClassesValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Both"))
        return SELFREG_E_CLASS;
    for (const ProxiedInterface& itf : interfaces) {
        const std::wstring key = L"Interface\\" + guidText(itf.iid);
        const std::wstring owner = readClassesValue(key + L"\\ProxyStubClsid32");
        // Another proxy serves this interface: the programs that installed it rely on it.
        if (!owner.empty() && !sameText(owner, ours)) continue;
        if (!writeClassesValue(key, nullptr, itf.name) ||
            !writeClassesValue(key + L"\\NumMethods", nullptr, std::to_wstring(itf.methodCount)) ||
            !writeClassesValue(key + L"\\ProxyStubClsid32", nullptr, ours))
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT unregisterProxy(const CLSID& clsid, const std::wstring& dllPath,
                        const std::vector<ProxiedInterface>& interfaces) {
    const std::wstring ours = guidText(clsid);
    const std::wstring classKey = L"CLSID\\" + ours;
    const std::wstring registeredPath = readClassesValue(classKey + L"\\InprocServer32");
    // The registration belongs to another copy of this DLL; removing this one leaves it.
    if (!registeredPath.empty() && !sameText(registeredPath, dllPath)) return S_OK;
    bool ok = true;
    for (const ProxiedInterface& itf : interfaces) {
        const std::wstring key = L"Interface\\" + guidText(itf.iid);
        if (!sameText(readClassesValue(key + L"\\ProxyStubClsid32"), ours)) continue;
        ok = deleteClassesKey(key + L"\\ProxyStubClsid32") && ok;
        ok = deleteClassesKey(key + L"\\NumMethods") && ok;
        // Other keys under the interface (a type library, say) are someone else's.
        if (!hasSubkeys(key)) ok = deleteClassesKey(key) && ok;
    }
    ok = deleteClassesKey(classKey) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace opcproxy
