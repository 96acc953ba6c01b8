// When simserver.exe ends: once nothing of it is referenced any more (client
// references on server objects, control objects, LockServer locks), or when
// asked to stop and its clients have let go.
#pragma once

#include <windows.h>

namespace simexe {

// Makes the events; false when it cannot.
bool startLifetime();

// A control object was made / went.
void controlObjectMade();
void controlObjectGone();
// IClassFactory::LockServer.
void lockServer(bool lock);

// Checks whether nothing is referenced any more and, if so, wakes the main
// thread (also the engine's hook for the last client reference).
void checkIdle();

// Asks the process to take no new clients and end once idle.
void requestStop();

// The main thread: waits until idle (then true) or until a stop was asked
// (false; the caller revokes its class objects and waits again).
// A server that no client ever reached ends after unusedLifetimeMs.
bool waitIdleOrStop(DWORD unusedLifetimeMs);

}  // namespace simexe
