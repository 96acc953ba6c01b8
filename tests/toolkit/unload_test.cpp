// Loading and unloading a library whose detach tears the toolkit down: no
// hang, no thread or server object left behind.
#include "tests/toolkit/sim_fixture.h"

#include <tlhelp32.h>

namespace {

using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadStartAddress = 9;  // ThreadQuerySetWin32StartAddress

// Threads of this process that started in [begin, end).
int threadsStartedIn(const char* begin, const char* end) {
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

}  // namespace

TEST_F(ToolkitTest, LibraryLoadedAndUnloadedRepeatedlyLeavesNothing) {
    const char* begin = nullptr;
    const char* end = nullptr;
    int during = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        HMODULE host = LoadLibraryA("toolkit_unload_host.dll");
        ASSERT_NE(host, nullptr);
        auto connect = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "host_connect")));
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect(), 1);  // one worker for the one server
        // The library's image: its worker threads start in it.
        begin = reinterpret_cast<const char*>(host);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(host);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(begin + dos->e_lfanew);
        end = begin + nt->OptionalHeader.SizeOfImage;
        during = threadsStartedIn(begin, end);
        EXPECT_EQ(during, 1);
        auto withData =
            reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "host_items_with_data")));
        ASSERT_NE(withData, nullptr);
        EXPECT_TRUE(waitFor([&] { return withData() == 2; })) << "data changes and cyclic reads under way";
        ASSERT_TRUE(FreeLibrary(host));
        EXPECT_EQ(sim->liveServers(), 0);
        EXPECT_EQ(sim->outstandingRefs(), 0);
        EXPECT_EQ(sim->advisedSinks(), 0);
        EXPECT_EQ(sim->liveGroups(), 0);
    }
    // The workers finish leaving once the loader lock is free again.
    EXPECT_TRUE(waitFor([&] { return threadsStartedIn(begin, end) == 0; }))
        << threadsStartedIn(begin, end) << " threads of the unloaded library";
}

TEST_F(ToolkitTest, ProcessExitWithAConnectedLibraryEndsCleanly) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        char command[] = "toolkit_exit_probe.exe";
        ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the exiting process hung";
        EXPECT_EQ(code, 0u) << std::hex << code;
    }
}
