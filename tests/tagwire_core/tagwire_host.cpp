#include "tagwire_host.h"

#include "tests/support/process_runner.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_exe_session.h"
#include "tests/support/sim_server_loader.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The initializer runs for its effect: the call is made during static initialization, without a
// test having to ask for it.
const auto* const kExeSession = simlink::endServerAfterLastTest();

std::string tagwireDllPath() {
    static const char kOption[] = "--tagwire-dll=";
    for (int i = 1; i < __argc; ++i) {
        if (std::strncmp(__argv[i], kOption, sizeof kOption - 1) == 0) return __argv[i] + sizeof kOption - 1;
    }
    return "tagwire.dll";
}

}  // namespace

std::string loadTagwireHost(TagwireApi& api) {
    std::string error;
    return loadTagwire(tagwireDllPath(), api, error, TagwireNames::plainAndDecorated) ? std::string() : error;
}

std::string loadSimulation() {
    std::string problem;
    return simControls(&problem) ? std::string() : problem;
}

SimControls& simServer() {
    // Fallback when nothing is bound, so the returned reference is valid even then; callers check
    // the member they need for null.
    static SimControls unbound;
    SimControls* controls = simControls(nullptr);
    return controls ? *controls : unbound;
}

const std::string& scratchFolder() {
    // The lambda runs on the first call alone; the process ID in the name keeps two runs at the
    // same time apart.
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
        // The block closes the stream, so the whole text is written before osftool opens the file.
        std::ofstream out(source, std::ios::binary);
        out << description;
    }
    const ProcessResult run = runCommandLine("osftool.exe build \"" + source + "\" -o \"" + target + "\"", 30000);
    if (!run.started) {
        *error = "osftool.exe could not be started: " + run.err;
        return "";
    }
    if (run.exitCode != 0) {
        *error = "osftool build failed (" + std::to_string(run.exitCode) + ") on:\n" + description + "\n" + run.err;
        return "";
    }
    return target;
}

std::string simDescription(const std::vector<std::string>& itemIds, const std::string& classId) {
    std::string text = "[server]\nname = \"Sim\"\nclass id = " +
                       (classId.empty() ? std::string(simlink::classIdText(SIMSERVER_CLSID_DA30_TEXT)) : classId) +
                       "\n[group]\nname = \"G\"\nupdate rate = 10\n";
    for (const std::string& id : itemIds) text += "[item]\nid = \"" + id + "\"\n";
    return text;
}

int waitForEntries(const TagwireApi& api, int count, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    int seen = api.checkQueue();
    // The unsigned difference survives the wrap of GetTickCount: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, 32 ms.
    while (seen < count && GetTickCount() - start < timeoutMs) {
        Sleep(5);
        seen = api.checkQueue();
    }
    return seen;
}

std::vector<QueueEntry> drainQueue(const TagwireApi& api) {
    std::vector<QueueEntry> entries;
    // The count is taken once, so entries that arrive during the loop stay for the next call.
    for (int waiting = api.checkQueue(); waiting > 0; --waiting) entries.push_back(readEntry(api));
    return entries;
}

int processThreadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    // A thread snapshot covers the whole system, whatever process ID was passed, hence the owner
    // check.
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
