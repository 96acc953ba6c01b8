/* c_host.c - an example host of tagwire.dll in plain C (C99).
 *
 * It does what a LabVIEW program does with the Call Library Function node:
 * loads tagwire.dll, connects a configuration, polls the change queue, reads
 * one item and writes another, then disconnects.
 *
 * usage: c_host [CONFIG [READ_PATH [WRITE_PATH VALUE]]]
 *   defaults: monitor-example.osf (beside the program), the simulation
 *   server's TagwireSim/Static/Static.R8, and 1234 written to
 *   TagwireSim/Static/Static.I4.
 * Exit code 0 when the written value was read back, 1 otherwise.
 *
 * tagwire.dll tells of a missing or faulty configuration file with a modal
 * message box, which waits for OK. c_host answers it itself and prints its
 * text, so that it also runs where nobody watches the screen.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "tagwire/tagwire.h" /* prototypes and buffer sizes; the DLL itself is loaded below */

/* Pointer types of the exports, in the stdcall convention of every export. */
typedef int(__stdcall* ConnectFn)(const char*);
typedef int(__stdcall* NoArgFn)(void);
typedef char(__stdcall* SetDelimiterFn)(char);
typedef int(__stdcall* SetModeFn)(int);
typedef int(__stdcall* ReadQueueFn)(char*, int*, char*, char*, char*, int*);
typedef int(__stdcall* ReadValueFn)(const char*, int);
typedef int(__stdcall* WriteValueFn)(const char*, const char*);

static ConnectFn opcConnect;
static NoArgFn opcDisconnect;
static NoArgFn opcCheckQueue;
static SetDelimiterFn opcSetDelimiter;
static SetModeFn opcSetFilterMode;
static ReadQueueFn opcReadQueue;
static ReadValueFn opcReadValue;
static WriteValueFn opcWriteValue;

/* Buffers of the sizes tagwire.h gives: the library never writes more. */
static char pathText[TAGWIRE_MAX_PATH_TEXT];
static char valueText[TAGWIRE_MAX_VALUE_TEXT];
static char timeText[TAGWIRE_MAX_TIME_TEXT];
static char qualityText[TAGWIRE_MAX_QUALITY_TEXT];

/* Answering tagwire's message box: a CBT hook on the thread that calls
 * OPCconnect sees the box (a dialog, window class "#32770") activate, prints
 * its caption and text, and presses OK. The box that was answered is kept
 * until it is destroyed: under Wine it can activate once more meanwhile. */
static HHOOK boxHook;
static HWND answeredBox;

