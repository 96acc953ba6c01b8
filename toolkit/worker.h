// The worker thread each connected server has: it joins the multithreaded
// apartment, runs the tasks handed to it one after another, and between
// tasks runs the server's cyclic work. Every call into a server is made
// here, never on a caller's thread, so a caller's apartment does not matter
// and no caller waits for a server longer than the answer time.
//
// Waiting is bounded. A caller waits for its request while the worker makes
// progress; once one call into the server has been under way for the
// answer time (toolkit.h, setAnswerTime) the worker is abandoned: the hooks'
// `abandoned` runs once on the thread that found it, every request waiting
// in the queue is dropped, and the callers return. The abandoned thread
// stays in its call for as long as the server keeps it; when the call
// returns it throws ServerAbandoned up to the loop, which runs the hooks'
// `orphaned` on the worker (what is left of the connection is let go there)
// and ends the thread. The thread keeps the library loaded as long as it
// runs, and the object that owns the worker alive through `keepAlive`.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "toolkit/call_tracker.h"
#include "toolkit/handover.h"
#include "toolkit/module_pin.h"

namespace toolkit {

class Worker {
public:
    using Task = std::function<void()>;

    struct Hooks {
        // Called on the worker when no task waits; does any due cyclic work
        // and returns the milliseconds until it wants to be called again
        // (INFINITE for never).
        std::function<DWORD()> idle;
        // Called once, on the thread that abandoned the worker.
        std::function<void()> abandoned;
        // Called on the worker once its abandoned call has returned.
        std::function<void()> orphaned;
    };

    Worker();
    ~Worker();  // stops the thread if it still runs (bounded)
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread if it does not run yet. The thread holds `keepAlive`
    // and a reference to the library until it ends (and the library for as
    // long as the server holds callback objects counted in
    // outstandingObjects()). False when it cannot be made (or when teardown
    // runs under the loader lock, where a new thread could never start) or
    // when the worker was abandoned.
    bool start(Hooks hooks, std::shared_ptr<void> keepAlive);
    bool running() const { return thread_ != nullptr; }
    bool onWorkerThread() const { return GetCurrentThreadId() == threadId_; }

    // Queues a task whose slot is completed when it has run or has been
    // dropped. False (slot untouched) when the thread does not run, stops,
    // was abandoned, or memory runs out.
    bool post(Task task, const SharedSlot& slot);

    enum class Outcome {
        kDone,     // the task ran
        kSilent,   // the server went silent: the worker was abandoned
        kRefused,  // it could not be handed over
    };
    // Runs the task on the worker and waits for it as long as the worker
    // makes progress; runs it at once on the worker itself. The task must
    // own what it uses: a caller that returns kSilent leaves it behind.
    // The slot may come with the task's own data (an aliasing pointer);
    // without one a slot is made.
    Outcome request(Task task, SharedSlot slot = nullptr);
    // Waits for a posted task's slot the same way (dispatching window
    // messages meanwhile if asked); kDone also when the slot was dropped
    // because the worker stopped normally.
    Outcome await(const SharedSlot& slot, bool dispatchMessages);

    // Around each call into the server, on the worker (throw ServerAbandoned).
    CallTracker& calls() { return calls_; }
    // Any thread: abandons the worker if its call has been under way for the
    // answer time. True for the one caller that did (the `abandoned` hook has
    // run when it returns).
    bool abandonIfSilent();
    bool abandoned() const { return calls_.abandoned(); }
    // True once the `abandoned` hook of an abandoned worker has run.
    bool abandonSettled() const { return calls_.settled(); }

    // Wakes the thread so that it recomputes its cyclic schedule.
    void wake();
    // The count that callback objects handed to this worker's server keep
    // while they live; null while the thread does not run.
    const OutstandingObjects& outstandingObjects() const { return outstanding_; }

    // Lets the queued tasks run, ends the thread and waits as the teardown
    // mode allows, at most the answer time while the worker makes progress.
    // True when the thread has ended (or never ran); false when it was
    // abandoned or still runs (it then ends on its own). The worker can be
    // started again only after a true result.
    bool stop();

private:
    struct Entry {
        Task task;
        SharedSlot slot;
    };
    struct Start;
    static DWORD WINAPI threadMain(void* start);
    // The thread's loop; false when it ended because the worker was abandoned.
    bool loop();
    // Runs one queued task, if any; false when the queue was empty.
    bool runNext();
    // Parks until a task comes or waitMs passes (after a short spin).
    void park(DWORD waitMs);
    void dropQueued();

    CRITICAL_SECTION lock_;             // the queue and the thread's fields
    std::deque<Entry> queue_;
    std::atomic<int> queued_{0};        // entries in queue_, read while spinning
    std::atomic<bool> parked_{false};   // the thread sleeps on wake_
    bool stopping_ = false;
    std::atomic<bool> stoppingFlag_{false};  // stopping_, read while spinning
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;    // auto-reset: a task or a stop is waiting
    HANDLE exited_ = nullptr;  // manual-reset: set just before the thread returns
    DWORD threadId_ = 0;
    Hooks hooks_;
    CallTracker calls_;
    OutstandingObjects outstanding_;
};

// Closes the events kept for hand-overs (at stopToolkit).
void closeCallEvents();

}  // namespace toolkit
