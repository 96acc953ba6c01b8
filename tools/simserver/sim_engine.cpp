// The server thread of the simulation server.
#include "tools/simserver/sim_engine.h"

#include "tools/simserver/sim_apartment.h"
#include "tools/simserver/sim_server.h"
#include "tools/simserver/sim_unload_wait.h"

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace sim {
namespace {

constexpr unsigned long long kStepMs = 100;
constexpr DWORD kIdleWaitMs = 5;

struct Task;

struct Engine {
    HANDLE wake = nullptr;
    DWORD threadId = 0;
    std::deque<AsyncJob> jobs;  // guarded by sim::lock()
    DWORD nextCancelId = 1;
    unsigned long long nextStepMs = 0;
    std::mutex taskMutex;
    std::condition_variable taskDone;
    std::deque<Task*> tasks;
    std::vector<IUnknown*> releases;  // guarded by taskMutex
};

struct Task {
    int (*fn)(void*);
    void* context;
    int result = 0;
    bool done = false;
    HANDLE doneEvent = nullptr;  // set when done, for a caller that pumps meanwhile
};

Engine& engine() {
    static Engine* instance = new Engine;  // never destroyed, like the thread
    return *instance;
}

// Collects and sends one cycle; returns the number of OnDataChange calls.
int runCycle(unsigned long long nowMs, bool force) {
    std::vector<SimGroup*> groups;
    std::vector<Delivery> deliveries;
    {
        Guard guard(lock());
        for (SimGroup* g : state().groups)
            if (g->tryHold()) groups.push_back(g);
        for (SimGroup* g : groups) {
            Delivery d;
            if (g->collectDataChange(nowMs, force, d)) deliveries.push_back(std::move(d));
        }
    }
    int made = 0;
    for (Delivery& d : deliveries) made += d.call() ? 1 : 0;
    for (SimGroup* g : groups) g->unhold();
    return made;
}

void runDueJobs(unsigned long long nowMs) {
    std::vector<AsyncJob> due;
    {
        Guard guard(lock());
        Engine& e = engine();
        for (auto it = e.jobs.begin(); it != e.jobs.end();) {
            if (it->due <= nowMs) {
                due.push_back(std::move(*it));
                it = e.jobs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (AsyncJob& job : due) {
        Delivery d;
        bool call = false;
        {
            Guard guard(lock());
            call = job.group->runJob(job, d);
        }
        if (call) d.call();
        job.group->unhold();
    }
}

// Whether the server thread is a member of the multithreaded apartment now;
// touched by that thread only.
bool g_engineInApartment = false;

// Joins or leaves the apartment as the unload-wait switch asks: with the
// switch on the thread stays out, so that it does not keep the apartment
// alive. Runs on the server thread.
void matchApartment() {
    const bool wanted = !unloadWaitArmed();
    if (wanted && !g_engineInApartment) {
        g_engineInApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    } else if (!wanted && g_engineInApartment) {
        CoUninitialize();
        g_engineInApartment = false;
    }
}

// The objects handed to releaseOnEngine since the last time. Server thread.
void releasePending() {
    Engine& e = engine();
    std::vector<IUnknown*> releases;
    {
        std::lock_guard<std::mutex> tm(e.taskMutex);
        releases.swap(e.releases);
    }
    for (IUnknown* object : releases) object->Release();
}

DWORD WINAPI engineMain(void*) {
    // A thread of the multithreaded apartment, like a real server's callback
    // threads; it runs until the process ends.
    matchApartment();
    Engine& e = engine();
    for (;;) {
        // Without groups or transactions only the next simulation step is due;
        // Advise, queued work and forced cycles wake the thread at once.
        DWORD wait = kIdleWaitMs;
        {
            Guard guard(lock());
            unsigned long long t = clockMs();
            if (state().groups.empty() && e.jobs.empty()) {
                wait = e.nextStepMs > t ? static_cast<DWORD>(std::min<unsigned long long>(e.nextStepMs - t, kStepMs))
                                        : 1;
            }
        }
        WaitForSingleObject(e.wake, wait);
        unsigned long long t = clockMs();
        {
            Guard guard(lock());
            if (state().settings.simulationRunning && t >= e.nextStepMs) {
                state().space.step();
                e.nextStepMs = (t - e.nextStepMs > kStepMs) ? t + kStepMs : e.nextStepMs + kStepMs;
            }
        }
        runDueJobs(t);
        for (;;) {
            // Releases handed over before a task are done before it.
            releasePending();
            Task* task = nullptr;
            {
                std::lock_guard<std::mutex> tm(e.taskMutex);
                if (e.tasks.empty()) break;
                task = e.tasks.front();
                e.tasks.pop_front();
            }
            int result = task->fn(task->context);
            std::lock_guard<std::mutex> tm(e.taskMutex);
            task->result = result;
            task->done = true;
            if (task->doneEvent) SetEvent(task->doneEvent);
            e.taskDone.notify_all();
        }
        runCycle(clockMs(), false);
    }
    return 0;
}

}  // namespace

unsigned long long clockMs() {
    using namespace std::chrono;
    return static_cast<unsigned long long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void startEngine() {
    static std::once_flag started;
    std::call_once(started, [] {
        Engine& e = engine();
        // The thread runs until the process ends, so the DLL must stay loaded.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&startEngine), &self);
        e.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        e.nextStepMs = clockMs() + kStepMs;
        HANDLE thread = CreateThread(nullptr, 0, engineMain, nullptr, 0, &e.threadId);
        if (thread) CloseHandle(thread);
    });
}

DWORD queueJob(AsyncJob job) {
    Engine& e = engine();
    job.cancelId = e.nextCancelId++;
    if (e.nextCancelId == 0) e.nextCancelId = 1;
    job.due = clockMs() + static_cast<unsigned long long>(state().settings.asyncDelayMs);
    job.group->hold();
    DWORD id = job.cancelId;
    e.jobs.push_back(std::move(job));
    wakeEngine();
    return id;
}

bool cancelJob(SimGroup* group, DWORD cancelId) {
    for (AsyncJob& job : engine().jobs) {
        if (job.group == group && job.cancelId == cancelId && job.kind != AsyncJob::Cancelled) {
            job.kind = AsyncJob::Cancelled;
            job.due = 0;
            wakeEngine();
            return true;
        }
    }
    return false;
}

void dropJobs(SimGroup* group) {
    Engine& e = engine();
    for (auto it = e.jobs.begin(); it != e.jobs.end();) {
        if (it->group == group) {
            // The hold is given back by the caller's own reference handling:
            // unhold here is safe since the caller still holds the group.
            it->group->unhold();
            it = e.jobs.erase(it);
        } else {
            ++it;
        }
    }
}

int runOnEngine(int (*fn)(void*), void* context) {
    startEngine();
    Engine& e = engine();
    if (GetCurrentThreadId() == e.threadId) return fn(context);
    Task task;
    task.fn = fn;
    task.context = context;
    // A caller in a single-threaded apartment pumps while it waits: the task
    // may call a sink of that apartment (or let its proxy go), which only its
    // thread can dispatch.
    if (inSingleThreadedApartment()) task.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::unique_lock<std::mutex> tm(e.taskMutex);
    e.tasks.push_back(&task);
    SetEvent(e.wake);
    if (task.doneEvent != nullptr) {
        tm.unlock();
        DWORD signalled = 0;
        CoWaitForMultipleHandles(0, INFINITE, 1, &task.doneEvent, &signalled);
        CloseHandle(task.doneEvent);
        tm.lock();
    }
    e.taskDone.wait(tm, [&] { return task.done; });
    return task.result;
}

void matchEngineApartment() {
    runOnEngine(
        [](void*) {
            matchApartment();
            return 0;
        },
        nullptr);
}

int forceCycle() {
    return runOnEngine([](void*) { return runCycle(clockMs(), true); }, nullptr);
}

void wakeEngine() {
    if (engine().wake) SetEvent(engine().wake);
}

void releaseOnEngine(IUnknown* object) {
    startEngine();
    Engine& e = engine();
    if (GetCurrentThreadId() == e.threadId) {
        object->Release();
        return;
    }
    {
        std::lock_guard<std::mutex> tm(e.taskMutex);
        e.releases.push_back(object);
    }
    SetEvent(e.wake);
}

}  // namespace sim
