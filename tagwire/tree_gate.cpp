// The tree gate: a slim reader/writer lock and a condition variable carry the
// counts; each thread's own depth of uses sits in a thread-local slot, so a
// nested use costs no lock at all and a thread's first use allocates nothing.
#include "tagwire/tree_gate.h"

#include <cstdint>

namespace {

TreeGate theGate;

}  // namespace

TreeGate& treeGate() { return theGate; }

TreeGate::TreeGate() noexcept : depthSlot_(TlsAlloc()) {}

TreeGate::~TreeGate() {
    if (ready()) TlsFree(depthSlot_);
}

int TreeGate::useDepth() const {
    if (!ready()) return 0;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(TlsGetValue(depthSlot_)));
}

void TreeGate::setUseDepth(int depth) {
    if (ready()) TlsSetValue(depthSlot_, reinterpret_cast<void*>(static_cast<std::intptr_t>(depth)));
}

TreeGate::UseKind TreeGate::enterUse() {
    const int depth = useDepth();
    if (depth > 0) {
        setUseDepth(depth + 1);
        return UseKind::nested;
    }
    // Only this thread stores its own id, so the test needs no lock.
    if (owner_.load(std::memory_order_acquire) == GetCurrentThreadId()) return UseKind::underChange;
    AcquireSRWLockExclusive(&lock_);
    while (owner_.load(std::memory_order_relaxed) != 0 || (changesWaiting_ > 0 && admitted_ == 0)) {
        ++usesWaiting_;
        SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        --usesWaiting_;
    }
    if (admitted_ > 0) --admitted_;
    ++users_;
    ReleaseSRWLockExclusive(&lock_);
    setUseDepth(1);
    return UseKind::counted;
}

void TreeGate::leaveUse(UseKind kind) {
    switch (kind) {
    case UseKind::nested:
        setUseDepth(useDepth() - 1);
        return;
    case UseKind::underChange:
        return;
    case UseKind::counted:
        break;
    }
    setUseDepth(0);
    AcquireSRWLockExclusive(&lock_);
    --users_;
    const bool wake = users_ == 0 && changesWaiting_ > 0;
    ReleaseSRWLockExclusive(&lock_);
    if (wake) WakeAllConditionVariable(&changed_);
}

bool TreeGate::enterChange() {
    const DWORD self = GetCurrentThreadId();
    if (owner_.load(std::memory_order_acquire) == self) {
        ++ownerDepth_;
        return true;
    }
    if (useDepth() > 0) return false;
    AcquireSRWLockExclusive(&lock_);
    ++changesWaiting_;
    while (owner_.load(std::memory_order_relaxed) != 0 || users_ > 0 || admitted_ > 0) {
        SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    }
    --changesWaiting_;
    owner_.store(self, std::memory_order_release);
    ownerDepth_ = 1;
    ReleaseSRWLockExclusive(&lock_);
    return true;
}

void TreeGate::leaveChange() {
    if (--ownerDepth_ > 0) return;
    AcquireSRWLockExclusive(&lock_);
    owner_.store(0, std::memory_order_release);
    // The uses that waited for this change go first; the next change waits
    // until they have entered (and left).
    admitted_ = usesWaiting_;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
}

int TreeGate::changesWaiting() const {
    AcquireSRWLockShared(&lock_);
    const int n = changesWaiting_;
    ReleaseSRWLockShared(&lock_);
    return n;
}

int TreeGate::usesWaiting() const {
    AcquireSRWLockShared(&lock_);
    const int n = usesWaiting_;
    ReleaseSRWLockShared(&lock_);
    return n;
}
