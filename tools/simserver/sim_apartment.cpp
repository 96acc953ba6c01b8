// The callback apartment and the forwarders that call client sinks there.
#include "tools/simserver/sim_apartment.h"

#include "opc/opc_com.h"
#include "tools/simserver/sim_com.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>

namespace sim {
namespace {

// One thread in a single-threaded apartment of its own, running the tasks
// handed to it and dispatching its window messages in between (COM's
// marshaling in an STA works through them). It lives until the process
// ends, like the server thread, which keeps the DLL loaded.
class CallbackApartment {
public:
    // The object is created on first use, and C++ lets only one thread initialise a local static.
    // Constructing it starts no thread; the first run() does that.
    static CallbackApartment& instance() {
        static CallbackApartment* apartment = new CallbackApartment;  // never destroyed, like the thread
        return *apartment;
    }

    // Runs task on the apartment's thread and waits for it; runs it at once
    // when called on that thread.
    void run(const std::function<void()>& task) {
        start();
        // Queuing from the apartment's own thread would wait for ever, since the loop that takes
        // tasks is the very thread that waits. A Release that reaches zero inside a task therefore
        // runs its nested task inline.
        if (GetCurrentThreadId() == threadId_) {
            task();
            return;
        }
        // The entry lives in this stack frame and the queue holds only its address. That works
        // because run() does not return before the loop has set done.
        Task entry{&task};
        std::unique_lock<std::mutex> guard(mutex_);
        tasks_.push_back(&entry);
        SetEvent(wake_);
        // Waiting gives up the mutex so the loop can take the entry. The predicate is needed
        // because notify_all wakes every waiting caller, and each must go on only for its own
        // task.
        done_.wait(guard, [&] { return entry.done; });
    }

private:
    struct Task {
        const std::function<void()>* fn;
        bool done = false;
    };

    void start() {
        std::call_once(started_, [this] {
            // Auto-reset: several SetEvent calls made before the loop wakes may count as one,
            // which is why loop() empties the whole queue each time.
            wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            readyEvent_ = ready;
            HANDLE thread = CreateThread(nullptr, 0, &CallbackApartment::threadMain, this, 0, nullptr);
            if (thread) {
                WaitForSingleObject(ready, INFINITE);  // threadId_ is known from here on
                CloseHandle(thread);
            }
            CloseHandle(ready);
        });
    }

    static DWORD WINAPI threadMain(void* self) {
        auto* apartment = static_cast<CallbackApartment*>(self);
        // The apartment must exist on this thread before the first task, because tasks unmarshal
        // interface pointers that are bound to it.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Stored before the event is set, so start() returns with an id that run() can compare
        // against.
        apartment->threadId_ = GetCurrentThreadId();
        SetEvent(apartment->readyEvent_);
        apartment->loop();
        return 0;
    }

