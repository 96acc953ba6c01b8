#include "tagwire_host.h"

#include <tlhelp32.h>

#include <cstdio>
#include <fstream>

namespace {

template <class F>
bool bindPair(HMODULE module, const char* plain, const char* decorated, F& out, std::string& error) {
    FARPROC a = GetProcAddress(module, plain);
    FARPROC b = GetProcAddress(module, decorated);
    if (a == nullptr || b == nullptr || a != b) {
        error += std::string(plain) + "/" + decorated + " missing or different; ";
        return false;
    }
    out = reinterpret_cast<F>(reinterpret_cast<void*>(a));
    return true;
}

template <class F>
void bindSim(HMODULE module, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (out == nullptr) error += std::string(name) + " missing; ";
}

std::vector<MessageBoxCatcher::Box>& caughtBoxes() {
    static std::vector<MessageBoxCatcher::Box> boxes;
    return boxes;
}

LRESULT CALLBACK cbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char className[64] = {};
        GetClassNameA(window, className, sizeof className);
        if (std::string(className) == "#32770") {
            char caption[256] = {};
            char text[1024] = {};
            GetWindowTextA(window, caption, sizeof caption);
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            caughtBoxes().push_back({caption, text});
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

std::string TagwireApi::load() {
    module = LoadLibraryA("tagwire.dll");
    if (module == nullptr) return "LoadLibrary(tagwire.dll) failed: " + std::to_string(GetLastError());
    std::string error;
    bindPair(module, "OPCconnect", "_OPCconnect@4", connect, error);
    bindPair(module, "OPCdisconnect", "_OPCdisconnect@0", disconnect, error);
    bindPair(module, "OPCreconnect", "_OPCreconnect@0", reconnect, error);
    bindPair(module, "OPCsetNSdelimiter", "_OPCsetNSdelimiter@4", setNSdelimiter, error);
    bindPair(module, "OPCsetFilterMode", "_OPCsetFilterMode@4", setFilterMode, error);
    bindPair(module, "OPCcheckQueue", "_OPCcheckQueue@0", checkQueue, error);
    bindPair(module, "OPCreadQueue", "_OPCreadQueue@24", readQueue, error);
    bindPair(module, "OPCreadValue", "_OPCreadValue@8", readValue, error);
    bindPair(module, "OPCwriteValue", "_OPCwriteValue@8", writeValue, error);
    return error;
}

void TagwireApi::unload() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
}

std::string SimApi::load() {
    if (module != nullptr) return "";
    module = LoadLibraryA("simserver.dll");
    if (module == nullptr) return "LoadLibrary(simserver.dll) failed: " + std::to_string(GetLastError());
    auto registerServer = reinterpret_cast<HRESULT(__stdcall*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    if (registerServer == nullptr || FAILED(registerServer())) return "DllRegisterServer of simserver.dll failed";
    std::string error;
    bindSim(module, "sim_reset", reset, error);
    bindSim(module, "sim_add_item", addItem, error);
    bindSim(module, "sim_set_vqt", setVqt, error);
    bindSim(module, "sim_set_value", setValue, error);
    bindSim(module, "sim_force_cycle", forceCycle, error);
    bindSim(module, "sim_run_simulation", runSimulation, error);
    bindSim(module, "sim_fail_item_writes", failItemWrites, error);
    bindSim(module, "sim_live_servers", liveServers, error);
    bindSim(module, "sim_live_groups", liveGroups, error);
    bindSim(module, "sim_add_items_bulk", addItemsBulk, error);
    bindSim(module, "sim_bump_prefix", bumpPrefix, error);
    return error;
}

SimApi& simServer() {
    static SimApi api;
    return api;
}

const std::string& scratchFolder() {
    static const std::string folder = [] {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        std::string path = std::string(temp) + "tagwire_core_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
        return path;
    }();
    return folder;
}

std::string buildConfiguration(const std::string& name, const std::string& description, std::string* error) {
    const std::string source = scratchFolder() + name + ".txt";
    const std::string target = scratchFolder() + name;
    {
        std::ofstream out(source, std::ios::binary);
        out << description;
    }
    std::string command = "osftool.exe build \"" + source + "\" -o \"" + target + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        *error = "osftool.exe could not be started: " + std::to_string(GetLastError());
        return "";
    }
    WaitForSingleObject(process.hProcess, 30000);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (exitCode != 0) {
        *error = "osftool build failed (" + std::to_string(exitCode) + ") on:\n" + description;
        return "";
    }
    return target;
}

std::string simDescription(const std::vector<std::string>& itemIds, const std::string& classId) {
    std::string text = "[server]\nname = \"Sim\"\nclass id = " +
                       (classId.empty() ? std::string(SIMSERVER_CLSID_DA30_TEXT) : classId) +
                       "\n[group]\nname = \"G\"\nupdate rate = 10\n";
    for (const std::string& id : itemIds) text += "[item]\nid = \"" + id + "\"\n";
    return text;
}

MessageBoxCatcher::MessageBoxCatcher() {
    caughtBoxes().clear();
    hook_ = SetWindowsHookExA(WH_CBT, cbtHook, nullptr, GetCurrentThreadId());
}

MessageBoxCatcher::~MessageBoxCatcher() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

const std::vector<MessageBoxCatcher::Box>& MessageBoxCatcher::boxes() const { return caughtBoxes(); }

QueueEntry readEntry(const TagwireApi& api) {
    std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
        quality(TAGWIRE_MAX_QUALITY_TEXT);
    QueueEntry entry;
    entry.readError = entry.writeError = 0x7EADBEEF;
    entry.result = api.readQueue(path.data(), &entry.readError, value.data(), time.data(), quality.data(),
                                 &entry.writeError);
    entry.path.assign(path.data(), strnlen(path.data(), path.size()));
    entry.value.assign(value.data(), strnlen(value.data(), value.size()));
    entry.time.assign(time.data(), strnlen(time.data(), time.size()));
    entry.quality.assign(quality.data(), strnlen(quality.data(), quality.size()));
    return entry;
}

int waitForEntries(const TagwireApi& api, int count, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    int seen = api.checkQueue();
    while (seen < count && GetTickCount() - start < timeoutMs) {
        Sleep(5);
        seen = api.checkQueue();
    }
    return seen;
}

std::vector<QueueEntry> drainQueue(const TagwireApi& api) {
    std::vector<QueueEntry> entries;
    for (int waiting = api.checkQueue(); waiting > 0; --waiting) entries.push_back(readEntry(api));
    return entries;
}

int processThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

unsigned long long utcFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::string simPath(const std::string& itemId) {
    const char d = TAGWIRE_DEFAULT_DELIMITER;
    return std::string("Sim") + d + "G" + d + itemId;
}
