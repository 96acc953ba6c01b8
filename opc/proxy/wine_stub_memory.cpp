#include "opc/proxy/wine_stub_memory.h"

#include <windows.h>

// The generated in_arrays_by_reference.c: one call per generated proxy file.
extern "C" void opcproxy_in_arrays_by_reference(void);

namespace opcproxy {

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void prepareStubsForWine() {
    if (runningUnderWine()) opcproxy_in_arrays_by_reference();
}

}  // namespace opcproxy
