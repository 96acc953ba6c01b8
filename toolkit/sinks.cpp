/*
 * Receives a server's callbacks on its own threads and passes them to the connection while one is
 * attached. A callback raises active_, loads target_, forwards the call if the target is not null,
 * and lowers active_ again. close() clears target_ and then waits for active_ to reach zero, so
 * the connection may go away afterwards. disconnectFromDeadServer comes after close(), and the
 * last Release deletes the sink, which gives up its marshaler before its place in the outstanding
 * count.
 */
#include "toolkit/sinks.h"

#include "toolkit/connections.h"

namespace toolkit {

namespace {

// Waits until no callback is inside a sink any more.
void drain(const std::atomic<long>& active) {
    while (active.load() > 0) Sleep(1);
}

// The count goes down as the very last step of a sink's life.
void countIn(const OutstandingObjects& outstanding) {
    if (outstanding) outstanding->fetch_add(1);
}
void countOut(OutstandingObjects& outstanding) {
    // Emptying the member first means that the rest of the sink's destruction has no counter left
    // to touch.
    OutstandingObjects last = std::move(outstanding);
    if (last) last->fetch_sub(1);
}

// CoDisconnectObject hands an object that answers IMarshal to that marshaler,
// and the free-threaded one may do nothing there (Wine's does not): the sink
// lets its marshaler go first, so that COM's own stub for it is disconnected.
// Nothing calls the sink any more then: it is closed and its server is gone.
void disconnectStub(FreeThreadedMarshal& marshal, IUnknown* sink) {
    marshal.release();
    // This drops the references COM's stub holds, so the caller must still own one of its own or
    // the sink could be deleted during the call.
    CoDisconnectObject(sink, 0);
}

}  // namespace

FreeThreadedMarshal::~FreeThreadedMarshal() { release(); }

void FreeThreadedMarshal::release() {
    // The member is cleared before the Release, so a repeated call, such as the destructor's after
    // an explicit release(), does nothing.
    IUnknown* inner = inner_;
    inner_ = nullptr;
    if (inner) inner->Release();
}

void FreeThreadedMarshal::aggregateInto(IUnknown* outer) {
    if (FAILED(CoCreateFreeThreadedMarshaler(outer, &inner_))) inner_ = nullptr;
}

HRESULT FreeThreadedMarshal::query(REFIID iid, void** out) const {
    if (!inner_ || !IsEqualIID(iid, IID_IMarshal)) return E_NOINTERFACE;
    // By COM's aggregation rules the IMarshal returned here counts its references on the outer
    // sink, so a holder of it keeps the sink alive.
    return inner_->QueryInterface(iid, out);
}

DataSink::DataSink(GroupConnection* target, OutstandingObjects outstanding)
    : target_(target), outstanding_(std::move(outstanding)) {
    countIn(outstanding_);
    marshal_.aggregateInto(static_cast<IOPCDataCallback*>(this));
}

DataSink::~DataSink() {
    marshal_.release();
    countOut(outstanding_);
}

void DataSink::close() {
    // The store must precede the wait: a callback that enters later finds null and leaves, and one
    // that loaded the old target is already counted. Calling this from inside a callback of the
    // same sink would wait forever on that callback's own count.
    target_.store(nullptr);
    drain(active_);
}

void DataSink::disconnectFromDeadServer() { disconnectStub(marshal_, static_cast<IOPCDataCallback*>(this)); }

GroupConnection* DataSink::enter() {
    // Counted before target_ is loaded; in the other order close() could see zero and return while
    // a callback still held the old pointer. A null result has already been uncounted, so the
    // caller must not call leave() for it.
    active_.fetch_add(1);
    GroupConnection* target = target_.load();
    if (!target) leave();
    return target;
}

HRESULT STDMETHODCALLTYPE DataSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOPCDataCallback)) {
        *out = static_cast<IOPCDataCallback*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return marshal_.query(iid, out);
}

ULONG STDMETHODCALLTYPE DataSink::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE DataSink::Release() {
    // The result is kept in a local because refs_ no longer exists after the delete. With two
    // references, the first Release returns 1 and the second deletes the sink and returns 0.
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE DataSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count,
                                                 OPCHANDLE* clientItems, VARIANT* values, WORD* qualities,
                                                 FILETIME* timestamps, HRESULT* errors) {
    GroupConnection* target = enter();
    if (!target) return S_OK;
    // No C++ exception may cross the COM boundary. Swallowing it here also ensures that leave()
    // runs, without which close() would never finish waiting.
    try {
        target->onDataChange(count, clientItems, values, qualities, timestamps, errors);
    } catch (...) {
    }
    leave();
    return S_OK;
}

// A read's completion carries what a data change carries.
HRESULT STDMETHODCALLTYPE DataSink::OnReadComplete(DWORD transaction, OPCHANDLE group, HRESULT masterQuality,
                                                   HRESULT masterError, DWORD count, OPCHANDLE* clientItems,
                                                   VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                                   HRESULT* errors) {
    return OnDataChange(transaction, group, masterQuality, masterError, count, clientItems, values, qualities,
                        timestamps, errors);
}

HRESULT STDMETHODCALLTYPE DataSink::OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD count,
                                                    OPCHANDLE* clientHandles, HRESULT* errors) {
    GroupConnection* target = enter();
    if (!target) return S_OK;
    try {
        target->onWriteComplete(count, clientHandles, errors);
    } catch (...) {
    }
    leave();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DataSink::OnCancelComplete(DWORD, OPCHANDLE) { return S_OK; }

ShutdownSink::ShutdownSink(ServerConnection* target, OutstandingObjects outstanding)
    : target_(target), outstanding_(std::move(outstanding)) {
    countIn(outstanding_);
    marshal_.aggregateInto(static_cast<IOPCShutdown*>(this));
}

ShutdownSink::~ShutdownSink() {
    marshal_.release();
    countOut(outstanding_);
}

void ShutdownSink::close() {
    target_.store(nullptr);
    drain(active_);
}

void ShutdownSink::disconnectFromDeadServer() { disconnectStub(marshal_, static_cast<IOPCShutdown*>(this)); }

HRESULT STDMETHODCALLTYPE ShutdownSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOPCShutdown)) {
        *out = static_cast<IOPCShutdown*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return marshal_.query(iid, out);
}

ULONG STDMETHODCALLTYPE ShutdownSink::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG STDMETHODCALLTYPE ShutdownSink::Release() {
    const long left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE ShutdownSink::ShutdownRequest(LPCWSTR) {
    active_.fetch_add(1);
    ServerConnection* target = target_.load();
    if (target) {
        try {
            // This only marks the server lost and posts to the worker. Closing the sink from here
            // would wait on the count this call has just raised.
            target->onShutdownRequest();
        } catch (...) {
        }
    }
    active_.fetch_sub(1);
    return S_OK;
}

}  // namespace toolkit
