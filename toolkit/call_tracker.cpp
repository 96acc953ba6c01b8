// The call tracker's compare-and-swap protocol (see call_tracker.h).
#include "toolkit/call_tracker.h"

namespace toolkit {

namespace {

// How long the call that started at `started` has been under way; a call
// that started after `now` was read (or within the tick the start was made
// odd for) counts as just begun.
DWORD ageOf(DWORD started, DWORD now) {
    const LONG age = static_cast<LONG>(now - started);
    return age > 0 ? static_cast<DWORD>(age) : 0;
}

[[noreturn]] void throwOnceSettled(const CallTracker& tracker) {
    while (!tracker.settled()) Sleep(1);
    throw ServerAbandoned{};
}

}  // namespace

void CallTracker::enter() {
    start_.store(GetTickCount() | 1u);
    // After the store: an abandonment that happened before it is seen here,
    // one that happens after it finds this call under way.
    if (abandoned_.load()) {
        start_.store(kAbandoned);
        throwOnceSettled(*this);
    }
}

void CallTracker::leave() {
    if (start_.exchange(0) == kAbandoned) {
        start_.store(kAbandoned);  // stays abandoned for whoever looks
        throwOnceSettled(*this);
    }
}

bool CallTracker::abandonIfSilent(DWORD answerMs) {
    DWORD started = start_.load();
    if (started == 0 || started == kAbandoned) return false;
    if (ageOf(started, GetTickCount()) < answerMs) return false;
    if (!start_.compare_exchange_strong(started, kAbandoned)) return false;
    abandoned_.store(true);
    return true;
}

DWORD CallTracker::msUntilSilent(DWORD answerMs) const {
    const DWORD started = start_.load(std::memory_order_acquire);
    if (started == 0 || started == kAbandoned) return INFINITE;
    const DWORD age = ageOf(started, GetTickCount());
    return age >= answerMs ? 0 : answerMs - age;
}

}  // namespace toolkit
