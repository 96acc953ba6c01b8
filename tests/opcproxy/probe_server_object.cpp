// The probe server object: each method answers with the values of
// probe_contract.h, allocated the way COM's rules ask of a server.
#include "tests/opcproxy/probe_contract.h"
#include "tests/opcproxy/probe_objects.h"

#include <new>

namespace probe {

// Serves the probe server's calls by turning fixed values into memory the client will own: strings
// and arrays from the COM task allocator, BSTRs and SAFEARRAYs from the automation one. The
// helpers at the top build these pieces, and the methods check their pointers, assemble a reply
// and hand it over. The object keeps no state between calls, so Browse depends on the continuation
// point the client sends back. AddGroup creates a separate group object whose lifetime is the
// client's to end.
LPWSTR coTaskString(const std::wstring& text) {
    // One extra character for the terminator: L"Area/Alpha" has 10 characters and needs room for
    // 11.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) lstrcpyW(copy, text.c_str());
    return copy;
}

namespace {

template <class T>
T* coTaskArray(size_t count) {
    // A count of zero still asks for one element, so a null result means out of memory. The
    // elements are uninitialised, and the caller must fill each one before handing the array out.
    return static_cast<T*>(CoTaskMemAlloc((count == 0 ? 1 : count) * sizeof(T)));
}

// Returns a zero-based vector that the caller owns, or null if it could not be created. Inside a
// VARIANT, VariantClear destroys it along with the VARIANT.
SAFEARRAY* doubleSafeArray() {
    const std::vector<double>& values = doubleArray();
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; array != nullptr && i < static_cast<LONG>(values.size()); ++i) {
        double value = values[i];
        // For VT_R8 the function takes the address of the value, whereas for VT_BSTR, as below, it
        // takes the BSTR itself.
        SafeArrayPutElement(array, &i, &value);
    }
    return array;
}

SAFEARRAY* textSafeArray() {
    const std::vector<std::wstring>& values = textArray();
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; array != nullptr && i < static_cast<LONG>(values.size()); ++i) {
        BSTR value = SysAllocString(values[i].c_str());
        SafeArrayPutElement(array, &i, value);  // copies the string
        // The array holds its own copy, so the temporary string has to be freed here or each
        // element would leak one.
        SysFreeString(value);
    }
    return array;
}

// Fills in two properties, one with a string value and one with a double. For Alpha the first has
// the item ID "Area/Alpha#desc" and the value "Alpha described".
void fillProperties(const std::wstring& name, OPCITEMPROPERTIES& properties) {
    properties.dwReserved = 0;
    properties.hrErrorID = S_OK;
    properties.dwNumProperties = 2;
    properties.pItemProperties = coTaskArray<OPCITEMPROPERTY>(2);
    OPCITEMPROPERTY* p = properties.pItemProperties;
    // Zeroing the raw task memory also leaves vValue as VT_EMPTY, a valid VARIANT to assign over.
    p[0] = OPCITEMPROPERTY{};
    p[0].vtDataType = VT_BSTR;
    p[0].dwPropertyID = OPC_PROPERTY_DESCRIPTION;
    p[0].szItemID = coTaskString(itemIdOf(name) + L"#desc");
    p[0].szDescription = coTaskString(OPC_PROPERTY_DESC_DESCRIPTION);
    V_VT(&p[0].vValue) = VT_BSTR;
    // A VARIANT's string must come from SysAllocString, since VariantClear frees it with
    // SysFreeString; a coTaskString copy would be wrong here.
    V_BSTR(&p[0].vValue) = SysAllocString(descriptionOf(name).c_str());
    p[1] = OPCITEMPROPERTY{};
    p[1].vtDataType = VT_R8;
    p[1].dwPropertyID = OPC_PROPERTY_HIGH_EU;
    // Null where the first property has a string, so one reply carries both forms of this pointer.
    p[1].szItemID = nullptr;
    p[1].szDescription = coTaskString(OPC_PROPERTY_DESC_HIGH_EU);
    V_VT(&p[1].vValue) = VT_R8;
    V_R8(&p[1].vValue) = kHighEu;
}

}  // namespace

