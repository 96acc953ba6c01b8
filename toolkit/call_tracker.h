// Which server call a worker is inside, and since when: another thread uses
// it to tell a server that has not answered for the answer time, and to
// abandon the worker that waits for it. Abandoning is a compare-and-swap on
// the call's start, so it succeeds only while the worker is inside a call:
// from then on the worker touches nothing it shares with others, because
// the first thing it does when that call returns is to wait until whoever
// abandoned it has settled (told the items), and then to throw
// ServerAbandoned (it never makes another call).
#pragma once

#include <windows.h>

#include <atomic>

namespace toolkit {

// Thrown on a worker when its server was abandoned while it waited in a
// call to it, or when it would start a call after that. Whoever catches it
// on the worker unwinds to the worker's loop without touching shared state.
struct ServerAbandoned {};

class CallTracker {
public:
    // Around each call into the server, on the worker. enter throws when the
    // worker has been abandoned already; leave throws when it was abandoned
    // while the call was under way.
    void enter();
    void leave();

    // Any thread: abandons the worker if its current call has been under way
    // for at least answerMs. True only for the one caller that abandoned it.
    bool abandonIfSilent(DWORD answerMs);
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
    // Set by the abandoning thread once it has done what abandoning needs;
    // the worker waits for it before it unwinds.
    void markSettled() { settled_.store(true, std::memory_order_release); }
    bool settled() const { return settled_.load(std::memory_order_acquire); }
    // Milliseconds until the current call reaches answerMs (0 when it has);
    // INFINITE when no call is under way.
    DWORD msUntilSilent(DWORD answerMs) const;

private:
    // 0: no call; kAbandoned: the call under way was abandoned; otherwise the
    // tick count at which the call started, made odd so it is never either.
    static constexpr DWORD kAbandoned = 0xFFFFFFFEu;
    std::atomic<DWORD> start_{0};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> settled_{false};
};

}  // namespace toolkit
