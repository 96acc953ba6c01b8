/*
 * Decides when the server process may end. Clients' threads change the counters, and whoever drops
 * one to zero calls checkIdle, which wakes the main thread waiting in waitIdleOrStop.
 * startLifetime must run first, since it makes the events.
 */
#include "tools/simserver/exe/exe_lifetime.h"

#include "tools/simserver/sim_state.h"

#include <atomic>

namespace simexe {
namespace {

std::atomic<long> g_controlObjects{0};
std::atomic<long> g_locks{0};
std::atomic<bool> g_everUsed{false};
HANDLE g_idle = nullptr;
HANDLE g_stop = nullptr;

bool idleNow() {
    return g_controlObjects.load() == 0 && g_locks.load() == 0 && sim::state().outstandingRefs.load() == 0;
}

}  // namespace

bool startLifetime() {
    // Auto-reset: one wake-up uses the signal up, and the waiter then checks the counters again.
    // g_stop below is manual-reset and stays set.
    g_idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sim::setClientReferencesGoneHook(&checkIdle);
    return g_idle != nullptr && g_stop != nullptr;
}

void controlObjectMade() {
    g_everUsed = true;
    ++g_controlObjects;
}

void controlObjectGone() {
    if (--g_controlObjects == 0) checkIdle();
}

void lockServer(bool lock) {
    if (lock) {
        g_everUsed = true;
        ++g_locks;
    } else if (--g_locks == 0) {
        checkIdle();
    }
}

void checkIdle() {
    if (idleNow()) SetEvent(g_idle);
}

void requestStop() { SetEvent(g_stop); }

bool waitIdleOrStop(DWORD unusedLifetimeMs) {
    // On the second wait g_stop is still set and would end it at once, so it is left out and only
    // idleness counts.
    bool stopSeen = WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0;
    for (;;) {
        HANDLE events[2] = {g_idle, g_stop};
        const DWORD count = stopSeen ? 1 : 2;
        const bool used = g_everUsed.load() || sim::state().liveObjects.load() > 0;
        const DWORD wait = WaitForMultipleObjects(count, events, FALSE, used ? INFINITE : unusedLifetimeMs);
        if (wait == WAIT_OBJECT_0 + 1) return false;
        if (wait == WAIT_TIMEOUT) {
            if (!g_everUsed.load() && sim::state().liveObjects.load() == 0) return true;
            continue;
        }
        // The event may be stale: a new client came between the last release
        // and this wake-up.
        if (idleNow()) return true;
    }
}

}  // namespace simexe
