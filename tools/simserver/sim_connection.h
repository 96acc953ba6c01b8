// A connection point with room for one sink, as the server and group
// objects offer for IOPCShutdown and IOPCDataCallback. It lives inside its
// container and shares the container's reference count.
#pragma once

#include "tools/simserver/sim_com.h"

#include <ocidl.h>

namespace sim {

class ConnectionPoint : public IConnectionPoint {
public:
    // `container` owns this object; server/group name the caller for the
    // call gate and record.
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid, SimServer* server, SimGroup* group);
    ~ConnectionPoint();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

    // The advised sink, AddRef'ed, or NULL. Takes the lock.
    IUnknown* sink();
    bool connected();
    // Drops the sink (server shut down or object going away).
    void disconnect();
    const IID& iid() const { return iid_; }

private:
    IConnectionPointContainer* container_;
    IID iid_;
    SimServer* server_;
    SimGroup* group_;
    IUnknown* sink_ = nullptr;
    DWORD cookie_ = 0;
    DWORD nextCookie_ = 1;
};

}  // namespace sim
