// Process-wide bookkeeping of the toolkit: the teardown mode and the counts
// of live objects and worker threads.
#pragma once

#include "toolkit/com_ptr.h"
#include "toolkit/toolkit.h"

namespace toolkit {

TeardownMode currentTeardownMode();
void countObject(long delta);
void countWorkerThread(long delta);

// Lets go of a server's interface: at process exit the server's code may be
// gone, so the pointer is forgotten, not released.
template <class T>
void drop(ComPtr<T>& pointer) {
    if (currentTeardownMode() == kTeardownProcessExit) {
        pointer.abandon();
    } else {
        pointer.reset();
    }
}

}  // namespace toolkit

namespace toolkit {
// The root's destructor: getRoot makes a new one afterwards.
void forgetRoot(OpcRoot* root);
}  // namespace toolkit
