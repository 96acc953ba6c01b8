/*
 * Keeps an atomic on/off switch and offers a wait on a short-lived thread; the wait does not look
 * at the switch, so testing it is up to the caller.
 */
#include "tools/simserver/sim_unload_wait.h"

#include <windows.h>

#include <atomic>

namespace sim {
namespace {

std::atomic<bool> g_unloadWait{false};

DWORD WINAPI ownThread(void*) { return 0; }

}  // namespace

bool setUnloadWait(bool on) { return g_unloadWait.exchange(on); }

bool unloadWaitArmed() { return g_unloadWait.load(); }

void waitForOwnThread() {
    HANDLE thread = CreateThread(nullptr, 0, ownThread, nullptr, 0, nullptr);
    // No thread means nothing to wait for or close.
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

}  // namespace sim
