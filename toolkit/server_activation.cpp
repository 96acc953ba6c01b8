/*
 * Builds a CoCreateInstanceEx request for one interface, adding a COSERVERINFO only when a node is
 * named, and folds COM's two result codes and the returned pointer into one HRESULT;
 * createServerObject takes the same path for IOPCServer.
 */
#include "toolkit/server_activation.h"

namespace toolkit {

HRESULT createObjectOn(const CLSID& classId, DWORD classContext, const std::wstring& node, REFIID iid,
                       IUnknown** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    COAUTHINFO auth{};
    COSERVERINFO info{};
    COSERVERINFO* where = nullptr;
    if (!node.empty()) {
        // Current DCOM refuses activation below packet integrity.
        auth.dwAuthnSvc = RPC_C_AUTHN_WINNT;
        auth.dwAuthzSvc = RPC_C_AUTHZ_NONE;
        auth.pwszServerPrincName = nullptr;
        auth.dwAuthnLevel = RPC_C_AUTHN_LEVEL_PKT_INTEGRITY;
        auth.dwImpersonationLevel = RPC_C_IMP_LEVEL_IMPERSONATE;
        auth.pAuthIdentityData = nullptr;
        auth.dwCapabilities = EOAC_NONE;
        info.pwszName = const_cast<LPWSTR>(node.c_str());
        info.pAuthInfo = &auth;
        where = &info;
    }
    MULTI_QI query{&iid, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(classId, nullptr, classContext, where, 1, &query);
    // The call and the single interface each have their own result, so overall success still
    // yields to a failure in query.hr.
    if (SUCCEEDED(hr) && FAILED(query.hr)) hr = query.hr;
    if (SUCCEEDED(hr) && !query.pItf) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        if (query.pItf) query.pItf->Release();
        return hr;
    }
    *object = query.pItf;
    return S_OK;
}

HRESULT createServerObject(const CLSID& classId, DWORD classContext, const std::wstring& node, IOPCServer** server) {
    if (server == nullptr) return E_POINTER;
    IUnknown* object = nullptr;
    // Asking for IID_IOPCServer is what makes the cast below valid; on failure object is null, and
    // so is *server.
    const HRESULT hr = createObjectOn(classId, classContext, node, IID_IOPCServer, &object);
    *server = static_cast<IOPCServer*>(object);
    return hr;
}

}  // namespace toolkit
