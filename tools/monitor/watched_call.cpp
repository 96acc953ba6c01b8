/*
 * Hands the call to a worker thread while the caller's thread wakes at least every 100 ms to run
 * the callbacks. The worker publishes result, exception and the done flag under one mutex.
 */
#include "tools/monitor/watched_call.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "tools/monitor/stop_request.h"

namespace monitor {

namespace {

// How often the waiting thread looks for a stop request.
constexpr std::chrono::milliseconds kLookEvery(100);

}  // namespace

int runWatched(const std::function<int()>& call, const std::function<void(int seconds)>& onSecond,
               const std::function<void()>& onStop) {
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    int result = 0;
    std::exception_ptr failure;
    std::thread worker([&] {
        int r = 0;
        std::exception_ptr thrown;
        try {
            r = call();
        } catch (...) {
            thrown = std::current_exception();
        }
        // The call itself runs without the lock; only the handover takes it, so the waiting thread
        // sees the outcome complete or not at all.
        std::lock_guard<std::mutex> guard(lock);
        result = r;
        failure = thrown;
        done = true;
        returned.notify_one();
    });
    const auto start = std::chrono::steady_clock::now();
    int secondsTold = 0;
    bool stopTold = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!returned.wait_for(guard, kLookEvery, [&] { return done; })) {
            // Released so that a slow callback cannot hold up the worker's handover.
            guard.unlock();
            if (!stopTold && stopRequested()) {
                stopTold = true;
                if (onStop) onStop();
            }
            const int seconds = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
            if (seconds > secondsTold) {
                secondsTold = seconds;
                if (onSecond) onSecond(seconds);
            }
            guard.lock();
        }
    }
    // The worker uses locals of this function by reference, so it must have ended before they go,
    // also when its exception is rethrown.
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace monitor
