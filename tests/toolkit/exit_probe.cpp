// Loads the unload-test library, connects it and ends the process while the
// server's worker runs: the library's detach then runs with the process
// exiting. Exit code 0 when it got that far; a crash or hang shows instead.
#include <windows.h>

int main() {
    HMODULE host = LoadLibraryA("toolkit_unload_host.dll");
    if (!host) return 2;
    auto connect = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(host, "host_connect")));
    if (!connect || connect() != 1) return 3;
    Sleep(50);  // data changes and cyclic reads under way
    ExitProcess(0);
}
