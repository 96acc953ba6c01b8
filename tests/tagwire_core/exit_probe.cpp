// Loads tagwire.dll, connects to the configuration named on the command line,
// waits for the first entry and returns from main while still connected, so
// the library's detach runs at process exit. Exit code 7 when connected and
// data arrived, other codes name the step that failed.
//
// With a second argument, an item path of the configuration's callback group:
// the server then holds that item's read, the read gives up after the answer
// time, OPCdisconnect and FreeLibrary return at once (the worker left in the
// server keeps the library loaded), and main returns with the call still held
// in the server. Exit code 8 when each step did what it should.
#include <windows.h>

#include "tagwire/tagwire.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    HMODULE sim = LoadLibraryA("simserver.dll");
    HMODULE module = LoadLibraryA("tagwire.dll");
    if (sim == nullptr || module == nullptr) return 2;
    auto bound = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    auto connect = reinterpret_cast<decltype(&OPCconnect)>(bound("OPCconnect"));
    auto check = reinterpret_cast<decltype(&OPCcheckQueue)>(bound("OPCcheckQueue"));
    auto setAnswerTime = reinterpret_cast<decltype(&OPCsetAnswerTime)>(bound("OPCsetAnswerTime"));
    auto readValue = reinterpret_cast<decltype(&OPCreadValue)>(bound("OPCreadValue"));
    auto disconnect = reinterpret_cast<decltype(&OPCdisconnect)>(bound("OPCdisconnect"));
    auto holdCall = reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(sim, "sim_hold_call")));
    if (!connect || !check || !setAnswerTime || !readValue || !disconnect || !holdCall) return 3;
    if (connect(argv[1]) != 0) return 4;
    for (int waited = 0; check() == 0; waited += 10) {
        if (waited > 20000) return 5;
        Sleep(10);
    }
    if (argc < 3) return 7;

    setAnswerTime(300);
    if (holdCall("IOPCAsyncIO3::ReadMaxAge") != 0) return 9;
    DWORD start = GetTickCount();
    if (readValue(argv[2], 0) != 0) return 10;  // the server did not answer
    if (GetTickCount() - start > 10000) return 11;
    start = GetTickCount();
    if (disconnect() != 1 || GetTickCount() - start > 10000) return 12;
    start = GetTickCount();
    FreeLibrary(module);
    if (GetTickCount() - start > 10000) return 13;
    if (GetModuleHandleA("tagwire.dll") == nullptr) return 14;  // the waiting worker keeps it loaded
    return 8;
}
