// Process-wide bookkeeping of the toolkit: the teardown mode and the counts
// of live objects and worker threads.
#pragma once

#include "toolkit/toolkit.h"

namespace toolkit {

TeardownMode currentTeardownMode();
void countObject(long delta);
void countWorkerThread(long delta);

}  // namespace toolkit

namespace toolkit {
// The root's destructor: getRoot makes a new one afterwards.
void forgetRoot(OpcRoot* root);
}  // namespace toolkit
