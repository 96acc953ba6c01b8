// Memory a receiving process keeps per value of an [in] VARIANT array that
// arrives across processes, with no OPC and no tagwire code involved: this
// program is the receiver, value_probe_sender.exe (a LocalServer32) calls it.
// The shapes (value_probe_shapes.h):
//   widl -Oif       - [in, size_is(dwCount)] VARIANT*, the stub as widl
//                     generates it (tagwire_opcproxy.dll's OnDataChange shape);
//   by reference    - the same, the array described through its reference
//                     pointer (what tagwire_opcproxy.dll does under Wine);
//   widl -Os        - the same, the stub written out as C code by widl;
//   Wine IDispatch  - IDispatch::Invoke with by-reference arguments, which
//                     Wine's own proxy sends as an [in, out, size_is] VARIANT
//                     array;
//   Wine IPropertyBag - IPropertyBag::Write, one [in] VARIANT* per call;
//   type library    - an [oleautomation] interface's [in] VARIANT*, marshaled
//                     by Wine's type library marshaler, one per call
//                     (these two figures are per call);
// against the baseline, [in, size_is(dwCount)] DWORD* (widl -Oif), which
// the stub reads in place. Each repetition counts this process's committed
// private bytes, and the bytes in use in its heap, before and after a fixed
// number of values; the shapes alternate and repeat. Bytes per value: one
// VARIANT kept per value is 16 bytes (x86) or 24 bytes (x64). Private bytes
// move by a thread's stack (megabytes under Wine) when the RPC runtime
// starts or ends a thread, so their minimum and maximum are wide; the heap
// figure leaves the stacks out. Under Wine the figures are Wine's stub
// interpreter's.
#include "value_probe.h"
#include "value_probe_by_ref.h"
#include "value_probe_automation.h"
#include "value_probe_inline.h"
#include "value_probe_shapes.h"
#include "tests/support/heap_bytes.h"
#include "tests/support/private_bytes.h"

#include <ocidl.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kValuesPerCall = 100;
constexpr DWORD kCallsPerRep = 1000;
constexpr DWORD kWarmUpCalls = 100;
constexpr int kReps = 5;

// Receives every shape and keeps nothing.
class Receiver final : public IValueProbe, public IDispatch, public IPropertyBag, public IValueProbeAutomation {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // IValueProbeByRef and IValueProbeInline have IValueProbe's methods.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IValueProbe) ||
            IsEqualIID(riid, IID_IValueProbeByRef) || IsEqualIID(riid, IID_IValueProbeInline)) {
            *ppv = static_cast<IValueProbe*>(this);
        } else if (IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
        } else if (IsEqualIID(riid, IID_IPropertyBag)) {
            *ppv = static_cast<IPropertyBag*>(this);
        } else if (IsEqualIID(riid, IID_IValueProbeAutomation)) {
            *ppv = static_cast<IValueProbeAutomation*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on main's stack

    HRESULT STDMETHODCALLTYPE TakeValues(DWORD count, VARIANT* values) override {
        return count == 0 || values != nullptr ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE TakeHandles(DWORD count, DWORD* handles) override {
        return count == 0 || handles != nullptr ? S_OK : E_POINTER;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return params != nullptr ? S_OK : E_POINTER;
    }

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR, VARIANT*, IErrorLog*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT* value) override {
        return value != nullptr ? S_OK : E_POINTER;
    }

    HRESULT STDMETHODCALLTYPE TakeValue(VARIANT* value) override { return value != nullptr ? S_OK : E_POINTER; }

private:
    std::atomic<ULONG> refs_{1};
};

const char* shapeName(DWORD shape) {
    static const char* const names[valueprobe::kShapeCount] = {
        "widl -Oif [in, size_is] VARIANT*", "the same described by reference", "widl -Os [in, size_is] VARIANT*",
        "widl -Oif [in, size_is] DWORD* (baseline)", "Wine's IDispatch::Invoke, by-reference arguments",
        "Wine's IPropertyBag::Write, [in] VARIANT*", "type library marshaler, [in] VARIANT*"};
    return shape < valueprobe::kShapeCount ? names[shape] : "?";
}

std::string folderOfThisProgram() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::wstring wideFolderOfThisProgram() {
    const std::string folder = folderOfThisProgram();
    return std::wstring(folder.begin(), folder.end());
}

std::string guidText(const GUID& guid) {
    wchar_t wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    return std::string(wide, wide + lstrlenW(wide));
}

