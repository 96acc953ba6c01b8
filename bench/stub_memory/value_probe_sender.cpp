// value_probe_sender.exe: the stub-memory control's LocalServer32. Its one
// object calls the receiver's sink from this process, so that the receiver's
// stubs unmarshal and free what arrives, as a client's stubs do for an OPC
// server's OnDataChange. Ends once its last object is released.
#include "value_probe.h"
#include "value_probe_by_ref.h"
#include "value_probe_automation.h"
#include "value_probe_inline.h"
#include "value_probe_shapes.h"
#include "tools/simserver/exe/process_class_factory.h"

#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <new>
#include <vector>

namespace {

// Counts live Sender objects plus outstanding LockServer locks. COM may call in on several threads
// at once, so it is atomic. It starts at 0, and the event is set only when a decrement brings it
// back to 0, so a process that has served nothing yet does not count as finished.
std::atomic<long> g_objects{0};
HANDLE g_lastObjectGone = nullptr;

// The decrement and the test are one atomic step, so when two threads give up the last two counts
// together, just one of them sees 0.
void objectGone() {
    if (--g_objects == 0) SetEvent(g_lastObjectGone);
}

// VT_I4 values that change from call to call.
void fillValues(std::vector<VARIANT>& values, DWORD call) {
    for (size_t i = 0; i < values.size(); ++i) {
        V_VT(&values[i]) = VT_I4;
        // Numbers run on across calls: with 3 values, call 0 sends 0, 1, 2 and call 2 sends 6, 7,
        // 8.
        V_I4(&values[i]) = static_cast<LONG>(call * values.size() + i);
    }
}

// The pointer obtained for iid is called through IValueProbe's vtable, so the interfaces passed
// here must keep TakeValues in the same slot with the same signature. A failing call ends the loop
// and its HRESULT is returned; with calls at 0 the result is that of QueryInterface.
HRESULT sendValues(IUnknown* sink, const IID& iid, DWORD calls, DWORD count) {
    IValueProbe* probe = nullptr;  // the three receiver interfaces have IValueProbe's methods
    HRESULT hr = sink->QueryInterface(iid, reinterpret_cast<void**>(&probe));
    if (FAILED(hr)) return hr;
    // The elements start zeroed, which is VT_EMPTY, and later hold only VT_I4, which owns no
    // memory, so no VariantClear is needed before the vector goes.
    std::vector<VARIANT> values(count);
    for (DWORD call = 0; call < calls && SUCCEEDED(hr); ++call) {
        fillValues(values, call);
        hr = probe->TakeValues(count, values.data());
    }
    probe->Release();
    return hr;
}

HRESULT sendHandles(IUnknown* sink, DWORD calls, DWORD count) {
    IValueProbe* probe = nullptr;
    HRESULT hr = sink->QueryInterface(IID_IValueProbe, reinterpret_cast<void**>(&probe));
    if (FAILED(hr)) return hr;
    std::vector<DWORD> handles(count);
    for (DWORD call = 0; call < calls && SUCCEEDED(hr); ++call) {
        // With count 4, call 2 sends 8 to 11; the DWORD arithmetic wraps on overflow.
        for (DWORD i = 0; i < count; ++i) handles[i] = call * count + i;
        hr = probe->TakeHandles(count, handles.data());
    }
    probe->Release();
    return hr;
}

// Wine's IDispatch proxy carries the by-reference arguments of Invoke in an
// [in, out, size_is] VARIANT array of IDispatch::RemoteInvoke.
HRESULT sendDispatch(IUnknown* sink, DWORD calls, DWORD count) {
    IDispatch* dispatch = nullptr;
    HRESULT hr = sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
    std::vector<LONG> numbers(count);
    std::vector<VARIANTARG> arguments(count);
    for (DWORD call = 0; call < calls && SUCCEEDED(hr); ++call) {
        for (DWORD i = 0; i < count; ++i) {
            numbers[i] = static_cast<LONG>(call + i);
            V_VT(&arguments[i]) = VT_BYREF | VT_I4;
            // Each argument points into numbers, which is sized before the loop and never resized,
            // so the addresses hold for every call.
            V_I4REF(&arguments[i]) = &numbers[i];
        }
        // All count arguments are positional: no named-argument ids, and a named count of 0.
        DISPPARAMS params{arguments.data(), nullptr, count, 0};
        VARIANT result;
        // Must be initialised before Invoke, since VariantClear below runs even when the call
        // fails and would otherwise read an indeterminate type.
        VariantInit(&result);
        hr = dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
    }
    dispatch->Release();
    return hr;
}

HRESULT sendPropertyBag(IUnknown* sink, DWORD calls) {
    IPropertyBag* bag = nullptr;
    HRESULT hr = sink->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag));
    if (FAILED(hr)) return hr;
    VARIANT value;
    V_VT(&value) = VT_I4;
    for (DWORD n = 0; n < calls && SUCCEEDED(hr); ++n) {
        V_I4(&value) = static_cast<LONG>(n);
        hr = bag->Write(L"value", &value);
    }
    bag->Release();
    return hr;
}

