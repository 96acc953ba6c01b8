// The worker thread each connected server has: it joins the multithreaded
// apartment, runs the tasks handed to it one after another, and between
// tasks runs the server's cyclic work. Every COM call into a server is made
// here, except a request that run() makes on a caller's thread in the same
// apartment, while the worker stands still.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>

#include "toolkit/module_pin.h"

namespace toolkit {

class Worker {
public:
    using Task = std::function<void()>;
    // Called on the worker when no task waits; does any due cyclic work and
    // returns the milliseconds until it wants to be called again (INFINITE
    // for never).
    using IdleHandler = std::function<DWORD()>;

    Worker();
    ~Worker();  // stops the thread if it still runs
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread if it does not run yet. The thread holds a reference
    // to the library for as long as it runs (and for as long as the server
    // holds callback objects counted in outstandingObjects()), so the library
    // is never unloaded under it. False when it cannot be made (or when
    // teardown runs under the loader lock, where a new thread could never
    // start).
    bool start(IdleHandler idle);
    bool running() const { return thread_ != nullptr; }
    bool onWorkerThread() const { return GetCurrentThreadId() == threadId_; }

    // Queues a task; `done` (may be null) is set once it has run or has been
    // dropped. False when the thread does not run or memory runs out.
    bool post(Task task, HANDLE done);
    // Runs the task on the worker and waits for it; runs it at once when
    // called on the worker itself. False when it could not be handed over.
    bool call(const Task& task);
    // Runs the task as call() does, but on the calling thread when that thread
    // may make the worker's calls itself: it is in the multithreaded apartment
    // (explicitly or implicitly), where the worker obtained the server's
    // interfaces, and no task waits in the queue before it. The worker runs no
    // task and no cyclic work meanwhile, so a server's requests keep their
    // order, and a disconnect or a stop waits for the call to end. A caller in
    // a single-threaded apartment is always handed over.
    bool run(const Task& task);
    // Wakes the thread so that it recomputes its cyclic schedule.
    void wake();
    // The count that callback objects handed to this worker's server keep
    // while they live; null while the thread does not run.
    const OutstandingObjects& outstandingObjects() const { return outstanding_; }

    // Lets the queued tasks run, ends the thread and waits as the teardown
    // mode allows. The worker can be started again afterwards.
    void stop();

private:
    struct Entry {
        Task task;
        HANDLE done;
    };
    static DWORD WINAPI threadMain(void* self);
    void loop();

    CRITICAL_SECTION lock_;
    // Held by the worker while it runs a task or its cyclic work, and by a
    // caller while run() makes its call on the caller's thread; taken before
    // lock_.
    CRITICAL_SECTION request_;
    std::atomic<bool> inMta_{false};  // the thread joined the multithreaded apartment
    std::deque<Entry> queue_;
    bool stopping_ = false;
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;     // auto-reset: a task or a stop is waiting
    HANDLE exited_ = nullptr;   // manual-reset: set just before the thread returns
    DWORD threadId_ = 0;
    IdleHandler idle_;
    OutstandingObjects outstanding_;
};

// Waits until every handle is signalled, dispatching the calling thread's
// window messages meanwhile.
void waitDispatchingMessages(const HANDLE* handles, size_t count);

// Closes the events kept for synchronous hand-overs (at stopToolkit).
void closeCallEvents();

}  // namespace toolkit
