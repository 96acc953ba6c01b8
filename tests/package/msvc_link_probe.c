/* msvc_link_probe.c - linked the way a Visual Studio user links against the
 * package: by lld-link with /safeseh /machine:x86 against the package's .lib
 * import libraries alone, without any C run-time (its own entry point; the few
 * kernel32 functions it needs come from msvc_probe_kernel32.def). Calls one
 * stdcall export of tagwire.dll and two cdecl exports of tallybox.dll through
 * the import libraries and prints "tagwire filter mode N" and
 * "tallybox count N". */
#include <windows.h>

#include "tagwire/tagwire.h"
#include "tallybox/tallybox.h"

static void writeText(const char* text) {
    DWORD length = 0;
    DWORD written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, NULL);
}

static void writeLine(const char* label, int value) {
    char digits[16];
    int at = (int)sizeof digits - 1;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0u);
    if (value < 0) digits[--at] = '-';
    writeText(label);
    writeText(digits + at);
    writeText("\r\n");
}

void __stdcall probeEntry(void) {
    /* The initial filter mode is 3; the call returns the previous one. */
    writeLine("tagwire filter mode ", OPCsetFilterMode(2));
    storeNewData("probe", 3, "abc");
    storeNewData("probe", 2, "de");
    writeLine("tallybox count ", (int)getVectorItemCount("probe"));
    ExitProcess(0);
}
