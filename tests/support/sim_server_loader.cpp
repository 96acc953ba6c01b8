/*
 * Gives a test process one shared table of control functions, bound either to the exports of the
 * DLL loaded here or to the link functions that carry a call to the server process. The two
 * binders report problems through one string, and the table is handed out only once a module or
 * the EXE flag is recorded in it. The first request settles the outcome for the life of the
 * process.
 */
#include "tests/support/sim_server_loader.h"

#include "tests/support/sim_exe_link.h"

HMODULE loadSimServer(std::string* problem) {
    HMODULE module = LoadLibraryA("simserver.dll");
    if (module == nullptr) {
        if (problem) *problem = "LoadLibrary(simserver.dll) failed: " + std::to_string(GetLastError());
        return nullptr;
    }
    auto registerServer =
        reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    if (registerServer == nullptr || FAILED(registerServer())) {
        if (problem) *problem = "DllRegisterServer of simserver.dll failed";
        return nullptr;
    }
    return module;
}

bool bindSimExport(HMODULE module, const char* name, void** out, std::string* problem) {
    *out = reinterpret_cast<void*>(GetProcAddress(module, name));
    // Appends instead of assigning, so bindAll() can go through the whole list and name all the
    // missing exports in one message.
    if (*out == nullptr && problem) *problem += std::string("simserver.dll lacks ") + name + "; ";
    return *out != nullptr;
}

namespace {

SimControls bindAll(std::string& failure) {
    SimControls bound;
    HMODULE module = loadSimServer(&failure);
    if (module == nullptr) return bound;
#define SIM_CONTROL(name, member, ...) bindSimExport(module, "sim_" #name, bound.member, &failure);
#define SIM_DLL_CONTROL(name, member, ...) bindSimExport(module, "sim_" #name, bound.member, &failure);
#include "tools/simserver/sim_control_list.h"
    // One missing export is enough to leave module null, and simControls() then returns null
    // although other members are bound.
    if (failure.empty()) bound.module = module;
    return bound;
}

// The control functions of simserver.exe: the same signatures, carried to
// the server's process.
SimControls bindExe(std::string& failure) {
    SimControls bound;
    if (!simlink::connect(&failure)) return bound;
#define SIM_CONTROL(name, member, ...) bound.member = simlink::sim_##name;
#include "tools/simserver/sim_control_list.h"
    bound.overExe = true;
    return bound;
}

}  // namespace

SimControls* simControls(std::string* problem) {
    static std::string failure;
    // Initialised on the first call only: a failure is kept as well, and later calls repeat its
    // text without another attempt.
    static SimControls controls = simlink::requested() ? bindExe(failure) : bindAll(failure);
    const bool ready = controls.module != nullptr || controls.overExe;
    if (!ready && problem) *problem = failure;
    return ready ? &controls : nullptr;
}
