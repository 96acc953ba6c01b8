/* Keeps the Wine session's desktop process alive for a whole test run.
 *
 * Under Wine the first window of a session starts the desktop process, which
 * keeps the standard handles of the program that started it and ends a while
 * after the last window program has gone. Started by a test, it would hold
 * the test runner's pipe open until then, and the runner would wait for it.
 * scripts/test.sh starts this program first, with its output going nowhere:
 * it makes one window (starting the desktop with its own handles), writes the
 * file named on its command line once the window exists, and stays until
 * "wine_desktop_holder.exe --release" (or the end of the session). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static const char kReleaseEvent[] = "Local\\TagwireTestDesktopHolder";

int main(int argc, char** argv) {
    HANDLE release;
    HWND window;
    FILE* ready;
    if (argc == 2 && strcmp(argv[1], "--release") == 0) {
        release = OpenEventA(EVENT_MODIFY_STATE, FALSE, kReleaseEvent);
        if (release == NULL) return 1;
        SetEvent(release);
        CloseHandle(release);
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: wine_desktop_holder.exe READY_FILE | --release\n");
        return 2;
    }
    release = CreateEventA(NULL, TRUE, FALSE, kReleaseEvent);
    window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, GetModuleHandleA(NULL), NULL);
    if (release == NULL || window == NULL) return 1;
    ready = fopen(argv[1], "w");
    if (ready == NULL) return 1;
    fclose(ready);
    WaitForSingleObject(release, INFINITE);
    DestroyWindow(window);
    CloseHandle(release);
    return 0;
}
