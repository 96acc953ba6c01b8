// Handing one request to a worker and waiting for it: the caller spins for a
// few microseconds on the request's state word (a worker that is awake picks
// a request up and answers within that time), and only then sleeps on an
// event. A blocking wake-up costs tens of microseconds (a wineserver round
// trip under Wine), a spin a fraction of one, so a quick request never
// blocks either side.
//
// A slot is shared by the caller and the worker: a caller that gives up (its
// server went silent) leaves, and the slot lives on until the worker or the
// queue that holds it lets go. Events come from a pool and go back when the
// slot goes, so a late completion never signals another caller's event.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

namespace toolkit {

// How long a caller spins before it sleeps, and how long an idle worker
// spins for the next request before it parks: bounds on the CPU a hand-over
// may burn (each side at most this long per request).
constexpr DWORD kCallerSpinMicroseconds = 40;
constexpr DWORD kWorkerSpinMicroseconds = 60;

class RequestSlot {
public:
    enum State : int {
        kPending = 0,
        kDone = 1,     // the worker ran the request
        kDropped = 2,  // it never will: refused, or its worker was abandoned
    };

    RequestSlot() = default;
    ~RequestSlot();
    RequestSlot(const RequestSlot&) = delete;
    RequestSlot& operator=(const RequestSlot&) = delete;

    // Worker (or whoever drops the request): sets the final state and wakes
    // a caller that sleeps.
    void complete(State state);
    State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }

    // Caller: spins, then sleeps at most maxWaitMs (0: spin only). Returns
    // the state seen last (kPending when the time ran out). With
    // dispatchMessages the sleep also wakes for window messages, which the
    // caller then dispatches.
    State wait(DWORD maxWaitMs, bool dispatchMessages);

private:
    bool ensureEvent();

    std::atomic<int> state_{kPending};
    std::atomic<bool> sleeping_{false};  // the caller may be asleep on event_
    std::atomic<bool> signalled_{false};
    bool consumed_ = false;              // the caller's sleep took the signal
    HANDLE event_ = nullptr;
};

using SharedSlot = std::shared_ptr<RequestSlot>;

// Spins for about `microseconds` or until done() is true; true if it was.
template <class Done>
bool spinUntil(DWORD microseconds, Done done);

// The microsecond clock the spins use.
LONGLONG microsecondsNow();

// Closes the pooled events (at stopToolkit).
void closePooledEvents();

template <class Done>
bool spinUntil(DWORD microseconds, Done done) {
    if (done()) return true;
    const LONGLONG end = microsecondsNow() + microseconds;
    for (unsigned round = 1;; ++round) {
        // One pause between looks: the other side's store is seen within a
        // fraction of a microsecond. The clock is read now and then only.
        YieldProcessor();
        if (done()) return true;
        if ((round & 31) == 0 && microsecondsNow() >= end) return done();
    }
}

}  // namespace toolkit