// The proxy DLL (widl's own registration of its four interfaces) and the
// sender's LocalServer32 key, for this run.
class Registration {
public:
    bool make(std::string* problem) {
        proxy_ = LoadLibraryA(valueprobe::kProxyDll);
        auto registerServer = proxy_ ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                                           reinterpret_cast<void*>(GetProcAddress(proxy_, "DllRegisterServer")))
                                     : nullptr;
        auto byReference = proxy_ ? reinterpret_cast<void(WINAPI*)()>(
                                        reinterpret_cast<void*>(GetProcAddress(proxy_, "ValueProbeStubsByReference")))
                                  : nullptr;
        if (registerServer == nullptr || byReference == nullptr || FAILED(registerServer())) {
            *problem = std::string(valueprobe::kProxyDll) + " cannot be loaded or registered";
            return false;
        }
        byReference();  // before the first call arrives
        const std::wstring library = wideFolderOfThisProgram() + valueprobe::kTypeLibrary;
        if (FAILED(LoadTypeLibEx(library.c_str(), REGKIND_REGISTER, &typeLibrary_))) {
            *problem = "the type library cannot be registered";
            return false;
        }
        const std::string server = folderOfThisProgram() + valueprobe::kSenderExe;
        if (RegSetValueA(HKEY_CLASSES_ROOT, senderKey().c_str(), REG_SZ, server.c_str(),
                         static_cast<DWORD>(server.size())) != ERROR_SUCCESS) {
            *problem = "the sender's LocalServer32 key cannot be written";
            return false;
        }
        return true;
    }
    ~Registration() {
        if (typeLibrary_ != nullptr) {
            TLIBATTR* attributes = nullptr;
            if (SUCCEEDED(typeLibrary_->GetLibAttr(&attributes))) {
                UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                  attributes->lcid, attributes->syskind);
                typeLibrary_->ReleaseTLibAttr(attributes);
            }
            typeLibrary_->Release();
        }
        RegDeleteKeyA(HKEY_CLASSES_ROOT, senderKey().c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + guidText(valueprobe::CLSID_ValueProbeSender)).c_str());
        if (proxy_ == nullptr) return;
        auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(proxy_, "DllUnregisterServer")));
        if (unregisterServer != nullptr) unregisterServer();
    }

private:
    static std::string senderKey() {
        return "CLSID\\" + guidText(valueprobe::CLSID_ValueProbeSender) + "\\LocalServer32";
    }
    HMODULE proxy_ = nullptr;  // stays loaded: COM uses this module for the stubs
    ITypeLib* typeLibrary_ = nullptr;
};

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {v.front(), (n % 2) ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]), v.back()};
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("sizeof(VARIANT) = %u bytes; %lu values per call, %lu calls per repetition\n",
                static_cast<unsigned>(sizeof(VARIANT)), static_cast<unsigned long>(kValuesPerCall),
                static_cast<unsigned long>(kCallsPerRep));
    int status = 0;
    {
        Registration registration;
        std::string problem;
        IValueProbeSender* sender = nullptr;
        if (!registration.make(&problem)) {
            std::printf("%s\n", problem.c_str());
            status = 1;
        } else if (FAILED(CoCreateInstance(valueprobe::CLSID_ValueProbeSender, nullptr, CLSCTX_LOCAL_SERVER,
                                           IID_IValueProbeSender, reinterpret_cast<void**>(&sender)))) {
            std::printf("%s cannot be started\n", valueprobe::kSenderExe);
            status = 1;
        } else {
            Receiver receiver;
            IUnknown* sink = static_cast<IValueProbe*>(&receiver);
            std::vector<double> perValue[valueprobe::kShapeCount], heapPerValue[valueprobe::kShapeCount];
            for (DWORD shape = 0; shape < valueprobe::kShapeCount && status == 0; ++shape) {
                if (FAILED(sender->Send(sink, shape, kWarmUpCalls, kValuesPerCall))) {
                    std::printf("%s: the calls failed\n", shapeName(shape));
                    status = 1;
                }
            }
            for (int rep = 0; rep < kReps && status == 0; ++rep) {
                for (DWORD shape = 0; shape < valueprobe::kShapeCount && status == 0; ++shape) {
                    const std::size_t heapBefore = heapBytesInUse();
                    const std::size_t before = committedPrivateBytes();
                    const HRESULT hr = sender->Send(sink, shape, kCallsPerRep, kValuesPerCall);
                    const std::size_t after = committedPrivateBytes();
                    const std::size_t heapAfter = heapBytesInUse();
                    if (FAILED(hr)) {
                        std::printf("%s: the calls failed (0x%08lX)\n", shapeName(shape),
                                    static_cast<unsigned long>(hr));
                        status = 1;
                    }
                    const double values = shape == valueprobe::kPropertyBag || shape == valueprobe::kAutomation
                                              ? kCallsPerRep
                                              : static_cast<double>(kCallsPerRep) * kValuesPerCall;
                    perValue[shape].push_back((static_cast<double>(after) - static_cast<double>(before)) / values);
                    heapPerValue[shape].push_back(
                        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / values);
                }
            }
            if (status == 0) {
                const Spread baseline = spread(perValue[valueprobe::kWidlHandles]);
                const Spread heapBaseline = spread(heapPerValue[valueprobe::kWidlHandles]);
                for (DWORD shape = 0; shape < valueprobe::kShapeCount; ++shape) {
                    const Spread s = spread(perValue[shape]), h = spread(heapPerValue[shape]);
                    std::printf("%-48s private %6.2f (min %.2f, max %.2f, %+.2f against the baseline);"
                                " heap %6.2f (min %.2f, max %.2f, %+.2f)\n",
                                shapeName(shape), s.median, s.min, s.max, s.median - baseline.median, h.median, h.min,
                                h.max, h.median - heapBaseline.median);
                }
            }
            sender->Release();
        }
    }
    CoUninitialize();
    return status;
}