static LRESULT CALLBACK answerMessageBox(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = (HWND)wParam;
    if (code == HCBT_DESTROYWND && window == answeredBox) answeredBox = NULL;
    if (code == HCBT_ACTIVATE && window != answeredBox &&
        GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId()) {
        char className[16] = "";
        GetClassNameA(window, className, sizeof className);
        if (strcmp(className, "#32770") == 0) {
            char caption[256] = "", text[1024] = "";
            GetWindowTextA(window, caption, sizeof caption);
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text); /* the static control that holds the text */
            printf("c_host: message box \"%s\": %s\n", caption, text);
            fflush(stdout);
            answeredBox = window;
            PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(boxHook, code, wParam, lParam);
}

static int bindExport(HMODULE dll, const char* name, FARPROC* slot) {
    *slot = GetProcAddress(dll, name);
    if (*slot == NULL) fprintf(stderr, "c_host: tagwire.dll has no export %s\n", name);
    return *slot != NULL;
}

/* Takes every waiting entry and prints it. When `path` is given, returns 1 if
 * one of the entries was that item with the value text `value`. */
static int drainQueue(const char* path, const char* value) {
    int matched = 0;
    int waiting = opcCheckQueue();
    while (waiting > 0) {
        int readError = 0, writeError = 0;
        timeText[0] = '\0';
        int left = opcReadQueue(pathText, &readError, valueText, timeText, qualityText, &writeError);
        if (left < 0 || timeText[0] == '\0') break; /* another caller took it, or nothing was there */
        printf("%s UTC  %s = %s  %s read 0x%08X write 0x%08X\n", timeText, pathText, valueText, qualityText,
               (unsigned)readError, (unsigned)writeError);
        if (path && strcmp(pathText, path) == 0 && strcmp(valueText, value) == 0) matched = 1;
        waiting = left;
    }
    return matched;
}

int main(int argc, char** argv) {
    char defaultConfig[MAX_PATH];
    const char* config = argc > 1 ? argv[1] : NULL;
    const char* readPath = argc > 2 ? argv[2] : "TagwireSim/Static/Static.R8";
    const char* writePath = argc > 4 ? argv[3] : "TagwireSim/Static/Static.I4";
    const char* writeText = argc > 4 ? argv[4] : "1234";
    int i, ok = 0;

    if (config == NULL) {
        /* monitor-example.osf beside this program */
        DWORD n = GetModuleFileNameA(NULL, defaultConfig, MAX_PATH);
        char* slash;
        defaultConfig[n < MAX_PATH ? n : MAX_PATH - 1] = '\0';
        slash = strrchr(defaultConfig, '\\');
        if (slash) slash[1] = '\0'; else defaultConfig[0] = '\0';
        strncat(defaultConfig, "monitor-example.osf", MAX_PATH - strlen(defaultConfig) - 1);
        config = defaultConfig;
    }

    HMODULE dll = LoadLibraryA("tagwire.dll");
    if (dll == NULL) {
        fprintf(stderr, "c_host: cannot load tagwire.dll (error %lu)\n", GetLastError());
        return 1;
    }
    if (!bindExport(dll, "OPCconnect", (FARPROC*)&opcConnect) || !bindExport(dll, "OPCdisconnect", (FARPROC*)&opcDisconnect) ||
        !bindExport(dll, "OPCcheckQueue", (FARPROC*)&opcCheckQueue) ||
        !bindExport(dll, "OPCsetNSdelimiter", (FARPROC*)&opcSetDelimiter) ||
        !bindExport(dll, "OPCsetFilterMode", (FARPROC*)&opcSetFilterMode) ||
        !bindExport(dll, "OPCreadQueue", (FARPROC*)&opcReadQueue) || !bindExport(dll, "OPCreadValue", (FARPROC*)&opcReadValue) ||
        !bindExport(dll, "OPCwriteValue", (FARPROC*)&opcWriteValue)) {
        FreeLibrary(dll);
        return 1;
    }

    opcSetDelimiter('/'); /* item paths as TagwireSim/Static/Static.I4 */
    opcSetFilterMode(2);  /* report read and write results when they change */

    boxHook = SetWindowsHookExA(WH_CBT, answerMessageBox, NULL, GetCurrentThreadId());
    int connected = opcConnect(config);
    if (boxHook) UnhookWindowsHookEx(boxHook);
    switch (connected) {
        case 0: break;
        case 1:
            fprintf(stderr, "c_host: configuration file %s missing or faulty\n", config);
            FreeLibrary(dll);
            return 1;
        default:
            fprintf(stderr, "c_host: the configuration's start failed\n");
            opcDisconnect();
            FreeLibrary(dll);
            return 1;
    }

    /* The polling loop: ask how many entries wait, take that many, pause. */
    for (i = 0; i < 20; ++i) {
        drainQueue(NULL, NULL);
        Sleep(100);
    }

    if (!opcReadValue(readPath, 0)) fprintf(stderr, "c_host: read of %s refused\n", readPath);
    if (!opcWriteValue(writePath, writeText)) {
        fprintf(stderr, "c_host: write to %s refused\n", writePath);
    } else {
        /* Read the item back from the device; the value arrives through the queue. */
        opcReadValue(writePath, 0);
        for (i = 0; i < 50 && !ok; ++i) {
            ok = drainQueue(writePath, writeText);
            if (!ok) Sleep(100);
        }
    }
    if (ok) {
        printf("c_host: wrote %s to %s and read it back\n", writeText, writePath);
    } else {
        fprintf(stderr, "c_host: the value %s did not come back from %s\n", writeText, writePath);
    }

    opcDisconnect();
    FreeLibrary(dll);
    return ok ? 0 : 1;
}
