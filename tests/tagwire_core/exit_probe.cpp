// Loads tagwire.dll, connects to the configuration named on the command line,
// waits for the first entry and returns from main while still connected, so
// the library's detach runs at process exit. Exit code 7 when connected and
// data arrived, other codes name the step that failed.
#include <windows.h>

#include "tagwire/tagwire.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    HMODULE sim = LoadLibraryA("simserver.dll");
    HMODULE module = LoadLibraryA("tagwire.dll");
    if (sim == nullptr || module == nullptr) return 2;
    auto connect = reinterpret_cast<decltype(&OPCconnect)>(reinterpret_cast<void*>(GetProcAddress(module, "OPCconnect")));
    auto check = reinterpret_cast<decltype(&OPCcheckQueue)>(reinterpret_cast<void*>(GetProcAddress(module, "OPCcheckQueue")));
    if (connect == nullptr || check == nullptr) return 3;
    if (connect(argv[1]) != 0) return 4;
    for (int waited = 0; check() == 0; waited += 10) {
        if (waited > 20000) return 5;
        Sleep(10);
    }
    return 7;
}
