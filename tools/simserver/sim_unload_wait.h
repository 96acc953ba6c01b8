// The unload-wait switch (sim_set_unload_wait): DllCanUnloadNow then waits for
// a thread of the server's own, as some servers do, and the server thread
// stays out of COM, so that the multithreaded apartment can end while the
// DLL is loaded and COM asks DllCanUnloadNow.
#pragma once

namespace sim {

// Turns the switch on or off; returns the previous setting.
bool setUnloadWait(bool on);
bool unloadWaitArmed();

// Starts a thread that does not join COM and waits until it has ended. Its
// start and its end need the loader lock.
void waitForOwnThread();

}  // namespace sim
