#include "toolkit/worker.h"

#include <objbase.h>

#include <new>

#include "toolkit/teardown.h"
#include "toolkit/toolkit.h"

namespace toolkit {

namespace {

// How long a teardown inside the loader's notification waits for a worker
// that cannot finish (its COM clean-up may itself need the loader lock).
constexpr DWORD kLoaderLockWaitMs = 5000;
// How long it then waits for the thread to be past its last instruction here.
constexpr DWORD kLeaveCodeMs = 20;
// How long a finishing worker waits for its server to release the callback
// objects it was given; after that the library stays loaded for good rather
// than be unmapped under a server that may still call in.
constexpr DWORD kReleaseWaitMs = 2000;
// When the server let go of them only now (on a thread of its own), a moment
// for that last release to leave the library's code.
constexpr DWORD kLeaveReleaseMs = 20;
// A waiting caller looks at the worker at least this often: a call may start
// while it waits, and the answer time counts from there.
constexpr DWORD kLookEveryMs = 100;

// True once nothing of the library is in the server's hands any more.
bool awaitReleased(const OutstandingObjects& outstanding) {
    if (!outstanding || outstanding->load() == 0) return true;
    const DWORD start = GetTickCount();
    while (outstanding->load() > 0) {
        if (GetTickCount() - start >= kReleaseWaitMs) return false;
        Sleep(1);
    }
    Sleep(kLeaveReleaseMs);
    return true;
}

DWORD shorter(DWORD a, DWORD b) { return a < b ? a : b; }

}  // namespace

struct Worker::Start {
    Worker* worker;
    std::shared_ptr<void> keepAlive;
};

void closeCallEvents() { closePooledEvents(); }

Worker::Worker() { InitializeCriticalSection(&lock_); }

Worker::~Worker() {
    if (thread_ && onWorkerThread()) {
        // The thread's last reference went on the thread itself: it is on its
        // way out and touches nothing of this object any more.
        CloseHandle(thread_);
        CloseHandle(wake_);
        CloseHandle(exited_);
        thread_ = wake_ = exited_ = nullptr;
    } else {
        stop();
    }
    DeleteCriticalSection(&lock_);
}

bool Worker::start(Hooks hooks, std::shared_ptr<void> keepAlive) {
    if (thread_) return true;
    if (abandoned() || currentTeardownMode() != kTeardownNormal) return false;
    Start* start = nullptr;
    try {
        outstanding_ = std::make_shared<std::atomic<long>>(0);
        start = new Start{this, std::move(keepAlive)};
    } catch (...) {
        outstanding_.reset();
        return false;
    }
    hooks_ = std::move(hooks);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread's reference to the library, given back when it ends.
    const bool pinned = wake_ && exited_ && pinLibraryModule();
    if (!pinned) {
        if (wake_) CloseHandle(wake_);
        if (exited_) CloseHandle(exited_);
        wake_ = exited_ = nullptr;
        outstanding_.reset();
        delete start;
        return false;
    }
    stopping_ = false;
    countWorkerThread(1);
    thread_ = CreateThread(nullptr, 0, &Worker::threadMain, start, 0, &threadId_);
    if (!thread_) {
        countWorkerThread(-1);
        unpinLibraryModule();
        CloseHandle(wake_);
        CloseHandle(exited_);
        wake_ = exited_ = nullptr;
        threadId_ = 0;
        outstanding_.reset();
        delete start;
        return false;
    }
    return true;
}

bool Worker::post(Task task, const SharedSlot& slot) {
    EnterCriticalSection(&lock_);
    bool queued = false;
    if (thread_ && !stopping_ && !abandoned()) {
        try {
            queue_.push_back(Entry{std::move(task), slot});
            queued_.fetch_add(1);
            queued = true;
            // Under the lock: stop() closes the event under it.
            if (parked_.exchange(false)) SetEvent(wake_);
        } catch (...) {
        }
    }
    LeaveCriticalSection(&lock_);
    return queued;
}

Worker::Outcome Worker::request(Task task, SharedSlot slot) {
    if (onWorkerThread()) {
        task();
        return Outcome::kDone;
    }
    if (!slot) {
        try {
            slot = std::make_shared<RequestSlot>();
        } catch (...) {
            return Outcome::kRefused;
        }
    }
    if (!post(std::move(task), slot)) return Outcome::kRefused;
    return await(slot, false);
}

Worker::Outcome Worker::await(const SharedSlot& slot, bool dispatchMessages) {
    for (;;) {
        const DWORD untilSilent = calls_.msUntilSilent(answerTime());
        const RequestSlot::State state = slot->wait(shorter(untilSilent, kLookEveryMs), dispatchMessages);
        if (state == RequestSlot::kDone) return Outcome::kDone;
        if (state == RequestSlot::kPending) abandonIfSilent();
        if (abandoned()) {
            // Whoever abandoned it may still be telling the items; they hear
            // of it before this caller returns.
            while (!abandonSettled()) Sleep(1);
            return Outcome::kSilent;
        }
        if (state == RequestSlot::kDropped) return Outcome::kDone;
    }
}

bool Worker::abandonIfSilent() {
    if (!calls_.abandonIfSilent(answerTime())) return false;
    dropQueued();
    if (hooks_.abandoned) {
        try {
            hooks_.abandoned();
        } catch (...) {
        }
    }
    calls_.markSettled();
    return true;
}

void Worker::dropQueued() {
    std::deque<Entry> dropped;
    EnterCriticalSection(&lock_);
    dropped.swap(queue_);
    queued_.store(0);
    LeaveCriticalSection(&lock_);
    for (Entry& entry : dropped) {
        if (entry.slot) entry.slot->complete(RequestSlot::kDropped);
    }
}

void Worker::wake() {
    EnterCriticalSection(&lock_);
    if (wake_) SetEvent(wake_);
    LeaveCriticalSection(&lock_);
}

bool Worker::stop() {
    if (!thread_) return true;
    const TeardownMode mode = currentTeardownMode();
    if (mode == kTeardownProcessExit) {
        // The other threads are gone: nothing to wait for, nothing to run.
        EnterCriticalSection(&lock_);
        queue_.clear();
        queued_.store(0);
        thread_ = nullptr;
        threadId_ = 0;
        LeaveCriticalSection(&lock_);
        return true;
    }
    if (onWorkerThread() || abandoned()) return false;  // it ends on its own
    EnterCriticalSection(&lock_);
    stopping_ = true;
    stoppingFlag_.store(true);
    SetEvent(wake_);
    LeaveCriticalSection(&lock_);
    bool ended = false;
    if (mode == kTeardownLoaderLock) {
        // A thread's exit needs the loader lock: wait for the event it sets
        // just before it returns, not for the thread itself; then give it a
        // moment to leave this library's code for the system's thread exit,
        // where it waits for the lock.
        if (WaitForSingleObject(exited_, kLoaderLockWaitMs) == WAIT_OBJECT_0) {
            WaitForSingleObject(thread_, kLeaveCodeMs);
            ended = true;
        }
    } else {
        // The queued tasks and the thread's own clean-up may take a while; a
        // call into the server that goes unanswered ends the wait.
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD untilSilent = calls_.msUntilSilent(answerTime());
            if (WaitForSingleObject(thread_, shorter(untilSilent, kLookEveryMs)) == WAIT_OBJECT_0) {
                ended = true;
                break;
            }
            abandonIfSilent();
            if (abandoned()) return false;
            if (calls_.msUntilSilent(answerTime()) == INFINITE &&
                GetTickCount() - start >= answerTime()) {
                return false;  // not in a call, yet not done: left to end alone
            }
        }
    }
    if (!ended) return false;
    EnterCriticalSection(&lock_);
    CloseHandle(thread_);
    CloseHandle(wake_);
    CloseHandle(exited_);
    thread_ = wake_ = exited_ = nullptr;
    threadId_ = 0;
    outstanding_.reset();
    stoppingFlag_.store(false);
    LeaveCriticalSection(&lock_);
    return true;
}

