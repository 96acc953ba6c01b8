// RecursiveLock: a critical section; a finite wait polls TryEnterCriticalSection.
#include "toolkit/toolkit.h"

namespace toolkit {

RecursiveLock::RecursiveLock() noexcept {
    // No debug information: a configuration may hold one lock per item.
    if (!InitializeCriticalSectionEx(&section_, 0, CRITICAL_SECTION_NO_DEBUG_INFO)) {
        InitializeCriticalSection(&section_);
    }
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&section_); }

bool RecursiveLock::lock(DWORD timeoutMs) {
    if (timeoutMs == INFINITE) {
        EnterCriticalSection(&section_);
        return true;
    }
    if (TryEnterCriticalSection(&section_)) return true;
    const DWORD start = GetTickCount();
    for (;;) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(1);
        if (TryEnterCriticalSection(&section_)) return true;
    }
}

void RecursiveLock::unlock() { LeaveCriticalSection(&section_); }

}  // namespace toolkit
