#include "sim_server_loader.h"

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
    if (*out == nullptr && problem) *problem += std::string("simserver.dll lacks ") + name + "; ";
    return *out != nullptr;
}
