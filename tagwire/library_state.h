// The process-wide state of tagwire.dll: settings, the root of the toolkit's
// tree, the change queue, and the attach/detach steps DllMain runs. There is no
// per-caller state; every export works on these.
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
// loading thread, installs TrackedItemCreator, sets the user's locale.
// False when the toolkit could not be started (the load then fails).
bool attachLibrary(HMODULE module);

// Process detach: disconnects and tears down the tree, releases the root,
// resets the queue, stops the toolkit. processExit: the process is ending and
// its other threads are gone, so nothing may be waited for.
void detachLibrary(bool processExit);

// Counts the items over all groups of all servers of the root.
int countConfiguredItems(toolkit::OpcRoot& root);
