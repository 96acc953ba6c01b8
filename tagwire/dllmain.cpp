// The loader's notifications: process attach and detach run the library's
// start and teardown; thread notifications are not used.
#include <windows.h>

#include "tagwire/library_state.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // On FALSE the loader fails the load and sends the detach
        // notification, which undoes whatever attach got done.
        return attachLibrary(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        // A non-null reserved argument means the process is ending.
        detachLibrary(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}
