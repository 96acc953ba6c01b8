#include "tests/support/sim_exe_link.h"

#include "opc/proxy/opcproxy.h"
#include "sim_control.h"
#include "tests/support/deadline.h"
#include "tests/support/leftover_servers.h"
#include "tests/support/process_runner.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace simlink {
namespace {

ISimControl* g_control = nullptr;
DWORD g_serverProcessId = 0;
HMODULE g_proxy = nullptr;
bool g_otherProxyRegistered = false;

// --sim-exe32=FOLDER: the 32-bit simserver.exe and tagwire_opcproxy.dll of
// that folder serve this (64-bit) program across processes; empty without it.
const std::string& otherBitnessFolder() {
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

// Threads that never joined an apartment join the multithreaded one, where
// the control object's proxy lives.
void joinApartment() {
    thread_local bool joined = false;
    if (!joined) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        joined = true;
    }
}

// Calls one method; -1 when the call failed on its way.
template <class Call>
int call(Call body) {
    if (g_control == nullptr) return -1;
    joinApartment();
    int result = -1;
    return SUCCEEDED(body(&result)) ? result : -1;
}

VARIANT copyOrEmpty(const VARIANT* value) {
    VARIANT v;
    VariantInit(&v);
    if (value != nullptr) VariantCopy(&v, const_cast<VARIANT*>(value));
    return v;
}

// The argument of a method taking a VARIANT by value (the proxy copies it).
template <class Call>
int callWithValue(const VARIANT* value, Call body) {
    VARIANT v = copyOrEmpty(value);
    const int rc = call([&](int* result) { return body(v, result); });
    VariantClear(&v);
    return rc;
}

int copyUtf8(BSTR text, char* buffer, int size) {
    std::string utf8;
    if (text != nullptr && SysStringLen(text) > 0) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0,
                                          nullptr, nullptr);
        utf8.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), &utf8[0], n, nullptr, nullptr);
    }
    if (buffer == nullptr || size <= 0) return -1;
    if (static_cast<int>(utf8.size()) >= size) {
        buffer[0] = 0;
        return -1;
    }
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return static_cast<int>(utf8.size());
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
    std::vector<std::string> args{"/s"};
    if (unregister) args.push_back("/u");
    args.push_back(otherBitnessFolder() + "\\" OPCPROXY_DLL_NAME);
    const ProcessResult run =
        runProgram(std::string(folder) + "\\regsvr32.exe", args, static_cast<int>(kTestDeadlineMs));
    if (!run.started || run.exitCode != 0) {
        *problem = "the 32-bit regsvr32 " + std::string(unregister ? "/u " : "") + args.back() + " failed (" +
                   std::to_string(run.exitCode) + "): " + run.err;
        return false;
    }
    return true;
}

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

void unregisterProxy() {
    if (g_otherProxyRegistered) {
        std::string ignored;
        runOtherRegsvr32(true, &ignored);
        g_otherProxyRegistered = false;
    }
    if (g_proxy == nullptr) return;
    auto unregisterServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(g_proxy, "DllUnregisterServer")));
    if (unregisterServer != nullptr) unregisterServer();
    FreeLibrary(g_proxy);
    g_proxy = nullptr;
}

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
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, g_serverProcessId);
    BOOL wow64 = FALSE;
    const bool known = process != nullptr && IsWow64Process(process, &wow64);
    if (process != nullptr) CloseHandle(process);
    if (known && wow64) return true;
    *problem = known ? "the simulation server that answered is not the 32-bit simserver.exe"
                     : "the bitness of the simulation server process cannot be read: " + std::to_string(GetLastError());
    return false;
}

}  // namespace

bool requested() {
    static const bool on = std::strstr(GetCommandLineA(), "--sim-exe") != nullptr;
    return on;
}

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
    const HRESULT hr = CoCreateInstance(controlClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ISimControl,
                                        reinterpret_cast<void**>(&g_control));
    if (FAILED(hr) || g_control == nullptr) {
        *problem = "the control object of simserver.exe cannot be created: " + std::to_string(hr);
        g_control = nullptr;
        return false;
    }
    g_control->ProcessId(&g_serverProcessId);
    if (!otherBitnessFolder().empty() && !serverIsOtherBitness(problem)) {
        releaseControl();
        return false;
    }
    return true;
}

