// The callback apartment, the client's apartment, and the forwarders that
// call client sinks there.
#include "tools/simserver/sim_apartment.h"

#include "opc/opc_com.h"
#include "tools/simserver/apartment_thread.h"
#include "tools/simserver/sim_com.h"
#include "tools/simserver/sim_engine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

namespace sim {
namespace {

// The callback apartment: one thread in a single-threaded apartment of the
// server's own. It lives until the process ends, like the server thread,
// which keeps the DLL loaded.
ApartmentThread& callbackApartment() {
    static ApartmentThread* apartment = new ApartmentThread;  // never destroyed, like the thread
    return *apartment;
}

// How a forwarder reaches its sink: run() makes one call on the sink's
// pointer where the route allows it; the route lets the pointer go where it
// belongs when the forwarder ends.
class SinkRoute {
public:
    virtual ~SinkRoute() = default;
    virtual HRESULT run(const std::function<HRESULT(IUnknown*)>& call) = 0;
};

// On the callback apartment's thread, through the pointer unmarshaled there.
class CallbackApartmentRoute : public SinkRoute {
public:
    explicit CallbackApartmentRoute(IUnknown* target) : target_(target) {}
    ~CallbackApartmentRoute() override {
        IUnknown* target = target_;
        callbackApartment().run([target] { target->Release(); });
    }
    HRESULT run(const std::function<HRESULT(IUnknown*)>& call) override {
        HRESULT hr = E_FAIL;
        callbackApartment().run([&] { hr = call(target_); });
        return hr;
    }

private:
    IUnknown* target_;
};

// From the server thread into the client's apartment: the sink marshaled
// there is unmarshaled into the server thread's (multithreaded) apartment on
// the first call, and that proxy is let go on the server thread.
class ClientApartmentRoute : public SinkRoute {
public:
    ClientApartmentRoute(REFIID iid, IStream* stream) : iid_(iid), stream_(stream) {}
    ~ClientApartmentRoute() override {
        if (stream_ != nullptr) {
            CoReleaseMarshalData(stream_);
            stream_->Release();
        }
        if (target_ != nullptr) releaseOnEngine(target_);
    }
    HRESULT run(const std::function<HRESULT(IUnknown*)>& call) override {
        IUnknown* target = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (target_ == nullptr && stream_ != nullptr) {
                if (FAILED(CoGetInterfaceAndReleaseStream(stream_, iid_, reinterpret_cast<void**>(&target_)))) {
                    target_ = nullptr;
                }
                stream_ = nullptr;
            }
            target = target_;
        }
        return target != nullptr ? call(target) : RPC_E_DISCONNECTED;
    }

private:
    IID iid_;
    std::mutex mutex_;
    IStream* stream_;
    IUnknown* target_ = nullptr;
};

// Reference counting of a forwarder; its route owns the sink's pointer.
template <class Interface>
class Forwarder : public Interface {
public:
    explicit Forwarder(std::unique_ptr<SinkRoute> route) : route_(std::move(route)) {}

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
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~Forwarder() = default;
    static const IID& interfaceId();

    template <class Call>
    HRESULT forward(Call call) {
        return route_->run([&](IUnknown* target) { return call(static_cast<Interface*>(target)); });
    }

private:
    std::atomic<long> refs_{1};
    std::unique_ptr<SinkRoute> route_;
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
        return forward([&](IOPCDataCallback* sink) {
            return sink->OnDataChange(transid, group, masterQuality, masterError, count, items, values, qualities,
                                      times, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD transid, OPCHANDLE group, HRESULT masterQuality,
                                             HRESULT masterError, DWORD count, OPCHANDLE* items, VARIANT* values,
                                             WORD* qualities, FILETIME* times, HRESULT* errors) override {
        return forward([&](IOPCDataCallback* sink) {
            return sink->OnReadComplete(transid, group, masterQuality, masterError, count, items, values, qualities,
                                        times, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD transid, OPCHANDLE group, HRESULT masterError, DWORD count,
                                              OPCHANDLE* items, HRESULT* errors) override {
        return forward([&](IOPCDataCallback* sink) {
            return sink->OnWriteComplete(transid, group, masterError, count, items, errors);
        });
    }
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD transid, OPCHANDLE group) override {
        return forward([&](IOPCDataCallback* sink) { return sink->OnCancelComplete(transid, group); });
    }
};

class ShutdownForwarder : public Forwarder<IOPCShutdown> {
public:
    using Forwarder::Forwarder;

    HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR reason) override {
        return forward([&](IOPCShutdown* sink) { return sink->ShutdownRequest(reason); });
    }
};

// A forwarder of the sink's interface along the route; null when out of
// memory (the route is then deleted, letting its pointer go).
IUnknown* makeForwarder(bool data, std::unique_ptr<SinkRoute> route) {
    if (data) return new (std::nothrow) DataCallbackForwarder(std::move(route));
    return new (std::nothrow) ShutdownForwarder(std::move(route));
}

// The checks and the marshaling both ways of forwarding begin with: S_OK with
// the sink marshaled out of the calling thread's apartment into *stream, and
// *data telling a data callback from a shutdown sink.
HRESULT marshalForForwarding(REFIID iid, IUnknown* sink, IUnknown** forwarder, bool* data, IStream** stream) {
    if (forwarder == nullptr) return E_POINTER;
    *forwarder = nullptr;
    if (sink == nullptr) return E_POINTER;
    *data = sameIid(iid, IID_IOPCDataCallback);
    if (!*data && !sameIid(iid, IID_IOPCShutdown)) return E_NOINTERFACE;
    return CoMarshalInterThreadInterfaceInStream(iid, sink, stream);
}

}  // namespace

HRESULT forwardThroughCallbackApartment(REFIID iid, IUnknown* sink, IUnknown** forwarder) {
    bool data = false;
    IStream* stream = nullptr;
    HRESULT hr = marshalForForwarding(iid, sink, forwarder, &data, &stream);
    if (FAILED(hr)) return hr;
    IUnknown* unmarshaled = nullptr;
    callbackApartment().run([&] {
        hr = CoGetInterfaceAndReleaseStream(stream, iid, reinterpret_cast<void**>(&unmarshaled));
    });
    if (FAILED(hr)) return hr;
    if (unmarshaled == nullptr) return E_NOINTERFACE;
    std::unique_ptr<SinkRoute> route(new (std::nothrow) CallbackApartmentRoute(unmarshaled));
    if (!route) {
        callbackApartment().run([unmarshaled] { unmarshaled->Release(); });
        return E_OUTOFMEMORY;
    }
    *forwarder = makeForwarder(data, std::move(route));
    return *forwarder != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool inSingleThreadedApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

HRESULT forwardIntoClientApartment(REFIID iid, IUnknown* sink, IUnknown** forwarder) {
    bool data = false;
    IStream* stream = nullptr;
    const HRESULT hr = marshalForForwarding(iid, sink, forwarder, &data, &stream);
    if (FAILED(hr)) return hr;
    std::unique_ptr<SinkRoute> route(new (std::nothrow) ClientApartmentRoute(iid, stream));
    if (!route) {
        CoReleaseMarshalData(stream);
        stream->Release();
        return E_OUTOFMEMORY;
    }
    *forwarder = makeForwarder(data, std::move(route));
    return *forwarder != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace sim
