/* Faults on purpose, for the test that a crashing program ends at once
 * instead of waiting in Wine's crash handling (tests/scripts/crash_exit_test.sh).
 *   thread   writes through a null pointer on a second thread while the main
 *            thread waits for that thread
 *   threads  the same on two threads at the same moment
 *   main     writes through a null pointer on the main thread
 * Exits with 3 if it is still running afterwards (2: unknown mode). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Null, but the compiler cannot know it. */
static int* volatile g_nowhere;
static HANDLE g_go;

static DWORD WINAPI write_nowhere(void* unused) {
    (void)unused;
    WaitForSingleObject(g_go, INFINITE);
    *g_nowhere = 1;
    return 0;
}

int main(int argc, char** argv) {
    const char* mode = argc == 2 ? argv[1] : "";
    HANDLE threads[2];
    DWORD count = 0;
    g_go = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (strcmp(mode, "main") == 0) {
        *g_nowhere = 1;
    } else if (strcmp(mode, "thread") == 0 || strcmp(mode, "threads") == 0) {
        count = strcmp(mode, "thread") == 0 ? 1 : 2;
        for (DWORD i = 0; i < count; ++i) threads[i] = CreateThread(NULL, 0, write_nowhere, NULL, 0, NULL);
    } else {
        fprintf(stderr, "usage: crash_probe.exe thread|threads|main\n");
        return 2;
    }
    SetEvent(g_go);
    WaitForMultipleObjects(count, threads, TRUE, INFINITE);
    for (DWORD i = 0; i < count; ++i) {
        DWORD code = 0;
        GetExitCodeThread(threads[i], &code);
        fprintf(stderr, "crash_probe: still running after the fault (%s): thread %lu ended with 0x%08lX\n", mode,
                (unsigned long)i, (unsigned long)code);
    }
    return 3;
}
