#include "toolkit/worker.h"

#include <objbase.h>

#include <new>
#include <vector>

#include "toolkit/teardown.h"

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

// Events for synchronous hand-overs, reused. No thread-local storage: a
// host thread may outlive the library that made its event.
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

HANDLE takeCallEvent() {
    EnterCriticalSection(&poolLock());
    HANDLE event = nullptr;
    if (!eventPool().empty()) {
        event = eventPool().back();
        eventPool().pop_back();
    }
    LeaveCriticalSection(&poolLock());
    return event ? event : CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void giveCallEvent(HANDLE event) {
    EnterCriticalSection(&poolLock());
    try {
        eventPool().push_back(event);
        event = nullptr;
    } catch (...) {
    }
    LeaveCriticalSection(&poolLock());
    if (event) CloseHandle(event);
}

// True when the calling thread is in the multithreaded apartment, joined
// explicitly or implicitly (not initialised while the apartment exists).
bool callerInMultithreadedApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
    return type == APTTYPE_MTA || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA;
}

}  // namespace

void closeCallEvents() {
    EnterCriticalSection(&poolLock());
    for (HANDLE event : eventPool()) CloseHandle(event);
    eventPool().clear();
    LeaveCriticalSection(&poolLock());
}

Worker::Worker() {
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&request_);
}

Worker::~Worker() {
    stop();
    DeleteCriticalSection(&request_);
    DeleteCriticalSection(&lock_);
}

bool Worker::start(IdleHandler idle) {
    if (thread_) return true;
    if (currentTeardownMode() != kTeardownNormal) return false;
    try {
        outstanding_ = std::make_shared<std::atomic<long>>(0);
    } catch (...) {
        return false;
    }
    idle_ = std::move(idle);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread's reference to the library, given back when it ends.
    const bool pinned = wake_ && exited_ && pinLibraryModule();
    if (!pinned) {
        if (wake_) CloseHandle(wake_);
        if (exited_) CloseHandle(exited_);
        wake_ = exited_ = nullptr;
        outstanding_.reset();
        return false;
    }
    stopping_ = false;
    countWorkerThread(1);
    thread_ = CreateThread(nullptr, 0, &Worker::threadMain, this, 0, &threadId_);
    if (!thread_) {
        countWorkerThread(-1);
        unpinLibraryModule();
        CloseHandle(wake_);
        CloseHandle(exited_);
        wake_ = exited_ = nullptr;
        threadId_ = 0;
        outstanding_.reset();
        return false;
    }
    return true;
}

bool Worker::post(Task task, HANDLE done) {
    EnterCriticalSection(&lock_);
    bool queued = false;
    if (thread_ && !stopping_) {
        try {
            queue_.push_back(Entry{std::move(task), done});
            queued = true;
            SetEvent(wake_);  // under the lock: stop() closes the event under it
        } catch (...) {
        }
    }
    LeaveCriticalSection(&lock_);
    return queued;
}

bool Worker::call(const Task& task) {
    if (onWorkerThread()) {
        task();
        return true;
    }
    HANDLE done = takeCallEvent();
    if (!done) return false;
    // The caller waits, so the task may refer to the caller's data.
    if (!post([&task] { task(); }, done)) {
        giveCallEvent(done);
        return false;
    }
    WaitForSingleObject(done, INFINITE);
    giveCallEvent(done);
    return true;
}

bool Worker::run(const Task& task) {
    if (onWorkerThread()) {
        task();
        return true;
    }
    if (inMta_.load(std::memory_order_acquire) && callerInMultithreadedApartment()) {
        EnterCriticalSection(&request_);
        EnterCriticalSection(&lock_);
        const bool free = thread_ && !stopping_ && queue_.empty();
        LeaveCriticalSection(&lock_);
        if (free) {
            try {
                task();
            } catch (...) {
                LeaveCriticalSection(&request_);
                throw;
            }
            LeaveCriticalSection(&request_);
            return true;
        }
        // Requests wait before it: it goes behind them.
        LeaveCriticalSection(&request_);
    }
    return call(task);
}

void Worker::wake() {
    EnterCriticalSection(&lock_);
    if (wake_) SetEvent(wake_);
    LeaveCriticalSection(&lock_);
}

