// opc_probe_server.exe: a LocalServer32 of the proxy tests. Serves
// probe::CLSID_ProbeServer from the multithreaded apartment
// (REGCLS_MULTIPLEUSE) and ends by itself once the last object it handed
// out is released, so that the test never has to kill it (Wine's rpcss would
// keep a killed server's class registered).
#include "tests/opcproxy/probe_contract.h"
#include "tests/opcproxy/probe_objects.h"
#include "tools/simserver/exe/process_class_factory.h"

#include <new>

namespace probe {
namespace {

std::atomic<long> g_objects{0};
HANDLE g_lastObjectGone = nullptr;

// Lives as long as the process.
class ClassFactory : public ProcessClassFactory {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* server = new (std::nothrow) ProbeServer();
        if (server == nullptr) return E_OUTOFMEMORY;
        HRESULT hr = server->QueryInterface(riid, ppv);
        server->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            objectCreated();
        } else {
            objectDestroyed();
        }
        return S_OK;
    }
};

}  // namespace

void objectCreated() { ++g_objects; }

void objectDestroyed() {
    if (--g_objects == 0) SetEvent(g_lastObjectGone);
}

}  // namespace probe

int main() {
    using namespace probe;
    // A server nobody connects to ends after this long.
    constexpr DWORD kUnusedLifetimeMs = 120000;
    g_lastObjectGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_lastObjectGone == nullptr) return 1;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    static ClassFactory factory;
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_ProbeServer, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    int exitCode = 0;
    if (FAILED(hr)) {
        exitCode = 3;
    } else {
        WaitForSingleObject(g_lastObjectGone, kUnusedLifetimeMs);
        CoRevokeClassObject(cookie);
    }
    CoUninitialize();
    return exitCode;
}
