// RecursiveLock: a critical section; a finite wait polls TryEnterCriticalSection.
#include "toolkit/toolkit.h"

namespace toolkit {

RecursiveLock::RecursiveLock() noexcept {
    // No debug information: a configuration may hold one lock per item.
    if (!InitializeCriticalSectionEx(&section_, 0, CRITICAL_SECTION_NO_DEBUG_INFO)) {
        InitializeCriticalSection(&section_);
    }
}

RecursiveLock::RecursiveLock(DWORD spinCount) noexcept {
    if (!InitializeCriticalSectionEx(&section_, spinCount, CRITICAL_SECTION_NO_DEBUG_INFO)) {
        InitializeCriticalSectionAndSpinCount(&section_, spinCount);
    }
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&section_); }

bool RecursiveLock::heldByCurrentThread() const {
    // The owner field holds the owning thread's ID while the section is held;
    // only this thread can have stored its own ID there.
    const HANDLE owner = *static_cast<HANDLE const volatile*>(&section_.OwningThread);
    return owner == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

bool RecursiveLock::lock(DWORD timeoutMs) {
    if (TryEnterCriticalSection(&section_)) return true;
    // Counted while waiting, so that a holder about to take the lock again
    // can give way (giveWay).
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    bool held = true;
    if (timeoutMs == INFINITE) {
        EnterCriticalSection(&section_);
    } else {
        const DWORD start = GetTickCount();
        for (;;) {
            if (GetTickCount() - start >= timeoutMs) {
                held = false;
                break;
            }
            Sleep(1);
            if (TryEnterCriticalSection(&section_)) break;
        }
    }
    waiters_.fetch_sub(1, std::memory_order_acq_rel);
    return held;
}

void RecursiveLock::giveWay() const {
    // About 50 us of pauses (a pause takes some 20 ns here): long enough
    // for a spinning waiter, and for most wake-ups of a blocked one; a
    // waiter that takes longer finds the lock taken again and waits for the
    // holder's next release.
    constexpr int kGiveWaySpins = 2500;
    for (int spin = 0; spin < kGiveWaySpins && waiters_.load(std::memory_order_acquire) > 0; ++spin) {
        YieldProcessor();
    }
}

void RecursiveLock::unlock() { LeaveCriticalSection(&section_); }

}  // namespace toolkit
