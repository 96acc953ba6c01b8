/* apartment_host.c - a C host linked with tagwire's import library, as an MFC
 * or ActiveX host is: the DLL is attached before main runs, and main's thread
 * is still free to join a single-threaded apartment (OleInitialize), which a
 * library that put the loading thread into the multithreaded apartment would
 * refuse with RPC_E_CHANGED_MODE. The exports then work from that thread.
 * Exit code 0 when every check passed. */
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <stdio.h>

#include "tagwire/tagwire.h"

int main(void) {
    int failures = 0;
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    HRESULT hr = CoGetApartmentType(&type, &qualifier);
    if (hr != CO_E_NOTINITIALIZED) {
        printf("main's thread is in an apartment before it joined one (0x%08lX, type %d)\n", (unsigned long)hr,
               (int)type);
        ++failures;
    }
    hr = OleInitialize(NULL);
    if (hr != S_OK) {
        printf("OleInitialize in main gave 0x%08lX, not S_OK\n", (unsigned long)hr);
        ++failures;
    }
    /* The exports work from the single-threaded apartment, and leave it so. */
    if (OPCdisconnect() != 1 || OPCreconnect() != 1) {
        printf("the lifecycle exports failed on an empty tree\n");
        ++failures;
    }
    if (OPCgetServerlistSize() < 1) {
        printf("the server list failed\n");
        ++failures;
    }
    hr = CoGetApartmentType(&type, &qualifier);
    if (hr != S_OK || type != APTTYPE_MAINSTA) {
        printf("main's thread left its apartment (0x%08lX, type %d)\n", (unsigned long)hr, (int)type);
        ++failures;
    }
    if (SUCCEEDED(hr)) OleUninitialize();
    if (failures != 0) {
        printf("apartment host: %d failures\n", failures);
        return 1;
    }
    printf("apartment host: main's thread joined its own apartment\n");
    return 0;
}
