// Process-wide services: Windows Sockets, the one root, the teardown mode and
// the counters of live objects and worker threads.
#include <winsock2.h>

#include <atomic>
#include <new>

#include "toolkit/teardown.h"
#include "toolkit/worker.h"

namespace toolkit {

namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> liveWorkers{0};
std::atomic<int> teardownMode{kTeardownNormal};
bool socketsStarted = false;

RecursiveLock& rootLock() {
    static RecursiveLock lock;
    return lock;
}
OpcRoot* theRoot = nullptr;  // holds the toolkit's own reference

}  // namespace

TeardownMode currentTeardownMode() { return static_cast<TeardownMode>(teardownMode.load()); }
void countObject(long delta) { liveObjects.fetch_add(delta); }
void countWorkerThread(long delta) { liveWorkers.fetch_add(delta); }

void setTeardownMode(TeardownMode mode) { teardownMode.store(mode); }

ToolkitCounters toolkitCounters() { return ToolkitCounters{liveObjects.load(), liveWorkers.load()}; }

void startToolkit() {
    teardownMode.store(kTeardownNormal);
    if (!socketsStarted) {
        WSADATA data;
        socketsStarted = WSAStartup(MAKEWORD(1, 0), &data) == 0;
    }
}

void stopToolkit() {
    setDeliveryLock(nullptr);
    OpcRoot* root = nullptr;
    {
        LockGuard guard(rootLock());
        root = theRoot;
        theRoot = nullptr;
    }
    if (root) root->release();
    if (currentTeardownMode() != kTeardownProcessExit) closeCallEvents();
    if (socketsStarted) {
        // Not inside the loader's notification, where it may unload helpers.
        if (currentTeardownMode() == kTeardownNormal) WSACleanup();
        socketsStarted = false;
    }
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
    if (theRoot == root) theRoot = nullptr;
}

}  // namespace toolkit
