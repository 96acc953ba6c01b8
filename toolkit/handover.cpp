// Request slots and the pool of events they sleep on.
#include "toolkit/handover.h"

#include <vector>

namespace toolkit {

namespace {

// No thread-local storage: a host thread may outlive the library that made
// its event.
CRITICAL_SECTION& poolLock() {
    static CRITICAL_SECTION lock = [] {
        CRITICAL_SECTION made;
        InitializeCriticalSection(&made);
        return made;
    }();
    return lock;
}
std::vector<HANDLE>& eventPool() {
    static std::vector<HANDLE> pool;
    return pool;
}

HANDLE takeEvent() {
    EnterCriticalSection(&poolLock());
    HANDLE event = nullptr;
    if (!eventPool().empty()) {
        event = eventPool().back();
        eventPool().pop_back();
    }
    LeaveCriticalSection(&poolLock());
    return event ? event : CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void giveEvent(HANDLE event) {
    EnterCriticalSection(&poolLock());
    try {
        eventPool().push_back(event);
        event = nullptr;
    } catch (...) {
    }
    LeaveCriticalSection(&poolLock());
    if (event) CloseHandle(event);
}

LONGLONG ticksPerMicrosecond() {
    static const LONGLONG perMicrosecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        const LONGLONG ticks = frequency.QuadPart / 1000000;
        return ticks > 0 ? ticks : 1;
    }();
    return perMicrosecond;
}

void dispatchWaitingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Left for the host's own message loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

LONGLONG microsecondsNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / ticksPerMicrosecond();
}

void closePooledEvents() {
    EnterCriticalSection(&poolLock());
    for (HANDLE event : eventPool()) CloseHandle(event);
    eventPool().clear();
    LeaveCriticalSection(&poolLock());
}

RequestSlot::~RequestSlot() {
    if (!event_) return;
    // A signal nobody slept for would wake the event's next user at once.
    if (signalled_.load() && !consumed_) ResetEvent(event_);
    giveEvent(event_);
}

void RequestSlot::complete(State state) {
    int pending = kPending;
    if (!state_.compare_exchange_strong(pending, state)) return;
    if (sleeping_.load()) {
        signalled_.store(true);
        SetEvent(event_);
    }
}

bool RequestSlot::ensureEvent() {
    if (!event_) event_ = takeEvent();
    return event_ != nullptr;
}

RequestSlot::State RequestSlot::wait(DWORD maxWaitMs, bool dispatchMessages) {
    if (spinUntil(kCallerSpinMicroseconds, [this] { return state() != kPending; })) return state();
    if (maxWaitMs == 0) return state();
    if (!ensureEvent()) {
        // No event to sleep on: poll.
        Sleep(maxWaitMs < 10 ? maxWaitMs : 10);
        return state();
    }
    sleeping_.store(true);
    // After the store: a completion before it is seen here, one after it
    // finds the caller asleep and signals.
    if (state_.load() != kPending) return state();
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= maxWaitMs) return state();
        const DWORD left = maxWaitMs - spent;
        const DWORD r = dispatchMessages ? MsgWaitForMultipleObjects(1, &event_, FALSE, left, QS_ALLINPUT)
                                         : WaitForSingleObject(event_, left);
        if (r == WAIT_OBJECT_0) {
            consumed_ = true;
            return state();
        }
        if (dispatchMessages && r == WAIT_OBJECT_0 + 1) {
            dispatchWaitingMessages();
            if (state() != kPending) return state();
            continue;
        }
        if (r == WAIT_TIMEOUT) return state();
        // A failed wait: poll instead, so the hand-over still completes.
        Sleep(1);
        if (state() != kPending) return state();
    }
}

}  // namespace toolkit
