// Loads tagwire.dll, connects the configuration named on the command line,
// waits for its first data, disconnects and frees the library, as many rounds
// as asked, with the simulation server's unload wait on: the server's
// DllCanUnloadNow then waits for a thread of its own, and a library whose
// unload makes COM ask it (under the loader lock) hangs in FreeLibrary.
// Prints one line per finished round; exit code 0 when every round finished,
// other codes name the step that failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tools/simserver/simserver_control.h"

namespace {

template <class F>
F bind(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const int rounds = std::atoi(argv[2]);
    HMODULE sim = LoadLibraryA("simserver.dll");
    if (sim == nullptr) return 2;
    auto setUnloadWait = bind<decltype(&sim_set_unload_wait)>(sim, "sim_set_unload_wait");
    if (setUnloadWait == nullptr || setUnloadWait(1) != 0) return 3;
    for (int round = 1; round <= rounds; ++round) {
        HMODULE module = LoadLibraryA("tagwire.dll");
        if (module == nullptr) return 10;
        auto connect = bind<decltype(&OPCconnect)>(module, "OPCconnect");
        auto check = bind<decltype(&OPCcheckQueue)>(module, "OPCcheckQueue");
        auto disconnect = bind<decltype(&OPCdisconnect)>(module, "OPCdisconnect");
        if (connect == nullptr || check == nullptr || disconnect == nullptr) return 11;
        if (connect(argv[1]) != 0) return 12;
        if (!waitUntil([&] { return check() > 0; })) return 13;
        if (disconnect() != 1) return 14;
        if (!FreeLibrary(module)) return 15;
        if (GetModuleHandleA("tagwire.dll") != nullptr) return 16;
        std::printf("round %d unloaded\n", round);
        std::fflush(stdout);
    }
    return 0;
}
