// dllmain.cpp - tallybox.dll's attach/detach handler.
#include "tallybox/store.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // On unloading, every store is freed. When the process is ending (reserved non-null)
    // other threads are gone and may have held the table's lock, and the system takes
    // back the memory anyway, so nothing is freed then.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        try {
            tallybox::clearTable();
        } catch (...) {
        }
    }
    return TRUE;
}
