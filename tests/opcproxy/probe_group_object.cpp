// The probe group: its state echoes AddGroup's arguments, its reads return
// the per-handle values of probe_contract.h.
#include "tests/opcproxy/probe_contract.h"
#include "tests/opcproxy/probe_objects.h"

namespace probe {
namespace {

// Answers a client's group calls from constants, constructor arguments and functions of the item
// handle, so a caller can work out the expected reply without asking the process. GetState returns
// what the constructor stored. Read and ReadMaxAge walk the handle array and build replies in COM
// task memory, both through the fillValue helper, so they agree on value and failure for the same
// handle. The item arrays pass to the caller once the call succeeds; when memory runs out they are
// freed here.
void fillValue(OPCHANDLE h, VARIANT& value) {
    VariantInit(&value);
    if (FAILED(errorOf(h))) return;  // a failed item carries VT_EMPTY
    V_VT(&value) = VT_I4;
    V_I4(&value) = valueOf(h);
}

}  // namespace

// The name is copied into a std::wstring, so the group does not depend on the caller's buffer. It
// must not be null; AddGroup rejects a null name before it gets here.
ProbeGroup::ProbeGroup(const wchar_t* name, BOOL active, DWORD updateRate, OPCHANDLE clientHandle, DWORD locale)
    : name_(name), active_(active), updateRate_(updateRate), clientHandle_(clientHandle), locale_(locale) {}

HRESULT STDMETHODCALLTYPE ProbeGroup::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through one fixed base because COM compares IUnknown pointers to decide
    // whether two interfaces belong to the same object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOPCGroupStateMgt)) {
        *ppv = static_cast<IOPCGroupStateMgt*>(this);
    } else if (IsEqualIID(riid, IID_IOPCSyncIO) || IsEqualIID(riid, IID_IOPCSyncIO2)) {
        *ppv = static_cast<IOPCSyncIO2*>(this);
    } else {
        return E_NOINTERFACE;
    }
    addRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                               FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                               OPCHANDLE* phServerGroup) {
    if (pUpdateRate == nullptr || pActive == nullptr || ppName == nullptr || pTimeBias == nullptr ||
        pPercentDeadband == nullptr || pLCID == nullptr || phClientGroup == nullptr || phServerGroup == nullptr)
        return E_INVALIDARG;
    *ppName = coTaskString(name_);
    // The name is the one output that can fail, so it is allocated before the other outputs are
    // written.
    if (*ppName == nullptr) return E_OUTOFMEMORY;
    *pUpdateRate = updateRate_;
    *pActive = active_;
    *pTimeBias = kGroupTimeBias;
    *pPercentDeadband = kGroupDeadband;
    *pLCID = locale_;
    *phClientGroup = clientHandle_;
    *phServerGroup = kServerGroupHandle;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ProbeGroup::Read(OPCDATASOURCE, DWORD dwCount, OPCHANDLE* phServer,
                                           OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) {
    if (phServer == nullptr || ppItemValues == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    auto* states = static_cast<OPCITEMSTATE*>(CoTaskMemAlloc(dwCount * sizeof(OPCITEMSTATE)));
    auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(dwCount * sizeof(HRESULT)));
    // Either allocation may have failed while the other succeeded. CoTaskMemFree accepts null, so
    // both are freed without a test.
    if (states == nullptr || errors == nullptr) {
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
        *ppItemValues = nullptr;
        *ppErrors = nullptr;
        return E_OUTOFMEMORY;
    }
    bool allGood = true;
    for (DWORD i = 0; i < dwCount; ++i) {
        const OPCHANDLE h = phServer[i];
        // The task memory is uninitialised, so the whole struct is zeroed before its fields are
        // set.
        states[i] = OPCITEMSTATE{};
        // The client handle is derived from the server handle, which ties each reply to its
        // request. Handle 1 gives hClient 1001, value 3 and S_OK; handle 2 gives hClient 1002, an
        // empty value and OPC_E_UNKNOWNITEMID.
        states[i].hClient = h + 1000;
        states[i].ftTimeStamp = timestampOf(h);
        states[i].wQuality = qualityOf(h);
        fillValue(h, states[i].vDataValue);
        errors[i] = errorOf(h);
        allGood = allGood && errors[i] == S_OK;
    }
    *ppItemValues = states;
    *ppErrors = errors;
    // S_FALSE tells the caller to look at the per-item errors; the arrays are handed over in both
    // cases.
    return allGood ? S_OK : S_FALSE;
}

// Same answers as Read, but in four parallel arrays instead of one array of structs. The contents
// of pdwMaxAge are not looked at.
HRESULT STDMETHODCALLTYPE ProbeGroup::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge,
                                                 VARIANT** ppvValues, WORD** ppwQualities, FILETIME** ppftTimeStamps,
                                                 HRESULT** ppErrors) {
    if (phServer == nullptr || pdwMaxAge == nullptr || ppvValues == nullptr || ppwQualities == nullptr ||
        ppftTimeStamps == nullptr || ppErrors == nullptr || dwCount == 0)
        return E_INVALIDARG;
    auto* values = static_cast<VARIANT*>(CoTaskMemAlloc(dwCount * sizeof(VARIANT)));
    auto* qualities = static_cast<WORD*>(CoTaskMemAlloc(dwCount * sizeof(WORD)));
    auto* times = static_cast<FILETIME*>(CoTaskMemAlloc(dwCount * sizeof(FILETIME)));
    auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(dwCount * sizeof(HRESULT)));
    *ppvValues = nullptr;
    *ppwQualities = nullptr;
    *ppftTimeStamps = nullptr;
    *ppErrors = nullptr;
    // The outputs are already null here, so a failed call leaves the caller nothing to free.
    if (values == nullptr || qualities == nullptr || times == nullptr || errors == nullptr) {
        CoTaskMemFree(values);
        CoTaskMemFree(qualities);
        CoTaskMemFree(times);
        CoTaskMemFree(errors);
        return E_OUTOFMEMORY;
    }
    bool allGood = true;
    for (DWORD i = 0; i < dwCount; ++i) {
        const OPCHANDLE h = phServer[i];
        fillValue(h, values[i]);
        qualities[i] = qualityOf(h);
        times[i] = timestampOf(h);
        errors[i] = errorOf(h);
        allGood = allGood && errors[i] == S_OK;
    }
    *ppvValues = values;
    *ppwQualities = qualities;
    *ppftTimeStamps = times;
    *ppErrors = errors;
    return allGood ? S_OK : S_FALSE;
}

}  // namespace probe
