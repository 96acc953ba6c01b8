// The one-sink connection point of the server and group objects.
#include "tools/simserver/sim_connection.h"

#include "tools/simserver/sim_apartment.h"
#include "tools/simserver/sim_group.h"
#include "tools/simserver/sim_server.h"

namespace sim {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID iid, SimServer* server,
                                 SimGroup* group)
    : container_(container), iid_(iid), server_(server), group_(group) {}

// Drops a sink the client never unadvised, so its reference is released and the count of advised
// sinks goes back down.
ConnectionPoint::~ConnectionPoint() { disconnect(); }

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Only these two interfaces are answered here; the container's others are reached through
    // GetConnectionPointContainer.
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (pIID == nullptr) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (ppCPC == nullptr) return E_POINTER;
    *ppCPC = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    // Cleared before the gate, so a refused call leaves 0 in the cookie.
    if (pdwCookie) *pdwCookie = 0;
    CallScope call(server_, group_, "IConnectionPoint::Advise");
    if (HRESULT hr = call.gate()) return hr;
    if (pUnkSink == nullptr || pdwCookie == nullptr) return call.done(E_POINTER);
    // This reference is the connection's own: it ends up in sink_ or is released on every refusal
    // below.
    IUnknown* sink = nullptr;
    if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || sink == nullptr) {
        return call.done(CONNECT_E_CANNOTCONNECT);
    }
    bool marshal = false;
    {
        Guard guard(lock());
        marshal = state().settings.marshalCallbacks;
    }
    // A sink advised from a single-threaded apartment is called there; with
    // sim_marshal_callbacks every sink is called in the server's callback
    // apartment. A sink that cannot be marshaled so cannot be called back:
    // refused as such a server refuses it.
    if (marshal || inSingleThreadedApartment()) {
        IUnknown* forwarder = nullptr;
        const HRESULT marshaled = marshal ? forwardThroughCallbackApartment(iid_, sink, &forwarder)
                                          : forwardIntoClientApartment(iid_, sink, &forwarder);
        // The direct reference goes whether or not a forwarder was made; on success the forwarder
        // takes its place.
        sink->Release();
        if (FAILED(marshaled)) return call.done(CONNECT_E_CANNOTCONNECT);
        sink = forwarder;
    }
    {
        Guard guard(lock());
        if (sink_ == nullptr) {
            sink_ = sink;
            // The emptied local marks the sink as taken; when another sink is connected already,
            // it stays set and is released below.
            sink = nullptr;
            // Cookies count up from 1: after an Unadvise of cookie 1 the next Advise gets 2, so
            // the old cookie no longer matches.
            cookie_ = nextCookie_++;
            *pdwCookie = cookie_;
            ++state().advisedSinks;
            // Under the same lock, so the server thread sees the new sink and
            // the request for initial values together.
            if (group_) group_->onAdvise();
        }
    }
    if (sink) {
        sink->Release();
        return call.done(CONNECT_E_ADVISELIMIT);
    }
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD dwCookie) {
    CallScope call(server_, group_, "IConnectionPoint::Unadvise");
    if (HRESULT hr = call.gate()) return hr;
    IUnknown* sink = nullptr;
    {
        Guard guard(lock());
        // The null test matters, since cookie_ is 0 while nothing is connected and a cookie of 0
        // would otherwise match.
        if (sink_ == nullptr || dwCookie != cookie_) return call.done(CONNECT_E_NOCONNECTION);
        sink = sink_;
        sink_ = nullptr;
        cookie_ = 0;
        --state().advisedSinks;
    }
    // Released after the lock is gone, because the sink's Release may run client code.
    sink->Release();
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

IUnknown* ConnectionPoint::sink() {
    Guard guard(lock());
    // AddRef under the lock, so an Unadvise on another thread cannot drop the last reference
    // between the read and the AddRef.
    if (sink_) sink_->AddRef();
    return sink_;
}

bool ConnectionPoint::connected() {
    Guard guard(lock());
    return sink_ != nullptr;
}

// May run more than once: a second run finds no sink and changes neither the count nor a
// reference. It passes no gate and leaves no record.
void ConnectionPoint::disconnect() {
    IUnknown* sink = nullptr;
    {
        Guard guard(lock());
        sink = sink_;
        if (sink_) --state().advisedSinks;
        sink_ = nullptr;
        cookie_ = 0;
    }
    if (sink) sink->Release();
}

}  // namespace sim
