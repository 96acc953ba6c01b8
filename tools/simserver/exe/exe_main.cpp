// simserver.exe: the simulation server as a local (out-of-process) server.
//   simserver.exe /RegServer     registers its classes (LocalServer32 = this file)
//   simserver.exe /UnregServer   removes them
//   simserver.exe -Embedding     (started by COM) serves every client from one
//                                simulation in the multithreaded apartment,
//                                and ends when its last object is released
#include "tools/simserver/exe/exe_control_object.h"
#include "tools/simserver/exe/exe_lifetime.h"
#include "tools/simserver/exe/exe_registration.h"
#include "tools/simserver/exe/process_class_factory.h"
#include "tools/simserver/sim_class_factory.h"
#include "tools/simserver/simserver_control.h"

#include <cstdio>
#include <cwchar>

namespace simexe {
namespace {

// A server started by hand that no client reaches ends after this long.
constexpr DWORD kUnusedLifetimeMs = 120000;

// Class objects live as long as the process; their references do not keep it.
class ServerFactory : public ProcessClassFactory {
public:
    explicit ServerFactory(sim::ServerClass cls = sim::ServerClass::DA30) : class_(cls) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        try {
            return sim::createServerObject(class_, outer, riid, ppv);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lockServer(lock != FALSE);
        return S_OK;
    }

private:
    sim::ServerClass class_;
};

class ControlFactory : public ServerFactory {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return createControlObject(riid, ppv);
    }
};

BOOL WINAPI onConsoleEvent(DWORD) {
    sim_shutdown(L"Simulation server stopped");
    requestStop();
    return TRUE;
}

bool isSwitch(const wchar_t* arg, const wchar_t* name) {
    return (arg[0] == L'/' || arg[0] == L'-') && _wcsicmp(arg + 1, name) == 0;
}

// Registered class objects, revoked by revokeAll.
struct Registered {
    DWORD cookies[4] = {};
    HRESULT registerAll(IClassFactory* const* factories, const CLSID* const* classes, int count) {
        for (int i = 0; i < count; ++i) {
            const HRESULT hr = CoRegisterClassObject(*classes[i], factories[i], CLSCTX_LOCAL_SERVER,
                                                     REGCLS_MULTIPLEUSE, &cookies[i]);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    void revokeAll() {
        for (DWORD& cookie : cookies) {
            if (cookie != 0) CoRevokeClassObject(cookie);
            cookie = 0;
        }
    }
};

int serve() {
    if (!startLifetime()) return 3;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    static ServerFactory da30(sim::ServerClass::DA30), da20(sim::ServerClass::DA20), da10(sim::ServerClass::DA10);
    static ControlFactory control;
    IClassFactory* const factories[4] = {&da30, &da20, &da10, &control};
    const CLSID* const classes[4] = {&kServerClasses[0].clsid, &kServerClasses[1].clsid, &kServerClasses[2].clsid,
                                     &kControlClass};
    Registered registered;
    int exitCode = 0;
    const HRESULT hr = registered.registerAll(factories, classes, 4);
    if (FAILED(hr)) {
        std::fprintf(stderr, "simserver: CoRegisterClassObject failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        exitCode = 4;
    } else {
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        if (!waitIdleOrStop(kUnusedLifetimeMs)) {
            // Asked to stop: no new clients; the present ones let go first.
            registered.revokeAll();
            waitIdleOrStop(INFINITE);
        }
    }
    registered.revokeAll();
    CoUninitialize();
    return exitCode;
}

}  // namespace
}  // namespace simexe

int wmain(int argc, wchar_t** argv) {
    using namespace simexe;
    for (int i = 1; i < argc; ++i) {
        if (isSwitch(argv[i], L"RegServer")) {
            const HRESULT hr = registerServer();
            if (FAILED(hr)) {
                std::fprintf(stderr, "simserver: registration failed\n");
                return 1;
            }
            std::printf("simserver: registered the local simulation server (" SIMSERVER_EXE_PROGID_DA30
                        ", " SIMSERVER_EXE_PROGID_DA20 ", " SIMSERVER_EXE_PROGID_DA10 ")\n");
            return 0;
        }
        if (isSwitch(argv[i], L"UnregServer")) return FAILED(unregisterServer()) ? 1 : 0;
        if (isSwitch(argv[i], L"Embedding")) return serve();
    }
    std::fprintf(stderr,
                 "usage: simserver.exe /RegServer | /UnregServer | -Embedding\n"
                 "  /RegServer    registers the local simulation server (" SIMSERVER_EXE_PROGID_DA30 ", ...)\n"
                 "  /UnregServer  removes that registration\n"
                 "  -Embedding    serves clients (COM starts it so)\n");
    return 2;
}
