// Loading and unloading a library that links the toolkit: no hang, no thread
// or server object left behind, and never unloaded while it is connected.
#include "tests/support/module_threads.h"
#include "tests/toolkit/sim_fixture.h"

namespace {

using testsupport::threadsStartedIn;

constexpr const char* kHostLibrary = "toolkit_unload_host.dll";

// The host library's exports.
struct HostLibrary {
    // There is no destructor that frees the library: a test that loads it gives the reference back
    // itself with FreeLibrary.
    HMODULE module = nullptr;
    // These three point into the image and may be called only while the library is loaded.
    int (*connect)() = nullptr;
    void (*disconnect)() = nullptr;
    int (*itemsWithData)() = nullptr;

    bool load() {
        module = LoadLibraryA(kHostLibrary);
        if (!module) return false;
        connect = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "host_connect")));
        disconnect = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "host_disconnect")));
        itemsWithData =
            reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "host_items_with_data")));
        return connect && disconnect && itemsWithData;
    }
    // The library's image: its worker threads start in it.
    const char* begin() const { return reinterpret_cast<const char*>(module); }
    // The PE headers at the start of the mapped image give its size: e_lfanew leads to the NT
    // headers, and SizeOfImage is added to the base. With a base of 0x10000000 and a size of
    // 0x5000 the end is 0x10005000, itself outside the range. The headers are read from memory, so
    // the library must still be loaded.
    const char* end() const {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(begin() + dos->e_lfanew);
        return begin() + nt->OptionalHeader.SizeOfImage;
    }
};

}  // namespace

TEST_F(ToolkitTest, LibraryDisconnectedAndUnloadedRepeatedlyLeavesNothing) {
    const char* begin = nullptr;
    const char* end = nullptr;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        HostLibrary host;
        ASSERT_TRUE(host.load());
        EXPECT_EQ(host.connect(), 1);
        begin = host.begin();
        end = host.end();
        // One worker for the one server, and the watchdog beside it.
        EXPECT_EQ(threadsStartedIn(begin, end), 2);
        EXPECT_TRUE(waitFor([&] { return host.itemsWithData() == 2; })) << "data changes and cyclic reads under way";
        host.disconnect();
        EXPECT_EQ(threadsStartedIn(begin, end), 0) << "the worker and the watchdog ended with the disconnect";
        ASSERT_TRUE(FreeLibrary(host.module));
        EXPECT_EQ(GetModuleHandleA(kHostLibrary), nullptr) << "the library stayed loaded";
        EXPECT_EQ(sim->liveServers(), 0);
        EXPECT_EQ(sim->outstandingRefs(), 0);
        EXPECT_EQ(sim->advisedSinks(), 0);
        EXPECT_EQ(sim->liveGroups(), 0);
    }
}

// FreeLibrary cannot disconnect: inside the detach notification no server
// may be called (an in-process server's threads may need the loader lock
// that the detaching thread holds). The connected library stays loaded and
// working instead, and goes once its servers are disconnected.
TEST_F(ToolkitTest, ALibraryFreedWhileConnectedStaysLoadedUntilItsServersAreDisconnected) {
    HostLibrary host;
    ASSERT_TRUE(host.load());
    ASSERT_EQ(host.connect(), 1);
    ASSERT_TRUE(waitFor([&] { return host.itemsWithData() == 2; }));
    const int sinks = sim->advisedSinks();
    EXPECT_EQ(sinks, 2) << "the data callback and the shutdown request";
    ASSERT_TRUE(FreeLibrary(host.module));
    EXPECT_EQ(GetModuleHandleA(kHostLibrary), host.module) << "a connected library was unloaded";
    EXPECT_EQ(threadsStartedIn(host.begin(), host.end()), 2) << "its worker (and the watchdog) run on";
    EXPECT_EQ(sim->liveServers(), 1);
    EXPECT_EQ(sim->advisedSinks(), sinks);
    EXPECT_GE(sim->forceCycle(), 0);  // callbacks still reach the loaded library

    HMODULE again = LoadLibraryA(kHostLibrary);
    ASSERT_EQ(again, host.module) << "the same library, still loaded";
    host.disconnect();
    ASSERT_TRUE(FreeLibrary(again));
    EXPECT_EQ(GetModuleHandleA(kHostLibrary), nullptr) << "the library stayed loaded after its disconnect";
    EXPECT_EQ(sim->liveServers(), 0);
    EXPECT_EQ(sim->outstandingRefs(), 0);
    EXPECT_EQ(sim->advisedSinks(), 0);
}

// The exit of a whole process is under test, so it happens in a child process, where a hang can be
// bounded by a timeout and a crash read from the exit code.
TEST_F(ToolkitTest, ProcessExitWithAConnectedLibraryEndsCleanly) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessA takes a non-const command line, hence an array and not a literal.
        char command[] = "toolkit_exit_probe.exe";
        ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        // Ending the child and closing the handles comes before the ASSERT, which would leave the
        // test at once and skip them.
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the exiting process hung";
        // Printed in hexadecimal because a crash ends the process with an exception code, such as
        // c0000005 for an access violation.
        EXPECT_EQ(code, 0u) << std::hex << code;
    }
}
