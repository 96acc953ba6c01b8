#include "tests/support/sim_exe_link.h"

#include "opc/proxy/opcproxy.h"
#include "sim_control.h"
#include "tests/support/deadline.h"
#include "tests/support/leftover_servers.h"
#include "tests/support/process_runner.h"
#include "tests/support/sim_control_send.h"
#include "tools/simserver/apartment_thread.h"
#include "tools/simserver/sim_control_shapes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace simlink {
namespace {

// The one reference held on the server's control object; null means not connected. The process id
// below is set and cleared along with it.
ISimControl* g_control = nullptr;
DWORD g_serverProcessId = 0;
// Stays loaded when only the control object is released, and is freed by unregisterProxy.
HMODULE g_proxy = nullptr;
// Set once the 32-bit registration has succeeded, so that a reconnect does not repeat it and
// unregisterProxy undoes it only if it was made.
bool g_otherProxyRegistered = false;

// --sim-exe32=FOLDER: the 32-bit simserver.exe and tagwire_opcproxy.dll of
// that folder serve this (64-bit) program across processes; empty without it.
const std::string& otherBitnessFolder() {
    // Worked out on first use and then kept; the first matching argument wins. sizeof counts the
    // terminator, so 12 characters are compared and skipped: --sim-exe32=C:\out32 gives C:\out32.
    static const std::string folder = [] {
        static const char kOption[] = "--sim-exe32=";
        for (int i = 1; i < __argc; ++i) {
            if (std::strncmp(__argv[i], kOption, sizeof kOption - 1) == 0) {
                return std::string(__argv[i] + sizeof kOption - 1);
            }
        }
        return std::string();
    }();
    return folder;
}

std::string serverProgram() {
    return otherBitnessFolder().empty() ? std::string("simserver.exe") : otherBitnessFolder() + "\\simserver.exe";
}

// The control object's proxy lives on a thread of its own, in an apartment
// of its own, and every control call is made there: Wine 8.0 hands out a
// proxy that another thread of the same apartment is freeing, when two
// threads unmarshal, query or release proxies of one server process at once
// (docs/developing.md, Tests). The library under test makes its calls into
// the same server from the multithreaded apartment; with the control object
// apart, the two never share a proxy, whichever threads the test or the
// library use.
sim::ApartmentThread& controlThread() {
    static sim::ApartmentThread* thread = new sim::ApartmentThread;  // never destroyed: it runs until the end
    return *thread;
}

// Threads that never joined an apartment join the multithreaded one (the
// caller of connect() expects to be in it).
void joinApartment() {
    // One flag per thread, so each thread joins on its first call. The join is not undone here.
    thread_local bool joined = false;
    if (!joined) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        joined = true;
    }
}

// The 32-bit server process marshals with the 32-bit proxy, which its own
// regsvr32 (the one in SysWOW64) registers in the 32-bit registry view.
bool runOtherRegsvr32(bool unregister, std::string* problem) {
    char folder[MAX_PATH] = {};
    if (GetSystemWow64DirectoryA(folder, MAX_PATH) == 0) {
        *problem = "this system has no 32-bit system folder (GetSystemWow64Directory: " +
                   std::to_string(GetLastError()) + ")";
        return false;
    }
    // /s keeps regsvr32 from showing a message box, which would wait for a click until the
    // deadline.
    std::vector<std::string> args{"/s"};
    if (unregister) args.push_back("/u");
    args.push_back(otherBitnessFolder() + "\\" OPCPROXY_DLL_NAME);
    const ProcessResult run =
        runProgram(std::string(folder) + "\\regsvr32.exe", args, static_cast<int>(kTestDeadlineMs));
    // A run killed at the deadline fails here too, as its exit code is then not zero.
    if (!run.started || run.exitCode != 0) {
        *problem = "the 32-bit regsvr32 " + std::string(unregister ? "/u " : "") + args.back() + " failed (" +
                   std::to_string(run.exitCode) + "): " + run.err;
        return false;
    }
    return true;
}

// Each end of a cross-process call loads a proxy of its own bitness. With a 32-bit folder given,
// that proxy is registered first, then the one this program loads itself.
bool registerProxy(std::string* problem) {
    if (!otherBitnessFolder().empty() && !g_otherProxyRegistered) {
        if (!runOtherRegsvr32(false, problem)) return false;
        g_otherProxyRegistered = true;
    }
    if (g_proxy == nullptr) g_proxy = LoadLibraryA(OPCPROXY_DLL_NAME);  // once, also across restarts
    auto registerServer = g_proxy == nullptr ? nullptr
                                             : reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                                                   reinterpret_cast<void*>(GetProcAddress(g_proxy, "DllRegisterServer")));
    if (registerServer == nullptr || FAILED(registerServer())) {
        *problem = OPCPROXY_DLL_NAME " cannot be loaded or registered";
        return false;
    }
    return true;
}

// Undoes registerProxy as far as it got, and does nothing when neither proxy was set up. Failures
// are ignored because this is cleanup.
void unregisterProxy() {
    if (g_otherProxyRegistered) {
        std::string ignored;
        runOtherRegsvr32(true, &ignored);
        g_otherProxyRegistered = false;
    }
    if (g_proxy == nullptr) return;
    auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(g_proxy, "DllUnregisterServer")));
    // Has to come before FreeLibrary, as the function lives in that DLL.
    if (unregisterServer != nullptr) unregisterServer();
    FreeLibrary(g_proxy);
    g_proxy = nullptr;
}