bool disconnect(std::string* problem) {
    bool ended = true;
    if (g_control != nullptr) {
        joinApartment();
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, g_serverProcessId);
        g_control->Release();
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
    if (g_control != nullptr) {
        joinApartment();
        g_control->Release();
    }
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
ISimControl* control() { return g_control; }

int sim_reset(void) {
    return call([](int* r) { return g_control->Reset(r); });
}
int sim_add_item(const wchar_t* item_id, VARTYPE vt, DWORD rights, const wchar_t* description, const VARIANT* value) {
    if (item_id == nullptr) return -1;
    return callWithValue(value, [&](VARIANT v, int* r) {
        return g_control->AddItem(item_id, vt, rights, description ? description : L"", value != nullptr, v, r);
    });
}
int sim_remove_item(const wchar_t* item_id) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->RemoveItem(item_id, r); });
}
int sim_add_items_bulk(const wchar_t* prefix, int count, VARTYPE vt) {
    if (prefix == nullptr) return -1;
    return call([&](int* r) { return g_control->AddItemsBulk(prefix, count, vt, r); });
}
int sim_set_value(const wchar_t* item_id, const VARIANT* value) {
    if (item_id == nullptr || value == nullptr) return -1;
    return callWithValue(value, [&](VARIANT v, int* r) { return g_control->SetValue(item_id, v, r); });
}
int sim_set_value_text(const wchar_t* item_id, const wchar_t* text) {
    if (item_id == nullptr || text == nullptr) return -1;
    return call([&](int* r) { return g_control->SetValueText(item_id, text, r); });
}
int sim_set_quality(const wchar_t* item_id, WORD quality) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->SetQuality(item_id, quality, r); });
}
int sim_set_timestamp(const wchar_t* item_id, unsigned long long filetime) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->SetTimestamp(item_id, filetime, r); });
}
int sim_set_vqt(const wchar_t* item_id, const VARIANT* value, WORD quality, unsigned long long filetime) {
    if (item_id == nullptr || value == nullptr) return -1;
    return callWithValue(value,
                         [&](VARIANT v, int* r) { return g_control->SetVqt(item_id, v, quality, filetime, r); });
}
int sim_set_vqt_prefix(const wchar_t* prefix, const VARIANT* value, WORD quality, unsigned long long filetime) {
    if (prefix == nullptr || value == nullptr) return -1;
    return callWithValue(value,
                         [&](VARIANT v, int* r) { return g_control->SetVqtPrefix(prefix, v, quality, filetime, r); });
}
int sim_bump_prefix(const wchar_t* prefix) {
    if (prefix == nullptr) return -1;
    return call([&](int* r) { return g_control->BumpPrefix(prefix, r); });
}
int sim_get_item(const wchar_t* item_id, VARIANT* value, WORD* quality, unsigned long long* filetime) {
    if (item_id == nullptr) return -1;
    VARIANT v;
    VariantInit(&v);
    WORD q = 0;
    ULONGLONG t = 0;
    const int rc = call([&](int* r) { return g_control->GetItem(item_id, &v, &q, &t, r); });
    if (value != nullptr) {
        *value = v;  // the caller clears it
    } else {
        VariantClear(&v);
    }
    if (quality != nullptr) *quality = q;
    if (filetime != nullptr) *filetime = t;
    return rc;
}
int sim_set_analog_range(const wchar_t* item_id, double low, double high) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->SetAnalogRange(item_id, low, high, r); });
}
int sim_add_public_group(const wchar_t* name, DWORD update_rate, const wchar_t* const* item_ids, int count) {
    if (name == nullptr || count < 0 || (count > 0 && item_ids == nullptr)) return -1;
    VARIANT ids;
    VariantInit(&ids);
    if (count > 0) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
        if (array == nullptr) return -1;
        for (LONG i = 0; i < count; ++i) {
            BSTR id = SysAllocString(item_ids[i] ? item_ids[i] : L"");
            SafeArrayPutElement(array, &i, id);
            SysFreeString(id);
        }
        V_VT(&ids) = VT_ARRAY | VT_BSTR;
        V_ARRAY(&ids) = array;
    }
    const int rc = call([&](int* r) { return g_control->AddPublicGroup(name, update_rate, ids, r); });
    VariantClear(&ids);
    return rc;
}
int sim_fail_item_reads(const wchar_t* item_id, int count, HRESULT hr) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->FailItemReads(item_id, count, hr, r); });
}
int sim_fail_item_writes(const wchar_t* item_id, int count, HRESULT hr) {
    if (item_id == nullptr) return -1;
    return call([&](int* r) { return g_control->FailItemWrites(item_id, count, hr, r); });
}
int sim_fail_call(const char* method, int count, HRESULT hr) {
    if (method == nullptr) return -1;
    return call([&](int* r) { return g_control->FailCall(method, count, hr, r); });
}
int sim_hold_call(const char* method) {
    if (method == nullptr) return -1;
    return call([&](int* r) { return g_control->HoldCall(method, r); });
}
int sim_wait_held_call(const char* method, int timeout_ms) {
    if (method == nullptr) return -1;
    return call([&](int* r) { return g_control->WaitHeldCall(method, timeout_ms, r); });
}
int sim_release_call(const char* method) {
    if (method == nullptr) return -1;
    return call([&](int* r) { return g_control->ReleaseCall(method, r); });
}
int sim_shutdown(const wchar_t* reason) {
    return call([&](int* r) { return g_control->Shutdown(reason != nullptr, reason ? reason : L"", r); });
}
int sim_set_server_state(int state) {
    return call([&](int* r) { return g_control->SetServerState(state, r); });
}
int sim_run_simulation(int run) {
    return call([&](int* r) { return g_control->RunSimulation(run, r); });
}
int sim_force_cycle(void) {
    return call([](int* r) { return g_control->ForceCycle(r); });
}
int sim_set_async_delay(int ms) {
    return call([&](int* r) { return g_control->SetAsyncDelay(ms, r); });
}
int sim_marshal_callbacks(int on) {
    return call([&](int* r) { return g_control->MarshalCallbacks(on, r); });
}
int sim_record_clear(void) {
    return call([](int* r) { return g_control->RecordClear(r); });
}
int sim_record_enable(int on) {
    return call([&](int* r) { return g_control->RecordEnable(on, r); });
}
int sim_record_count(void) {
    return call([](int* r) { return g_control->RecordCount(r); });
}
int sim_record_get(int index, char* buffer, int size) {
    BSTR line = nullptr;
    const int rc = call([&](int* r) { return g_control->RecordGet(index, &line, r); });
    const int copied = rc >= 0 ? copyUtf8(line, buffer, size) : -1;
    if (rc < 0 && buffer != nullptr && size > 0) buffer[0] = 0;
    SysFreeString(line);
    return copied;
}
int sim_record_count_of(const char* method) {
    if (method == nullptr) return -1;
    return call([&](int* r) { return g_control->RecordCountOf(method, r); });
}
unsigned long sim_last_call_thread(const char* method) {
    if (method == nullptr || g_control == nullptr) return 0;
    joinApartment();
    DWORD thread = 0;
    return SUCCEEDED(g_control->LastCallThread(method, &thread)) ? thread : 0;
}
int sim_last_logon_user(char* buffer, int size) {
    BSTR user = nullptr;
    const int rc = call([&](int* r) { return g_control->LastLogonUser(&user, r); });
    const int copied = rc >= 0 ? copyUtf8(user, buffer, size) : -1;
    SysFreeString(user);
    return copied;
}
int sim_live_servers(void) {
    return call([](int* r) { return g_control->LiveServers(r); });
}
int sim_live_groups(void) {
    return call([](int* r) { return g_control->LiveGroups(r); });
}
int sim_outstanding_refs(void) {
    return call([](int* r) { return g_control->OutstandingRefs(r); });
}
int sim_advised_sinks(void) {
    return call([](int* r) { return g_control->AdvisedSinks(r); });
}
int stopServer(const wchar_t* reason) {
    return call([&](int* r) { return g_control->Stop(reason != nullptr, reason ? reason : L"", r); });
}

}  // namespace simlink