HRESULT STDMETHODCALLTYPE ProbeServer::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The casts matter: each base lies at a different offset in the object, so the pointer stored
    // must be the one for the requested interface. IUnknown goes through IOPCServer every time to
    // keep the object's COM identity stable.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOPCServer)) {
        *ppv = static_cast<IOPCServer*>(this);
    } else if (IsEqualIID(riid, IID_IOPCCommon)) {
        *ppv = static_cast<IOPCCommon*>(this);
    } else if (IsEqualIID(riid, IID_IOPCBrowseServerAddressSpace)) {
        *ppv = static_cast<IOPCBrowseServerAddressSpace*>(this);
    } else if (IsEqualIID(riid, IID_IOPCBrowse)) {
        *ppv = static_cast<IOPCBrowse*>(this);
    } else if (IsEqualIID(riid, IID_IOPCItemProperties)) {
        *ppv = static_cast<IOPCItemProperties*>(this);
    } else if (IsEqualIID(riid, IID_IOPCServerList)) {
        *ppv = static_cast<IOPCServerList*>(this);
    } else if (IsEqualIID(riid, IID_IOPCServerList2)) {
        *ppv = static_cast<IOPCServerList2*>(this);
    } else {
        return E_NOINTERFACE;
    }
    addRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                                OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                                DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                                REFIID riid, LPUNKNOWN* ppUnk) {
    if (szName == nullptr || phServerGroup == nullptr || pRevisedUpdateRate == nullptr || ppUnk == nullptr)
        return E_INVALIDARG;
    *ppUnk = nullptr;
    // The [unique] in-pointers arrive as NULL when the client passed NULL.
    if (pTimeBias != nullptr || pPercentDeadband != nullptr) return E_INVALIDARG;
    auto* group = new (std::nothrow) ProbeGroup(szName, bActive, dwRequestedUpdateRate, hClientGroup, dwLCID);
    if (group == nullptr) return E_OUTOFMEMORY;
    // On success this adds the client's reference. On failure it leaves *ppUnk null, and the
    // Release below then drops the count from 1 to 0 and deletes the group.
    HRESULT hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    group->Release();
    // The handle and the rate are written after this check, so they are set only when a group was
    // really handed out.
    if (FAILED(hr)) return hr;
    *phServerGroup = kServerGroupHandle;
    *pRevisedUpdateRate = dwRequestedUpdateRate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeServer::GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) {
    if (ppString == nullptr) return E_INVALIDARG;
    *ppString = coTaskString(serverErrorText(dwError, dwLocale));
    return *ppString != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The text starts with "common error" and the IOPCServer overload's with "server error", so a
// caller can tell which of the two interfaces answered.
HRESULT STDMETHODCALLTYPE ProbeServer::GetErrorString(HRESULT dwError, LPWSTR* ppString) {
    if (ppString == nullptr) return E_INVALIDARG;
    *ppString = coTaskString(commonErrorText(dwError));
    return *ppString != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE ProbeServer::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) {
    if (szItemDataID == nullptr || szItemID == nullptr) return E_INVALIDARG;
    *szItemID = coTaskString(itemIdOf(szItemDataID));
    return *szItemID != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Two calls make a full listing. An empty point returns Alpha and Beta, sets more elements to TRUE
// and gives kSecondPage as the next point; sending that back returns Gamma, FALSE and a null
// point. Filters, the element limit and the property arguments are ignored.
HRESULT STDMETHODCALLTYPE ProbeServer::Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD,
                                              OPCBROWSEFILTER, LPWSTR, LPWSTR, BOOL, BOOL, DWORD, DWORD*,
                                              BOOL* pbMoreElements, DWORD* pdwCount,
                                              OPCBROWSEELEMENT** ppBrowseElements) {
    if (szItemID == nullptr || pszContinuationPoint == nullptr || pbMoreElements == nullptr || pdwCount == nullptr ||
        ppBrowseElements == nullptr)
        return E_INVALIDARG;
    *pbMoreElements = FALSE;
    *pdwCount = 0;
    *ppBrowseElements = nullptr;
    // The continuation point comes in as the client sent it: L"" first, then ours.
    const std::wstring point = *pszContinuationPoint != nullptr ? *pszContinuationPoint : L"<NULL>";
    int page = 0;
    // A null point was turned into L"<NULL>" above, which matches neither branch and is refused;
    // it does not count as a first call.
    if (point.empty()) {
        page = 1;
    } else if (point == kSecondPage) {
        page = 2;
    } else {
        return OPC_E_INVALIDCONTINUATIONPOINT;
    }
    const std::vector<BrowseElement>& elements = browsePage(page);
    auto* out = coTaskArray<OPCBROWSEELEMENT>(elements.size());
    if (out == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < elements.size(); ++i) {
        out[i] = OPCBROWSEELEMENT{};
        out[i].szName = coTaskString(elements[i].name);
        out[i].szItemID = coTaskString(itemIdOf(elements[i].name));
        out[i].dwFlagValue = OPC_BROWSE_ISITEM;
        if (elements[i].withProperties) {
            fillProperties(elements[i].name, out[i].ItemProperties);
        } else {
            // The element was zeroed, so it has no properties and a null property array next to
            // the error. The call as a whole still returns S_OK.
            out[i].ItemProperties.hrErrorID = OPC_E_INVALIDITEMID;
        }
    }
    // An in/out string belongs to the callee once it is replaced, so the client's copy is freed
    // here. This comes after the failure returns, which leave the client's string in place.
    CoTaskMemFree(*pszContinuationPoint);
    *pszContinuationPoint = page == 1 ? coTaskString(kSecondPage) : nullptr;
    *pbMoreElements = page == 1;
    *pdwCount = static_cast<DWORD>(elements.size());
    *ppBrowseElements = out;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeServer::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                         VARIANT** ppvData, HRESULT** ppErrors) {
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppvData == nullptr || ppErrors == nullptr)
        return E_INVALIDARG;
    *ppvData = nullptr;
    *ppErrors = nullptr;
    // The code below writes to indexes 0 to 3, so any other count is refused. The property IDs are
    // not read; the position alone decides the answer.
    if (dwCount != kPropertyCount) return E_INVALIDARG;
    VARIANT* values = coTaskArray<VARIANT>(dwCount);
    HRESULT* errors = coTaskArray<HRESULT>(dwCount);
    if (values == nullptr || errors == nullptr) {
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < dwCount; ++i) {
        // Every VARIANT is made VT_EMPTY before the typed values go in, and the fourth stays that
        // way to accompany its error.
        VariantInit(&values[i]);
        errors[i] = S_OK;
    }
    V_VT(&values[0]) = VT_BSTR;
    V_BSTR(&values[0]) = SysAllocString(kBstrValue);
    V_VT(&values[1]) = VT_ARRAY | VT_R8;
    V_ARRAY(&values[1]) = doubleSafeArray();
    V_VT(&values[2]) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&values[2]) = textSafeArray();
    errors[3] = OPC_E_INVALID_PID;
    *ppvData = values;
    *ppErrors = errors;
    // S_FALSE because one of the four properties failed; the client receives both arrays all the
    // same and must free them.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE ProbeServer::GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID, LPOLESTR* ppszUserType) {
    if (ppszProgID == nullptr || ppszUserType == nullptr) return E_INVALIDARG;
    *ppszProgID = nullptr;
    *ppszUserType = nullptr;
    // Tested after the outputs are cleared, so a client asking for another class gets null strings
    // with the error.
    if (!IsEqualCLSID(clsid, CLSID_ProbeServer)) return REGDB_E_CLASSNOTREG;
    *ppszProgID = coTaskString(kProgId);
    *ppszUserType = coTaskString(kUserType);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeServer::GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID, LPOLESTR* ppszUserType,
                                                       LPOLESTR* ppszVerIndProgID) {
    if (ppszVerIndProgID == nullptr) return E_INVALIDARG;
    *ppszVerIndProgID = nullptr;
    // The three-argument overload checks the other two pointers and the class. The extra string is
    // added only if it succeeds, so a failure leaves all the outputs null.
    HRESULT hr = GetClassDetails(clsid, ppszProgID, ppszUserType);
    if (SUCCEEDED(hr)) *ppszVerIndProgID = coTaskString(kVersionIndependentProgId);
    return hr;
}

}  // namespace probe