DWORD WINAPI Worker::threadMain(void* startArgument) {
    Start* start = static_cast<Start*>(startArgument);
    Worker* worker = start->worker;
    std::shared_ptr<void> keepAlive = std::move(start->keepAlive);
    delete start;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!worker->loop() && worker->hooks_.orphaned) {
        try {
            worker->hooks_.orphaned();
        } catch (...) {
        }
    }
    OutstandingObjects outstanding = worker->outstanding_;
    const bool released = currentTeardownMode() == kTeardownNormal && awaitReleased(outstanding);
    // Under the loader lock COM's clean-up may need that lock; the apartment
    // is left to the process then.
    if (SUCCEEDED(init) && currentTeardownMode() == kTeardownNormal) CoUninitialize();
    countWorkerThread(-1);
    SetEvent(worker->exited_);
    outstanding.reset();
    // The last reference to the worker's owner may go here, on its own
    // thread: nothing of the worker is touched after this.
    keepAlive.reset();
    // With callback objects still in a server's hands (or the process
    // ending) the library keeps this thread's reference and stays loaded.
    if (!released) return 0;
    unpinLibraryModuleAndExitThread(0);
}

bool Worker::runNext() {
    EnterCriticalSection(&lock_);
    if (queue_.empty()) {
        LeaveCriticalSection(&lock_);
        return false;
    }
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    queued_.fetch_sub(1);
    LeaveCriticalSection(&lock_);
    try {
        entry.task();
    } catch (const ServerAbandoned&) {
        throw;
    } catch (...) {
        // A task reports through its own results; nothing may end the thread.
    }
    if (entry.slot) entry.slot->complete(RequestSlot::kDone);
    return true;
}

void Worker::park(DWORD waitMs) {
    if (waitMs == 0) return;
    auto busy = [this] { return queued_.load() > 0 || stoppingFlag_.load(); };
    if (spinUntil(kWorkerSpinMicroseconds, busy)) return;
    parked_.store(true);
    // After the store: a task queued before it is seen here, one queued
    // after it finds the thread parked and sets wake_.
    if (busy()) {
        parked_.store(false);
        return;
    }
    WaitForSingleObject(wake_, waitMs);
    parked_.store(false);
}

bool Worker::loop() {
    for (;;) {
        try {
            while (runNext()) {
            }
        } catch (const ServerAbandoned&) {
            return false;
        }
        EnterCriticalSection(&lock_);
        const bool stop = stopping_ && queue_.empty();
        LeaveCriticalSection(&lock_);
        if (stop) return true;
        DWORD waitMs = INFINITE;
        if (hooks_.idle) {
            try {
                waitMs = hooks_.idle();
            } catch (const ServerAbandoned&) {
                return false;
            } catch (...) {
                waitMs = INFINITE;
            }
        }
        if (abandoned()) return false;
        park(waitMs);
    }
}

}  // namespace toolkit
