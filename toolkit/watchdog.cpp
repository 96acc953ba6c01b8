#include "toolkit/watchdog.h"

#include <windows.h>

#include <vector>

#include "toolkit/connections.h"
#include "toolkit/module_pin.h"
#include "toolkit/teardown.h"

namespace toolkit {

namespace {

// How one watchdog thread is told to end: its own, so that a thread started
// after it never takes its signal.
struct Control {
    HANDLE wake = nullptr;  // auto-reset
    std::atomic<bool> end{false};
};

struct Watched {
    CRITICAL_SECTION lock;
    std::vector<std::shared_ptr<ServerConnection>> connections;
    Control* control = nullptr;  // the running thread's, null when none runs
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    Watched() { InitializeCriticalSection(&lock); }
};

Watched& watched() {
    static Watched* instance = new Watched;  // threads may still look at exit
    return *instance;
}

// Often enough that a silent server is told within a small part of the
// answer time after it is due, seldom enough to cost nothing.
DWORD lookPeriod() {
    const DWORD period = answerTime() / 8;
    return period < 10 ? 10 : (period > 250 ? 250 : period);
}

DWORD WINAPI watchdogMain(void* argument) {
    Control* control = static_cast<Control*>(argument);
    Watched& w = watched();
    std::vector<std::shared_ptr<ServerConnection>> now;
    for (;;) {
        WaitForSingleObject(control->wake, lookPeriod());
        if (control->end.load() || currentTeardownMode() != kTeardownNormal) break;
        EnterCriticalSection(&w.lock);
        try {
            now = w.connections;
        } catch (...) {
            now.clear();
        }
        LeaveCriticalSection(&w.lock);
        for (const auto& connection : now) connection->abandonIfSilent();
        now.clear();
    }
    CloseHandle(control->wake);
    delete control;
    unpinLibraryModuleAndExitThread(0);
}

}  // namespace

bool watch(const std::shared_ptr<ServerConnection>& connection) {
    Watched& w = watched();
    EnterCriticalSection(&w.lock);
    bool ok = true;
    try {
        w.connections.push_back(connection);
    } catch (...) {
        ok = false;
    }
    if (ok && !w.control) {
        Control* control = new (std::nothrow) Control;
        if (control) control->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (control && control->wake && pinLibraryModule()) {
            w.thread = CreateThread(nullptr, 0, &watchdogMain, control, 0, &w.threadId);
            if (w.thread) {
                w.control = control;
            } else {
                unpinLibraryModule();
            }
        }
        if (!w.control) {
            if (control && control->wake) CloseHandle(control->wake);
            delete control;
            w.connections.pop_back();
            ok = false;
        }
    }
    LeaveCriticalSection(&w.lock);
    return ok;
}

void unwatch(const ServerConnection* connection) {
    Watched& w = watched();
    std::shared_ptr<ServerConnection> last;  // released outside the lock
    HANDLE ending = nullptr;
    bool self = false;
    EnterCriticalSection(&w.lock);
    for (auto it = w.connections.begin(); it != w.connections.end(); ++it) {
        if (it->get() == connection) {
            last = std::move(*it);
            w.connections.erase(it);
            break;
        }
    }
    if (w.connections.empty() && w.control) {
        // Nothing left to watch: the thread ends now, so that nothing of the
        // toolkit keeps the library loaded after a disconnect.
        w.control->end.store(true);
        SetEvent(w.control->wake);
        w.control = nullptr;
        ending = w.thread;
        self = w.threadId == GetCurrentThreadId();
        w.thread = nullptr;
        w.threadId = 0;
    }
    LeaveCriticalSection(&w.lock);
    if (ending) {
        // Its end needs the loader lock only briefly; a caller inside the
        // loader's notification never gets here (a watched worker pins the
        // library).
        if (!self && currentTeardownMode() == kTeardownNormal) WaitForSingleObject(ending, 5000);
        CloseHandle(ending);
    }
}

}  // namespace toolkit
