// Registry work of DllRegisterServer and DllUnregisterServer. The keys widl's
// own registration would write are the same, but it overwrites every
// interface and deletes them whoever registered them.
#include "opc/proxy/proxy_registration.h"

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

// The default value of HKCR\path; empty when the key or value is missing.
std::wstring readDefault(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    return buffer;
}

bool writeValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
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

bool deleteKey(const std::wstring& path) {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace

HRESULT registerProxy(const CLSID& clsid, const std::wstring& dllPath, const std::vector<ProxiedInterface>& interfaces) {
    const std::wstring ours = guidText(clsid);
    const std::wstring classKey = L"CLSID\\" + ours;
    if (!writeValue(classKey, nullptr, kClassDescription) || !writeValue(classKey + L"\\InprocServer32", nullptr, dllPath) ||
        !writeValue(classKey + L"\\InprocServer32", L"ThreadingModel", L"Both"))
        return SELFREG_E_CLASS;
    for (const ProxiedInterface& itf : interfaces) {
        const std::wstring key = L"Interface\\" + guidText(itf.iid);
        const std::wstring owner = readDefault(key + L"\\ProxyStubClsid32");
        // Another proxy serves this interface: the programs that installed it rely on it.
        if (!owner.empty() && !sameText(owner, ours)) continue;
        if (!writeValue(key, nullptr, itf.name) ||
            !writeValue(key + L"\\NumMethods", nullptr, std::to_wstring(itf.methodCount)) ||
            !writeValue(key + L"\\ProxyStubClsid32", nullptr, ours))
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT unregisterProxy(const CLSID& clsid, const std::wstring& dllPath,
                        const std::vector<ProxiedInterface>& interfaces) {
    const std::wstring ours = guidText(clsid);
    const std::wstring classKey = L"CLSID\\" + ours;
    const std::wstring registeredPath = readDefault(classKey + L"\\InprocServer32");
    // The registration belongs to another copy of this DLL; removing this one leaves it.
    if (!registeredPath.empty() && !sameText(registeredPath, dllPath)) return S_OK;
    bool ok = true;
    for (const ProxiedInterface& itf : interfaces) {
        const std::wstring key = L"Interface\\" + guidText(itf.iid);
        if (!sameText(readDefault(key + L"\\ProxyStubClsid32"), ours)) continue;
        ok = deleteKey(key + L"\\ProxyStubClsid32") && ok;
        ok = deleteKey(key + L"\\NumMethods") && ok;
        // Other keys under the interface (a type library, say) are someone else's.
        if (!hasSubkeys(key)) ok = deleteKey(key) && ok;
    }
    ok = deleteKey(classKey) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace opcproxy
