// The library module that holds the toolkit's code keeps itself loaded while
// any of its threads runs or any of its callback objects is in a server's
// hands: a host's FreeLibrary then only drops the host's reference, and the
// library's detach never meets a running worker or a server that may still
// call in. The last worker to finish gives its reference back on its way out.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

namespace toolkit {

// One more reference to the library module that contains the toolkit. False
// when it cannot be taken.
bool pinLibraryModule();
// Gives back a reference taken by pinLibraryModule from a thread that is not
// the one running on it (a worker that never started).
void unpinLibraryModule();
// Gives back the calling thread's reference and ends the thread: the thread
// never returns into the library's code, which may be unmapped at once.
[[noreturn]] void unpinLibraryModuleAndExitThread(DWORD code);

// Counts the callback objects of one server connection that the server
// still holds: made with a count, each object adds one while it lives.
using OutstandingObjects = std::shared_ptr<std::atomic<long>>;

}  // namespace toolkit
