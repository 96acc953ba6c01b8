// References of the toolkit's threads to the library that contains them.
#include "toolkit/module_pin.h"

namespace toolkit {

namespace {

// The function's own address identifies the module, whatever its file name. The unchanged-refcount
// flag makes the handle a plain lookup that must not be freed on its own account.
HMODULE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

}  // namespace

bool pinLibraryModule() {
    // Without the unchanged-refcount flag the same lookup adds a reference, which one of the two
    // unpin functions must give back.
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&thisModule),
                              &module) != FALSE;
}

void unpinLibraryModule() {
    if (HMODULE module = thisModule()) FreeLibrary(module);
}

void unpinLibraryModuleAndExitThread(DWORD code) {
    HMODULE module = thisModule();
    if (module) FreeLibraryAndExitThread(module, code);
    ExitThread(code);
}

}  // namespace toolkit
