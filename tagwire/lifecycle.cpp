// OPCconnect, OPCdisconnect, OPCreconnect and the setting exports.
// OPCconnect and OPCdisconnect replace or release the tree: each passes the
// tree gate alone, so no other export uses the tree meanwhile. OPCreconnect
// keeps the tree and only connects it anew: it uses the tree like a read,
// so reads, writes and lists of the other servers go on while it waits for
// a server that does not answer; reconnects take turns through a lock of
// their own. The settings are plain atomic exchanges.
#include <new>

#include "tagwire/config.h"
#include "tagwire/library_state.h"
#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
#include "tagwire/tracked_item.h"
#include "tagwire/tree_gate.h"
#include "toolkit/tree_walk.h"

namespace {

constexpr const char* kDefaultConfiguration = "tagwire.osf";

// One reconnect at a time; a nested one (from a window message handled while
// a reconnect waits) passes.
class ReconnectTurn {
public:
    ReconnectTurn() { EnterCriticalSection(&lock()); }
    ~ReconnectTurn() { LeaveCriticalSection(&lock()); }
    ReconnectTurn(const ReconnectTurn&) = delete;
    ReconnectTurn& operator=(const ReconnectTurn&) = delete;

private:
    static CRITICAL_SECTION& lock() {
        static CRITICAL_SECTION section = [] {
            CRITICAL_SECTION made;
            InitializeCriticalSection(&made);
            return made;
        }();
        return section;
    }
};

// A reconnect keeps the same items, so the queue keeps what the host has not
// read yet and gets slots for the current items. Every queued flag is made
// to match the ring: items whose entries an earlier reset dropped (a failed
// OPCconnect) can queue again. Under queueLock, so no setter pushes meanwhile.
void requeueCurrentItems(toolkit::OpcRoot& root, ChangeQueue& queue) {
    toolkit::LockGuard guard(queue.queueLock());
    const int items = static_cast<int>(toolkit::countItems(root));
    if (items <= 0) {
        queue.reset();
    } else if (!queue.resizeKeepingEntries(items)) {
        queue.resize(items);  // the entries are lost only when memory is short
    }
    toolkit::forEachItem(root, [](toolkit::OpcServer*, toolkit::OpcGroup*, toolkit::OpcItem* item) {
        if (auto* tracked = dynamic_cast<TrackedItem*>(item)) tracked->clearQueued();
    });
    queue.forEachEntry([](TrackedItem* item) { item->markQueued(); });
}

}  // namespace

extern "C" int __stdcall OPCconnect(const char* path) {
    const TreeChange change;
    if (!change.granted()) return 2;
    // Until the loader has succeeded a failure is a failed load (1); after
    // that the configuration stands and only its start failed (2).
    int failure = 1;
    try {
        toolkit::OpcRoot* root = rootReference();
        if (root == nullptr) return 1;
        if (path == nullptr) path = kDefaultConfiguration;
        ChangeQueue& queue = theChangeQueue();
        queue.reset();
        invalidateItemIndex();
        const bool loaded = loadConfiguration(path, *root, queue);
        // A failed load may have replaced the tree in part.
        invalidateItemIndex();
        if (!loaded) return 1;
        failure = 2;
        return root->startAll(true, -1) ? 0 : 2;
    } catch (...) {
        return failure;
    }
}

extern "C" int __stdcall OPCdisconnect(void) {
    const TreeChange change;
    if (!change.granted()) return 1;
    // The queue is emptied before the items go: OPCreadQueue, which does not
    // pass the gate, must never be handed an item that is being destroyed.
    try {
        if (toolkit::OpcRoot* root = rootReference()) root->disconnectAll();
    } catch (...) {
        // Whatever did not disconnect is released below all the same.
    }
    theChangeQueue().reset();
    try {
        if (toolkit::OpcRoot* root = rootReference()) {
            root->removeAllItems(true);
            root->removeAllChildren();
        }
    } catch (...) {
        // The tree is emptied as far as the toolkit got.
    }
    try {
        invalidateItemIndex();
    } catch (...) {
    }
    return 1;
}

extern "C" int __stdcall OPCreconnect(void) {
    const ReconnectTurn turn;
    const TreeUse use;
    try {
        toolkit::OpcRoot* root = rootReference();
        if (root == nullptr) return 0;
        root->disconnectAll();
        requeueCurrentItems(*root, theChangeQueue());
        return root->startAll(true, -1) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" char __stdcall OPCsetNSdelimiter(char delimiter) {
    return NamespaceDelimiter.exchange(delimiter);
}

extern "C" int __stdcall OPCsetFilterMode(int mode) {
    return FilterMode.exchange(mode);
}

extern "C" int __stdcall OPCsetAnswerTime(int milliseconds) {
    // 0 and negative times are refused; the rest is brought into the range
    // the toolkit takes.
    if (milliseconds <= 0) return static_cast<int>(toolkit::answerTime());
    return static_cast<int>(toolkit::setAnswerTime(static_cast<DWORD>(milliseconds)));
}
