// Loads the unload-test library, connects it and ends the process while the
// server's worker runs: the library's detach then runs with the process
// exiting. Exit code 0 when it got that far; a crash or hang shows instead.
#include <windows.h>

int main() {
    HMODULE host = LoadLibraryA("toolkit_unload_host.dll");
    if (!host) return 2;
    auto connect = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "host_connect")));
    auto withData =
        reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "host_items_with_data")));
    if (!connect || !withData || connect() != 1) return 3;
    // Data changes and cyclic reads under way, then end.
    const DWORD start = GetTickCount();
    while (withData() != 2) {
        if (GetTickCount() - start > 20000) return 4;
        Sleep(5);
    }
    ExitProcess(0);
}
