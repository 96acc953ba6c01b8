// main() of the loader tests. Before the tests run, a child copy of this
// program creates one window with its standard handles on NUL. Under Wine the
// first window of a session starts the desktop process, which keeps the
// standard output of whoever started it; started from here it would hold the
// test runner's pipe open after the tests end, and CTest would wait for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

int createOneWindow() {
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window) DestroyWindow(window);
    return window ? 0 : 1;
}

void startDesktopDetached() {
    char self[MAX_PATH];
    if (!GetModuleFileNameA(nullptr, self, MAX_PATH)) return;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    std::string cmd = std::string("\"") + self + "\" --create-one-window";
    if (CreateProcessA(self, &cmd[0], nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--create-one-window") == 0) return createOneWindow();
    startDesktopDetached();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
