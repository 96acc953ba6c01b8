// simserver.dll loaded into the calling process and its classes registered,
// so that COM finds the simulation server in-process; its control functions
// are then bound by name.
#pragma once

#include <windows.h>

#include <string>

#include "tools/simserver/simserver_control.h"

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

// Every control function of the simulation server (simserver_control.h), named
// as its member in the control list (tools/simserver/sim_control_list.h):
// sim_add_item is addItem. A new control reaches every test by its entry in
// that list.
struct SimControls {
    HMODULE module = nullptr;
    // The controls reach simserver.exe, in a process of its own (a test program
    // run with --sim-exe, see sim_exe_link.h); module is then null, and the
    // DLL's own controls (SIM_DLL_CONTROL in the list) stay null.
    bool overExe = false;
#define SIM_CONTROL(name, member, ...) decltype(&::sim_##name) member = nullptr;
#define SIM_DLL_CONTROL(name, member, ...) decltype(&::sim_##name) member = nullptr;
#include "tools/simserver/sim_control_list.h"
};

// Loads and registers simserver.dll and binds every control function, once
// per process (with --sim-exe: starts simserver.exe and binds its controls
// instead); null, with the reason in *problem, when it cannot.
SimControls* simControls(std::string* problem);
