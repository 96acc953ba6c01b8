// Process-wide services: the one root, the teardown mode, the answer time
// and the counters of live objects and worker threads.
#include <atomic>
#include <new>

#include "toolkit/teardown.h"
#include "toolkit/worker.h"

namespace toolkit {

namespace {

// Holds the process-wide state: counters and settings in atomics that need no lock, and the root
// pointer, guarded by rootLock. getRoot makes the root on first demand and adds a reference for
// each caller. stopToolkit gives up the toolkit's own reference, so the root lives on while
// callers still hold theirs.
std::atomic<long> liveObjects{0};
std::atomic<long> liveWorkers{0};
std::atomic<int> teardownMode{kTeardownNormal};
std::atomic<DWORD> answerTimeMs{kDefaultAnswerTimeMs};

RecursiveLock& rootLock() {
    // Built on first use, so a call during another file's static initialisation finds it ready.
    static RecursiveLock lock;
    return lock;
}
OpcRoot* theRoot = nullptr;  // holds the toolkit's own reference

}  // namespace

TeardownMode currentTeardownMode() { return static_cast<TeardownMode>(teardownMode.load()); }
void countObject(long delta) { liveObjects.fetch_add(delta); }
void countWorkerThread(long delta) { liveWorkers.fetch_add(delta); }

void setTeardownMode(TeardownMode mode) { teardownMode.store(mode); }

DWORD setAnswerTime(DWORD ms) {
    if (ms < kShortestAnswerTimeMs) ms = kShortestAnswerTimeMs;
    if (ms > kLongestAnswerTimeMs) ms = kLongestAnswerTimeMs;
    // Stores the clamped value: 50 is kept as 100, and the previous time is returned.
    return answerTimeMs.exchange(ms);
}

DWORD answerTime() { return answerTimeMs.load(std::memory_order_relaxed); }

ToolkitCounters toolkitCounters() { return ToolkitCounters{liveObjects.load(), liveWorkers.load()}; }

void startToolkit() { teardownMode.store(kTeardownNormal); }

void stopToolkit() {
    setDeliveryLock(nullptr);
    OpcRoot* root = nullptr;
    {
        LockGuard guard(rootLock());
        root = theRoot;
        theRoot = nullptr;
    }
    // Released outside rootLock, so a final release does not run the root's destructor under it.
    if (root) root->release();
    if (currentTeardownMode() != kTeardownProcessExit) closeCallEvents();
}

OpcRoot* getRoot() {
    LockGuard guard(rootLock());
    if (!theRoot) {
        theRoot = new (std::nothrow) OpcRoot();
        if (!theRoot) throw ToolkitError::outOfMemory();
    }
    theRoot->addRef();
    return theRoot;
}

void forgetRoot(OpcRoot* root) {
    LockGuard guard(rootLock());
    // A newer root made by getRoot stays when an older one goes.
    if (theRoot == root) theRoot = nullptr;
}

}  // namespace toolkit
