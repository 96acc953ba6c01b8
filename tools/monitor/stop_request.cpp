#include "tools/monitor/stop_request.h"

#include <windows.h>

#include <atomic>

namespace monitor {

namespace {

std::atomic<bool> g_stop{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stop = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
            g_stop = true;
            // The process ends when this handler returns: give the main
            // thread time to disconnect first.
            Sleep(2000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void installStopHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return g_stop.load(); }

void requestStop() { g_stop = true; }

void clearStopRequest() { g_stop = false; }

}  // namespace monitor