    void loop() {
        for (;;) {
            // Wakes for a queued task or for a window message. The result is not examined; both
            // sources are drained on each pass, and either may turn out to be empty.
            MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            for (;;) {
                Task* task = nullptr;
                {
                    // The lock covers only the queue. The task itself runs unlocked, so other
                    // threads can queue more work during a slow call into a client.
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (tasks_.empty()) break;
                    task = tasks_.front();
                    tasks_.pop_front();
                }
                // An exception must not end the thread or leave the caller waiting. The caller is
                // not told of it and sees whatever its result variable held before, such as the
                // E_FAIL set in inApartment.
                try {
                    (*task->fn)();
                } catch (...) {
                }
                // Setting done under the mutex keeps a waiter from missing the notification
                // between its check and its sleep. Once the lock is dropped the entry may be gone,
                // as its caller can return, so it is not touched again.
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

// Reference counting of a forwarder; the unmarshaled pointer belongs to the
// apartment and is released there.
template <class Interface>
class Forwarder : public Interface {
public:
    // Takes over the caller's reference without an AddRef; the forwarder itself starts with a
    // count of 1, which belongs to whoever created it.
    explicit Forwarder(Interface* target) : target_(target) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (sameIid(riid, IID_IUnknown) || sameIid(riid, interfaceId())) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --refs_;
        if (left == 0) {
            Interface* target = target_;
            // run() waits, so the target has been released in its own apartment before the
            // forwarder is deleted.
            CallbackApartment::instance().run([target] { target->Release(); });
            delete this;
        }
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~Forwarder() = default;
    static const IID& interfaceId();

    // Calls through the unmarshaled pointer on the apartment's thread.
    template <class Call>
    HRESULT inApartment(Call call) {
        // Stays the answer when the call throws before giving a result.
        HRESULT hr = E_FAIL;
        CallbackApartment::instance().run([&] { hr = call(target_); });
        return hr;
    }

private:
    std::atomic<long> refs_{1};
    Interface* target_;
};

template <>
const IID& Forwarder<IOPCDataCallback>::interfaceId() {
    return IID_IOPCDataCallback;
}
template <>
const IID& Forwarder<IOPCShutdown>::interfaceId() {
    return IID_IOPCShutdown;
}

class DataCallbackForwarder : public Forwarder<IOPCDataCallback> {
public:
    using Forwarder::Forwarder;

    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD transid, OPCHANDLE group, HRESULT masterQuality,
                                           HRESULT masterError, DWORD count, OPCHANDLE* items, VARIANT* values,
                                           WORD* qualities, FILETIME* times, HRESULT* errors) override {
        // Capturing by reference and passing the arrays on uncopied is enough, because the calling
        // thread stays blocked until the sink has returned.
        return inApartment([&](IOPCDataCallback* sink) {
            return sink->OnDataChange(transid, group, masterQuality, masterError, count, items, values, qualities,
                                      times, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD transid, OPCHANDLE group, HRESULT masterQuality,
                                             HRESULT masterError, DWORD count, OPCHANDLE* items, VARIANT* values,
                                             WORD* qualities, FILETIME* times, HRESULT* errors) override {
        return inApartment([&](IOPCDataCallback* sink) {
            return sink->OnReadComplete(transid, group, masterQuality, masterError, count, items, values, qualities,
                                        times, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD transid, OPCHANDLE group, HRESULT masterError, DWORD count,
                                              OPCHANDLE* items, HRESULT* errors) override {
        return inApartment([&](IOPCDataCallback* sink) {
            return sink->OnWriteComplete(transid, group, masterError, count, items, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD transid, OPCHANDLE group) override {
        return inApartment([&](IOPCDataCallback* sink) { return sink->OnCancelComplete(transid, group); });
    }
};

class ShutdownForwarder : public Forwarder<IOPCShutdown> {
public:
    using Forwarder::Forwarder;

    HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR reason) override {
        return inApartment([&](IOPCShutdown* sink) { return sink->ShutdownRequest(reason); });
    }
};

}  // namespace

HRESULT forwardThroughCallbackApartment(REFIID iid, IUnknown* sink, IUnknown** forwarder) {
    if (forwarder == nullptr) return E_POINTER;
    *forwarder = nullptr;
    if (sink == nullptr) return E_POINTER;
    const bool data = sameIid(iid, IID_IOPCDataCallback);
    if (!data && !sameIid(iid, IID_IOPCShutdown)) return E_NOINTERFACE;
    IStream* stream = nullptr;
    // Has to happen on the calling thread, since the sink pointer is valid in that thread's
    // apartment; only the stream crosses over.
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(iid, sink, &stream);
    if (FAILED(hr)) return hr;
    IUnknown* unmarshaled = nullptr;
    CallbackApartment::instance().run([&] {
        hr = CoGetInterfaceAndReleaseStream(stream, iid, reinterpret_cast<void**>(&unmarshaled));
    });
    // The stream needs no cleanup here: CoGetInterfaceAndReleaseStream releases it even when
    // unmarshaling fails.
    if (FAILED(hr)) return hr;
    if (unmarshaled == nullptr) return E_NOINTERFACE;
    IUnknown* made = nullptr;
    if (data) {
        // The cast is valid because the pointer was unmarshaled for iid, which data has matched to
        // this interface. The forwarder now owns the reference.
        made = new (std::nothrow) DataCallbackForwarder(static_cast<IOPCDataCallback*>(unmarshaled));
    } else {
        made = new (std::nothrow) ShutdownForwarder(static_cast<IOPCShutdown*>(unmarshaled));
    }
    if (made == nullptr) {
        // No forwarder took over the reference, so it is given back here, again on the apartment's
        // thread.
        CallbackApartment::instance().run([unmarshaled] { unmarshaled->Release(); });
        return E_OUTOFMEMORY;
    }
    *forwarder = made;
    return S_OK;
}

}  // namespace sim