void Worker::stop() {
    if (!thread_) return;
    const TeardownMode mode = currentTeardownMode();
    if (mode == kTeardownProcessExit) {
        // The other threads are gone: nothing to wait for, nothing to run.
        EnterCriticalSection(&lock_);
        queue_.clear();
        thread_ = nullptr;
        threadId_ = 0;
        LeaveCriticalSection(&lock_);
        return;
    }
    if (onWorkerThread()) return;  // a worker cannot wait for itself
    EnterCriticalSection(&lock_);
    stopping_ = true;
    LeaveCriticalSection(&lock_);
    SetEvent(wake_);
    if (mode == kTeardownLoaderLock) {
        // A thread's exit needs the loader lock: wait for the event it sets
        // just before it returns, not for the thread itself; then give it a
        // moment to leave this library's code for the system's thread exit,
        // where it waits for the lock.
        if (WaitForSingleObject(exited_, kLoaderLockWaitMs) == WAIT_OBJECT_0) {
            WaitForSingleObject(thread_, kLeaveCodeMs);
        }
    } else {
        WaitForSingleObject(thread_, INFINITE);
    }
    EnterCriticalSection(&lock_);
    CloseHandle(thread_);
    CloseHandle(wake_);
    CloseHandle(exited_);
    thread_ = wake_ = exited_ = nullptr;
    threadId_ = 0;
    outstanding_.reset();
    LeaveCriticalSection(&lock_);
}

DWORD WINAPI Worker::threadMain(void* self) {
    Worker* worker = static_cast<Worker*>(self);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    worker->inMta_.store(SUCCEEDED(init), std::memory_order_release);
    worker->loop();
    worker->inMta_.store(false, std::memory_order_release);
    OutstandingObjects outstanding = worker->outstanding_;
    const bool released = currentTeardownMode() == kTeardownNormal && awaitReleased(outstanding);
    // Under the loader lock COM's clean-up may need that lock; the apartment
    // is left to the process then.
    if (SUCCEEDED(init) && currentTeardownMode() == kTeardownNormal) CoUninitialize();
    countWorkerThread(-1);
    HANDLE exited = worker->exited_;
    SetEvent(exited);  // the worker object may be gone from here on
    outstanding.reset();
    // With callback objects still in a server's hands (or the process
    // ending) the library keeps this thread's reference and stays loaded.
    if (!released) return 0;
    unpinLibraryModuleAndExitThread(0);
}

void Worker::loop() {
    DWORD waitMs = INFINITE;
    for (;;) {
        WaitForSingleObject(wake_, waitMs);
        for (;;) {
            // A call a caller makes on its own thread (run) ends first.
            EnterCriticalSection(&request_);
            EnterCriticalSection(&lock_);
            if (queue_.empty()) {
                const bool stop = stopping_;
                LeaveCriticalSection(&lock_);
                LeaveCriticalSection(&request_);
                if (stop) return;
                break;
            }
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            LeaveCriticalSection(&lock_);
            try {
                entry.task();
            } catch (...) {
                // A task reports through its own results; nothing may end the thread.
            }
            LeaveCriticalSection(&request_);
            if (entry.done) SetEvent(entry.done);
        }
        waitMs = INFINITE;
        if (idle_) {
            EnterCriticalSection(&request_);
            try {
                waitMs = idle_();
            } catch (...) {
                waitMs = INFINITE;
            }
            LeaveCriticalSection(&request_);
        }
    }
}

void waitDispatchingMessages(const HANDLE* handles, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!handles[i]) continue;
        for (;;) {
            const DWORD r = MsgWaitForMultipleObjects(1, &handles[i], FALSE, INFINITE, QS_ALLINPUT);
            if (r == WAIT_OBJECT_0) break;
            if (r == WAIT_OBJECT_0 + 1) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_QUIT) {
                        // Leave the quit for the host's own message loop.
                        PostQuitMessage(static_cast<int>(msg.wParam));
                        WaitForSingleObject(handles[i], INFINITE);
                        goto next;
                    }
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                continue;
            }
            // A failed wait: fall back to a plain wait so the hand-over still completes.
            WaitForSingleObject(handles[i], INFINITE);
            break;
        }
    next:;
    }
}

}  // namespace toolkit
