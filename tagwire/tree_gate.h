// The gate between the exports that replace or release the configured tree
// (OPCconnect, OPCdisconnect, OPCreconnect: they change it) and the exports
// that use it (reads, writes, lists). Changes pass one at a time and alone;
// uses pass together. Without it a reconnect on one thread destroys groups
// and servers under a read on another.
//
// - Nested calls: a thread that holds the gate passes again at once,
//   whichever way it holds it. A lifecycle export dispatches window messages
//   while it waits for the servers, and a host's handler or timer may call
//   any export from there. The one exception: a thread that uses the tree
//   and asks to change it is refused (TreeChange::granted() is false), since
//   the change would destroy what its own outer call is working on, and
//   waiting for the other users could deadlock. No export that uses the tree
//   runs host code, so this does not arise through the library's own calls.
// - Fairness: a waiting change stops new users from entering (users already
//   inside finish, nested ones pass), so users never starve a change; when a
//   change leaves, the users that waited for it enter before the next change.
// - Waiting for the gate dispatches no messages: a handler that called an
//   export there would wait behind its own thread.
// - Lock order: the gate comes after the reconnect turn and before every
//   other lock of the library (queueLock, the queue's take lock, the index
//   lock of paths.cpp) and of the toolkit (docs/developing.md has the whole
//   order). Nothing
//   that holds one of those takes the gate, and the toolkit's delivery
//   threads (server callbacks, workers, the item setters and the change
//   queue) never take it. OPCcheckQueue and OPCreadQueue do not take it
//   either: an item leaves the queue, under queueLock, before its tree is
//   torn down, so the queue never hands out a destroyed item.
#pragma once

#include <windows.h>

#include <atomic>

class TreeGate {
public:
    TreeGate() noexcept;
    ~TreeGate();
    TreeGate(const TreeGate&) = delete;
    TreeGate& operator=(const TreeGate&) = delete;

    // False when the gate could not get its per-thread slot; it then lets
    // everyone through, and the library refuses to load.
    bool ready() const { return depthSlot_ != TLS_OUT_OF_INDEXES; }

    // What a test can see of the waiting threads.
    int changesWaiting() const;
    int usesWaiting() const;

private:
    friend class TreeUse;
    friend class TreeChange;

    enum class UseKind { nested, underChange, counted };
    UseKind enterUse();
    void leaveUse(UseKind kind);
    bool enterChange();  // false: refused
    void leaveChange();

    // This thread's depth of uses (a per-thread slot, so no allocation).
    int useDepth() const;
    void setUseDepth(int depth);

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    DWORD depthSlot_;
    std::atomic<DWORD> owner_{0};  // thread that changes the tree, 0 for none
    int ownerDepth_ = 0;           // its depth of changes; only it touches this
    int users_ = 0;             // threads using the tree (outermost uses)
    int changesWaiting_ = 0;
    int usesWaiting_ = 0;
    int admitted_ = 0;          // waiting uses let in ahead of the next change
};

// The library's one gate.
TreeGate& treeGate();

// A use of the tree for the length of a scope: the first line of every export
// that reads the tree. Never fails and never throws.
class TreeUse {
public:
    explicit TreeUse(TreeGate& gate = treeGate()) : gate_(gate), kind_(gate.enterUse()) {}
    ~TreeUse() { gate_.leaveUse(kind_); }
    TreeUse(const TreeUse&) = delete;
    TreeUse& operator=(const TreeUse&) = delete;

private:
    TreeGate& gate_;
    TreeGate::UseKind kind_;
};

// A change of the tree for the length of a scope: the first line of each
// lifecycle export, which does nothing but return its failure result when
// granted() is false. Never throws.
class TreeChange {
public:
    explicit TreeChange(TreeGate& gate = treeGate()) : gate_(gate), granted_(gate.enterChange()) {}
    ~TreeChange() {
        if (granted_) gate_.leaveChange();
    }
    TreeChange(const TreeChange&) = delete;
    TreeChange& operator=(const TreeChange&) = delete;

    bool granted() const { return granted_; }

private:
    TreeGate& gate_;
    bool granted_;
};
