// The process-wide objects and the attach/detach steps. The change queue is a
// static object, built before DllMain runs and destroyed after its detach.
#include "tagwire/library_state.h"

#include <new>

#include "tagwire/paths.h"
#include "tagwire/tracked_item.h"
#include "tagwire/tree_gate.h"

std::atomic<char> NamespaceDelimiter{static_cast<char>(0xBA)};
std::atomic<int> FilterMode{3};

namespace {

ChangeQueue changeQueue;
toolkit::OpcRoot* rootHeld = nullptr;
HMODULE moduleHandle = nullptr;
bool toolkitStarted = false;

}  // namespace

toolkit::OpcRoot* rootReference() { return rootHeld; }

ChangeQueue& theChangeQueue() { return changeQueue; }

HMODULE libraryModule() { return moduleHandle; }

bool attachLibrary(HMODULE module) {
    moduleHandle = module;
    // Without its per-thread slot the gate could not tell a nested call.
    if (!treeGate().ready()) return false;
    try {
        toolkit::startToolkit();
        toolkitStarted = true;
        toolkit::OpcRoot* root = toolkit::getRoot();
        if (rootHeld != nullptr) rootHeld->release();
        rootHeld = root;
        if (root == nullptr) return false;
        // COM is left alone on the loading thread (and on every other thread
        // of the host): the library calls servers only from workers of its
        // own, each in the multithreaded apartment.
        TrackedItemCreator* creator = new (std::nothrow) TrackedItemCreator(&changeQueue, &FilterMode);
        if (creator == nullptr) return false;
        root->setCreator(creator);
        // The setters all take queueLock: a callback's items enter the queue
        // under one hold of it.
        toolkit::setDeliveryLock(&changeQueue.queueLock());
        // The C run-time locale is the host's: the run time is shared with
        // every mingw-built host, and the library's numbers are converted by
        // OLE under the system locale, not by the run time.
        creator->release();  // the root holds the only reference now
        return true;
    } catch (...) {
        return false;
    }
}

void detachLibrary(bool processExit) {
    try {
        // Inside the loader's notification nothing may wait for a thread to
        // end (the loader lock), and at process exit the other threads are
        // gone already.
        toolkit::setTeardownMode(processExit ? toolkit::kTeardownProcessExit : toolkit::kTeardownLoaderLock);
        if (rootHeld != nullptr) {
            rootHeld->disconnectAll();
            changeQueue.reset();  // before the items go, as in OPCdisconnect
            rootHeld->terminateRoot();
            invalidateItemIndex();
            rootHeld->release();
            rootHeld = nullptr;
        }
        changeQueue.reset();
        if (toolkitStarted) {
            toolkitStarted = false;
            toolkit::stopToolkit();
        }
    } catch (...) {
        // Nothing can be reported from a detach; whatever is left goes with
        // the process or the unloaded image.
    }
}
