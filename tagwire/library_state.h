// The process-wide state of tagwire.dll: settings, the root of the toolkit's
// tree, the change queue, and the attach/detach steps DllMain runs. There is no
// per-caller state; every export works on these.
//
// Threads and locks, in the order they are taken:
// 1. The tree gate (tree_gate.h): OPCconnect, OPCdisconnect and OPCreconnect
//    pass it alone, the exports that read or write items or list them pass it
//    together; a thread that holds it passes again. Only host threads take it,
//    and only at the top of an export, before any other lock.
// 2. queueLock (ChangeQueue): the ring, the entries' states and the stores
//    of changed item fields; taken by the setters on the toolkit's delivery
//    threads (it is the toolkit's delivery lock, held per chunk of 64 items
//    of a callback), by OPCreadQueue once per batch of entries, and by the
//    queue's resets and resizes.
// 3. The queue's take lock: the entries OPCreadQueue calls have taken and
//    the writing of their outputs; host threads only (and resets and
//    resizes, after queueLock). An OPCreadQueue that needs queueLock lets it
//    go first.
// 4. The toolkit's locks: an item cache's objectLock (always after
//    queueLock, never under the take lock), the child lists while they are
//    walked, the index lock of paths.cpp around the lookups.
// A teardown empties the queue before it releases any item, so OPCreadQueue
// and OPCcheckQueue need no gate; the settings are atomic and need none; the
// server list reads only the registry.
#pragma once

#include <windows.h>

#include <atomic>

#include "tagwire/change_queue.h"
#include "toolkit/toolkit.h"

// Separator between server, group and item ID in item paths; initially (char)0xBA.
extern std::atomic<char> NamespaceDelimiter;
// Which read/write results are stored and queued; initially 3.
extern std::atomic<int> FilterMode;

// The root held between attach and detach (no extra reference), else null.
toolkit::OpcRoot* rootReference();

// The library's one change queue, built by static initialisation.
ChangeQueue& theChangeQueue();

// The DLL's module handle, stored at attach; null before.
HMODULE libraryModule();

// Process attach: starts the toolkit, takes the root, initialises COM on the
// loading thread, installs TrackedItemCreator. The C run-time locale is left
// as the host has it.
// False when the toolkit could not be started (the load then fails).
bool attachLibrary(HMODULE module);

// Process detach: disconnects and tears down the tree, releases the root,
// resets the queue, stops the toolkit. processExit: the process is ending and
// its other threads are gone, so nothing may be waited for.
void detachLibrary(bool processExit);
