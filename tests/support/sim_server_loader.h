// simserver.dll loaded into the calling process and its classes registered,
// so that COM finds the simulation server in-process; its control functions
// are then bound by name.
#pragma once

#include <windows.h>

#include <string>

// Loads simserver.dll (beside the program) and calls its DllRegisterServer.
// The module, or null with the reason in *problem.
HMODULE loadSimServer(std::string* problem);

// Binds the export `name` of `module` to `out`; false, with the reason added
// to *problem, when the module lacks it.
bool bindSimExport(HMODULE module, const char* name, void** out, std::string* problem);

template <class F>
bool bindSimExport(HMODULE module, const char* name, F& out, std::string* problem) {
    void* address = nullptr;
    const bool found = bindSimExport(module, name, &address, problem);
    out = reinterpret_cast<F>(address);
    return found;
}
