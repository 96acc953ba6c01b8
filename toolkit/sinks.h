// The free-threaded callback objects the toolkit advises on servers and
// groups. A server calls them on any thread; close() detaches a sink from its
// connection and waits until no call is inside it any more, after which the
// server may still hold and call the sink harmlessly. Each sink counts itself
// in its worker's outstanding objects while it lives, which keeps the
// library loaded until the server has let go of it.
//
// Each sink aggregates COM's free-threaded marshaler: a server that marshals
// the sink into an apartment of its own (as many in-process servers do) then
// gets the sink itself back, with no proxy/stub for the OPC callback
// interfaces needed on the computer.
#pragma once

#include <atomic>

#include "opc/opc_com.h"
#include "toolkit/module_pin.h"

namespace toolkit {

class GroupConnection;
class ServerConnection;

// The free-threaded marshaler inside one sink, which answers IMarshal for it.
class FreeThreadedMarshal {
public:
    FreeThreadedMarshal() = default;
    ~FreeThreadedMarshal();
    FreeThreadedMarshal(const FreeThreadedMarshal&) = delete;
    FreeThreadedMarshal& operator=(const FreeThreadedMarshal&) = delete;

    // Made for the sink whose controlling IUnknown is `outer`. Without it (out
    // of memory) the sink still works for servers that call it directly.
    void aggregateInto(IUnknown* outer);
    // S_OK with the marshaler's IMarshal for IID_IMarshal; E_NOINTERFACE else.
    HRESULT query(REFIID iid, void** out) const;
    // Lets the marshaler go (before the sink stops counting itself).
    void release();

private:
    IUnknown* inner_ = nullptr;
};

class DataSink : public IOPCDataCallback {
public:
    DataSink(GroupConnection* target, OutstandingObjects outstanding);
    void close();
    // After close(), for a server whose process died: such a server never
    // releases the sink, so the references COM keeps for it are dropped here
    // (else they would keep the library loaded for good).
    void disconnectFromDeadServer();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD transid, OPCHANDLE group, HRESULT masterQuality, HRESULT masterError,
                                           DWORD count, OPCHANDLE* clientItems, VARIANT* values, WORD* qualities,
                                           FILETIME* timestamps, HRESULT* errors) override;
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD transid, OPCHANDLE group, HRESULT masterQuality,
                                             HRESULT masterError, DWORD count, OPCHANDLE* clientItems,
                                             VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                             HRESULT* errors) override;
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD transid, OPCHANDLE group, HRESULT masterError, DWORD count,
                                              OPCHANDLE* clientHandles, HRESULT* errors) override;
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD transid, OPCHANDLE group) override;

private:
    virtual ~DataSink();
    GroupConnection* enter();
    void leave() { active_.fetch_sub(1); }

    std::atomic<long> refs_{1};
    std::atomic<long> active_{0};
    std::atomic<GroupConnection*> target_;
    OutstandingObjects outstanding_;
    FreeThreadedMarshal marshal_;
};

class ShutdownSink : public IOPCShutdown {
public:
    ShutdownSink(ServerConnection* target, OutstandingObjects outstanding);
    void close();
    // After close(), for a server whose process died: such a server never
    // releases the sink, so the references COM keeps for it are dropped here
    // (else they would keep the library loaded for good).
    void disconnectFromDeadServer();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR reason) override;

private:
    virtual ~ShutdownSink();
    std::atomic<long> refs_{1};
    std::atomic<long> active_{0};
    std::atomic<ServerConnection*> target_;
    OutstandingObjects outstanding_;
    FreeThreadedMarshal marshal_;
};

}  // namespace toolkit
