// Registration of the proxy/stub class and of the interfaces it serves, by
// rules that keep another installed OPC proxy working (see opcproxy.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace opcproxy {

struct ProxiedInterface {
    IID iid;
    std::wstring name;
    unsigned long methodCount;  // including IUnknown's three
};

// Registers the class with dllPath and every interface that no other class
// serves. S_OK, or SELFREG_E_CLASS when a key cannot be written.
HRESULT registerProxy(const CLSID& clsid, const std::wstring& dllPath, const std::vector<ProxiedInterface>& interfaces);

// Removes what still names the class, unless the class is registered for
// another file than dllPath. S_OK, or SELFREG_E_CLASS.
HRESULT unregisterProxy(const CLSID& clsid, const std::wstring& dllPath,
                        const std::vector<ProxiedInterface>& interfaces);

}  // namespace opcproxy
