// Waiting in tests for something that must happen. A passing test never
// waits out the deadline, so it is set far above what the slowest machine
// needs: a deadline only turns a fault into a failure instead of a hang.
#pragma once

#include <windows.h>

constexpr DWORD kTestDeadlineMs = 20000;

// Polls until the condition holds (true) or timeoutMs passed (false).
template <class Condition>
bool waitUntil(Condition condition, DWORD timeoutMs = kTestDeadlineMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}
