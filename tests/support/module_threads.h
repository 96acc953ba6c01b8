// The threads of this process that a module started: those whose start
// address lies in the module's image. A library's worker and watchdog
// threads start in it, so their number shows when they have ended.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

namespace testsupport {

inline int threadsStartedIn(const char* begin, const char* end) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    constexpr int kThreadStartAddress = 9;  // ThreadQuerySetWin32StartAddress
    auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (!query || snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        const char* start = nullptr;
        query(thread, kThreadStartAddress, &start, sizeof start, nullptr);
        CloseHandle(thread);
        if (start >= begin && start < end) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

inline int threadsStartedIn(HMODULE module) {
    const char* begin = reinterpret_cast<const char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(begin + dos->e_lfanew);
    return threadsStartedIn(begin, begin + nt->OptionalHeader.SizeOfImage);
}

}  // namespace testsupport
