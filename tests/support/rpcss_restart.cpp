/*
 * Finds processes by executable name in a Toolhelp snapshot and uses that to end Wine's rpcss.exe,
 * waiting for each one found. On Windows it reports success before looking at any process.
 */
#include "tests/support/rpcss_restart.h"

#include "tests/support/deadline.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// Wine's ntdll exports wine_get_version; the one of Windows does not.
bool isWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

std::vector<DWORD> processesNamed(const char* name) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot looks the same to the caller as no match.
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, name) == 0) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

bool restartRpcss(std::string* problem) {
    if (!isWine()) return true;  // a Windows rpcss is a system service: never ended
    for (DWORD id : processesNamed("rpcss.exe")) {
        // SYNCHRONIZE is needed for the wait below, since TerminateProcess returns before the
        // process has ended.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;  // ended meanwhile
        TerminateProcess(process, 1);
        const bool ended = WaitForSingleObject(process, kTestDeadlineMs) == WAIT_OBJECT_0;
        CloseHandle(process);
        if (!ended) {
            *problem = "rpcss.exe (" + std::to_string(id) + ") did not end";
            return false;
        }
    }
    return true;
}
