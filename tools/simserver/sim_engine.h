// The server thread: simulation steps, data-change cycles, keep-alive and
// asynchronous transactions. One thread for every object of the server.
#pragma once

#include "tools/simserver/sim_group.h"

namespace sim {

// Milliseconds of the server's clock.
unsigned long long clockMs();

// Starts the thread once (pins the DLL, which therefore never unloads).
void startEngine();

// Queues a transaction (the job's group is held until it ran); returns the
// cancel ID. Lock held.
DWORD queueJob(AsyncJob job);

// Removes a queued transaction of the group; true if it was still waiting.
// Lock held. The OnCancelComplete follows from the server thread.
bool cancelJob(SimGroup* group, DWORD cancelId);

// Drops every queued transaction of the group (group removed). Lock held.
void dropJobs(SimGroup* group);

// Runs one forced data-change cycle on the server thread and waits for it.
int forceCycle();

// Runs fn on the server thread and waits for its result (runs it at once
// when called on that thread), dispatching COM's calls meanwhile when the
// caller is in a single-threaded apartment. The caller must not hold the lock.
int runOnEngine(int (*fn)(void*), void* context);

// Makes the server thread join or leave the multithreaded apartment as the
// unload-wait switch asks, and waits until it has. The caller must not hold
// the lock.
void matchEngineApartment();

// Wakes the thread so that queued work runs at once.
void wakeEngine();

// Releases the object on the server thread: at once when called there, else
// soon after, without waiting. For a proxy of the multithreaded apartment the
// server thread belongs to, let go by a thread that may be in another one.
void releaseOnEngine(IUnknown* object);

}  // namespace sim
