/* version_probe.c - built by test_package.sh against the unpacked package
 * alone: its headers and import libraries. Prints the version resource of
 * each file named on the command line ("FILE a.b.c.d"), and calls one export
 * of each DLL through the import libraries ("tagwire filter mode N",
 * "tallybox count N"). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "tagwire/tagwire.h"
#include "tallybox/tallybox.h"

int main(int argc, char** argv) {
    int i;
    for (i = 1; i < argc; ++i) {
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(argv[i], &ignored);
        char* data;
        VS_FIXEDFILEINFO* fixed = NULL;
        UINT length = 0;
        if (size == 0) {
            printf("%s no version resource\n", argv[i]);
            continue;
        }
        data = (char*)malloc(size);
        if (GetFileVersionInfoA(argv[i], 0, size, data) && VerQueryValueA(data, "\\", (void**)&fixed, &length) &&
            fixed) {
            printf("%s %lu.%lu.%lu.%lu product %lu.%lu.%lu.%lu\n", argv[i], HIWORD(fixed->dwFileVersionMS),
                   LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                   HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                   HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        }
        free(data);
    }
    /* The initial filter mode is 3; the call returns the previous one. */
    printf("tagwire filter mode %d\n", OPCsetFilterMode(2));
    storeNewData("probe", 3, "abc");
    storeNewData("probe", 2, "de");
    printf("tallybox count %d\n", (int)getVectorItemCount("probe"));
    return 0;
}
