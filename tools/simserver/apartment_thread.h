// A thread in a single-threaded apartment of its own that runs the tasks
// handed to it, one at a time, and dispatches its window messages in between
// (COM's calls into an apartment of that kind arrive through them). The
// simulation server keeps its callback apartment on one (sim_apartment.h);
// the tests keep the control object of simserver.exe on one, apart from the
// apartment where the library under test makes its calls
// (tests/support/sim_exe_link.cpp). The thread is started by the first task
// and runs until the process ends: an object of this class is never
// destroyed.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace sim {

class ApartmentThread {
public:
    ApartmentThread() = default;
    ApartmentThread(const ApartmentThread&) = delete;
    ApartmentThread& operator=(const ApartmentThread&) = delete;

    // Runs task on the thread and waits for it; runs it at once when called
    // on that thread. An exception of the task ends only the task.
    void run(const std::function<void()>& task) {
        start();
        if (GetCurrentThreadId() == threadId_) {
            runGuarded(task);
            return;
        }
        Task entry{&task};
        std::unique_lock<std::mutex> guard(mutex_);
        tasks_.push_back(&entry);
        SetEvent(wake_);
        done_.wait(guard, [&] { return entry.done; });
    }

private:
    struct Task {
        const std::function<void()>* fn;
        bool done = false;
    };

    static void runGuarded(const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
        }
    }

    void start() {
        std::call_once(started_, [this] {
            wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            readyEvent_ = ready;
            HANDLE thread = CreateThread(nullptr, 0, &ApartmentThread::threadMain, this, 0, nullptr);
            if (thread) {
                WaitForSingleObject(ready, INFINITE);  // threadId_ is known from here on
                CloseHandle(thread);
            }
            CloseHandle(ready);
        });
    }

    static DWORD WINAPI threadMain(void* self) {
        auto* apartment = static_cast<ApartmentThread*>(self);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        apartment->threadId_ = GetCurrentThreadId();
        SetEvent(apartment->readyEvent_);
        apartment->loop();
        return 0;
    }

    void loop() {
        for (;;) {
            MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            for (;;) {
                Task* task = nullptr;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (tasks_.empty()) break;
                    task = tasks_.front();
                    tasks_.pop_front();
                }
                runGuarded(*task->fn);
                std::lock_guard<std::mutex> guard(mutex_);
                task->done = true;
                done_.notify_all();
            }
        }
    }

    std::once_flag started_;
    HANDLE wake_ = nullptr;
    HANDLE readyEvent_ = nullptr;
    std::atomic<DWORD> threadId_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Task*> tasks_;
};

}  // namespace sim