HRESULT sendAutomation(IUnknown* sink, DWORD calls) {
    IValueProbeAutomation* probe = nullptr;
    HRESULT hr = sink->QueryInterface(IID_IValueProbeAutomation, reinterpret_cast<void**>(&probe));
    if (FAILED(hr)) return hr;
    VARIANT value;
    V_VT(&value) = VT_I4;
    for (DWORD n = 0; n < calls && SUCCEEDED(hr); ++n) {
        V_I4(&value) = static_cast<LONG>(n);
        hr = probe->TakeValue(&value);
    }
    probe->Release();
    return hr;
}

class Sender final : public IValueProbeSender {
public:
    Sender() { ++g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // Both accepted interfaces are answered with the same pointer, which keeps the IUnknown
        // identity stable.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IValueProbeSender)) return E_NOINTERFACE;
        *ppv = static_cast<IValueProbeSender*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
            // Comes after the delete, so main is not woken while the last object is still being
            // destroyed. It touches globals only, not the object.
            objectGone();
        }
        return left;
    }
    // Runs all calls before returning, and borrows sink: each helper takes and releases its own
    // interface reference. The property bag and automation shapes ignore count.
    HRESULT STDMETHODCALLTYPE Send(IUnknown* sink, DWORD shape, DWORD calls, DWORD count) override {
        if (sink == nullptr) return E_POINTER;
        switch (shape) {
        case valueprobe::kWidlValues: return sendValues(sink, IID_IValueProbe, calls, count);
        case valueprobe::kByRefValues: return sendValues(sink, IID_IValueProbeByRef, calls, count);
        case valueprobe::kInlineValues: return sendValues(sink, IID_IValueProbeInline, calls, count);
        case valueprobe::kWidlHandles: return sendHandles(sink, calls, count);
        case valueprobe::kDispatchByRef: return sendDispatch(sink, calls, count);
        case valueprobe::kPropertyBag: return sendPropertyBag(sink, calls);
        case valueprobe::kAutomation: return sendAutomation(sink, calls);
        default: return E_INVALIDARG;
        }
    }

private:
    // Starts at 1, the creator's own reference, which CreateInstance gives up.
    std::atomic<ULONG> refs_{1};
};

class SenderFactory : public ProcessClassFactory {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* sender = new (std::nothrow) Sender();
        if (sender == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = sender->QueryInterface(riid, ppv);
        // After a successful QueryInterface the count goes from 2 to 1, leaving the caller's
        // reference. After a refused one it goes from 1 to 0 and deletes the sender.
        sender->Release();
        return hr;
    }
    // A lock counts like an object, so it holds off the event even when no Sender exists.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ++g_objects;
        } else {
            objectGone();
        }
        return S_OK;
    }
};

}  // namespace

int main() {
    constexpr DWORD kUnusedLifetimeMs = 120000;  // a sender nobody uses ends after this long
    // Manual reset, so a signal set before main begins to wait is not lost. It must exist before
    // the class is registered, because calls can arrive from then on.
    g_lastObjectGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_lastObjectGone == nullptr) return 1;
    // In the multithreaded apartment incoming calls run on COM's own threads, so main can block in
    // a plain wait without pumping messages.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    static SenderFactory factory;
    DWORD cookie = 0;
    int exitCode = 0;
    if (FAILED(CoRegisterClassObject(valueprobe::CLSID_ValueProbeSender, &factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie))) {
        // Nothing was registered, so there is no cookie to revoke, but COM still has to be
        // uninitialised below.
        exitCode = 3;
    } else {
        WaitForSingleObject(g_lastObjectGone, kUnusedLifetimeMs);
        CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return exitCode;
}