// Starts the server program just to handle one switch and waits for it to exit, so the registry
// work is finished when this returns.
bool runServerSwitch(const char* option, std::string* problem) {
    const ProcessResult run = runProgram(serverProgram(), {option}, static_cast<int>(kTestDeadlineMs));
    if (!run.started || run.exitCode != 0) {
        *problem = serverProgram() + " " + option + " failed (" + std::to_string(run.exitCode) + "): " +
                   run.err;
        return false;
    }
    return true;
}

// With --sim-exe32 the server must be the 32-bit process: a 64-bit
// simserver.exe still registered in the 64-bit view would be preferred by COM
// and the run would not cross bitnesses at all.
bool serverIsOtherBitness(std::string* problem) {
    // Needs the process id that connect has just fetched from the control object.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, g_serverProcessId);
    BOOL wow64 = FALSE;
    const bool known = process != nullptr && IsWow64Process(process, &wow64);
    if (process != nullptr) CloseHandle(process);
    // A process under WOW64 is a 32-bit one on 64-bit Windows, which is what this run asks for.
    if (known && wow64) return true;
    *problem = known ? "the simulation server that answered is not the 32-bit simserver.exe"
                     : "the bitness of the simulation server process cannot be read: " + std::to_string(GetLastError());
    return false;
}

}  // namespace

bool requested() {
    // A substring search, so --sim-exe32=FOLDER switches this mode on as well, without a separate
    // --sim-exe.
    static const bool on = std::strstr(GetCommandLineA(), "--sim-exe") != nullptr;
    return on;
}

// Swaps the class id of the in-process server for that of its executable counterpart, ignoring the
// case of the hex digits. Null, an unknown id, or a run without the option gives the argument back
// unchanged.
const char* classIdText(const char* dllClassIdText) {
    if (!requested() || dllClassIdText == nullptr) return dllClassIdText;
    if (lstrcmpiA(dllClassIdText, SIMSERVER_CLSID_DA30_TEXT) == 0) return SIMSERVER_EXE_CLSID_DA30_TEXT;
    if (lstrcmpiA(dllClassIdText, SIMSERVER_CLSID_DA20_TEXT) == 0) return SIMSERVER_EXE_CLSID_DA20_TEXT;
    if (lstrcmpiA(dllClassIdText, SIMSERVER_CLSID_DA10_TEXT) == 0) return SIMSERVER_EXE_CLSID_DA10_TEXT;
    return dllClassIdText;
}

bool connect(std::string* problem) {
    if (g_control != nullptr) return true;
    if (!endLeftoverServersOnce(problem)) return false;
    joinApartment();
    if (!registerProxy(problem) || !runServerSwitch("/RegServer", problem)) return false;
    static const CLSID controlClass = SIMSERVER_EXE_CONTROL_CLSID;
    HRESULT hr = E_FAIL;
    controlThread().run([&] {
        hr = CoCreateInstance(controlClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ISimControl,
                              reinterpret_cast<void**>(&g_control));
        if (SUCCEEDED(hr) && g_control != nullptr) g_control->ProcessId(&g_serverProcessId);
    });
    if (FAILED(hr) || g_control == nullptr) {
        *problem = "the control object of simserver.exe cannot be created: " + std::to_string(hr);
        g_control = nullptr;
        return false;
    }
    if (!otherBitnessFolder().empty() && !serverIsOtherBitness(problem)) {
        releaseControl();
        return false;
    }
    return true;
}

bool disconnect(std::string* problem) {
    bool ended = true;
    if (g_control != nullptr) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, g_serverProcessId);
        controlThread().run([] { g_control->Release(); });
        g_control = nullptr;
        g_serverProcessId = 0;
        DWORD exitCode = STILL_ACTIVE;
        if (process == nullptr || WaitForSingleObject(process, kTestDeadlineMs) != WAIT_OBJECT_0) {
            *problem = "simserver.exe did not end after its last object was released";
            ended = false;
        } else if (GetExitCodeProcess(process, &exitCode) && exitCode != 0) {
            *problem = "simserver.exe ended with " + std::to_string(exitCode);
            ended = false;
        }
        if (process != nullptr) CloseHandle(process);
    }
    std::string ignored;
    runServerSwitch("/UnregServer", &ignored);
    unregisterProxy();
    return ended;
}

DWORD releaseControl() {
    const DWORD processId = g_serverProcessId;
    if (g_control != nullptr) controlThread().run([] { g_control->Release(); });
    g_control = nullptr;
    g_serverProcessId = 0;
    return processId;
}

// The proxy's release does not wait for a dead process.
void abandonKilledServer() {
    releaseControl();
}

bool connected() { return g_control != nullptr; }
DWORD serverProcessId() { return g_serverProcessId; }

// Each control of the list: its arguments through the holders of its shapes
// (sim_control_send.h), on the control thread.
#define SIM_CONTROL(name, member, Method, R, ...)                                                   \
    R sim_##name(SIM_PARAMS(__VA_ARGS__)) {                                                         \
        R rc = notReached<R>();                                                                     \
        controlThread().run(                                                                        \
            [&] { rc = carry<R>(g_control, &ISimControl::Method SIM_EACH(SIM_SEND, __VA_ARGS__)); }); \
        return rc;                                                                                  \
    }
#include "tools/simserver/sim_control_list.h"

int stopServer(const wchar_t* reason) {
    int rc = -1;
    controlThread().run([&] { rc = carry<int>(g_control, &ISimControl::Stop, SendTextOrNull(reason)); });
    return rc;
}

}  // namespace simlink
