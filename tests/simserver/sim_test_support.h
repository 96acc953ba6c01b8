// Shared pieces of the simulation-server tests: the DLL's control
// functions, a small COM pointer, a recording callback sink and a fixture
// that checks that each test leaves no server object behind.
#pragma once

#include "opc/opc_com.h"
#include "tests/support/deadline.h"
#include "tests/support/variant_values.h"
#include "tools/simserver/simserver_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace simtest {

// Owns one interface pointer.
template <typename T>
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(T* p) : p_(p) {}
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { reset(); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // QueryInterface for another interface of the same object.
    template <typename U>
    HRESULT as(REFIID iid, Ptr<U>& out) const {
        return p_->QueryInterface(iid, out.putVoid());
    }

private:
    T* p_ = nullptr;
};

// An owned VARIANT copy.
struct Value {
    VARIANT v;
    Value() { VariantInit(&v); }
    explicit Value(const VARIANT& other) {
        VariantInit(&v);
        VariantCopy(&v, const_cast<VARIANT*>(&other));
    }
    Value(const Value& other) : Value(other.v) {}
    Value& operator=(const Value& other) {
        if (this != &other) VariantCopy(&v, const_cast<VARIANT*>(&other.v));
        return *this;
    }
    ~Value() { VariantClear(&v); }
};

std::string narrow(const std::wstring& text);

// The text form of a value (VariantChangeType to BSTR; arrays as "{a,b}").
std::wstring textOf(const VARIANT& v);

// One callback as the sink saw it.
struct Callback {
    enum Kind { DataChange, ReadComplete, WriteComplete, CancelComplete } kind;
    DWORD transid = 0;
    OPCHANDLE hGroup = 0;
    HRESULT masterQuality = S_OK;
    HRESULT masterError = S_OK;
    std::vector<OPCHANDLE> handles;
    std::vector<Value> values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<HRESULT> errors;
    unsigned long long atMs = 0;
    DWORD threadId = 0;
};

// Records every data callback and shutdown request it receives.
class Sink : public IOPCDataCallback, public IOPCShutdown {
public:
    Sink() = default;
    // Waits for the server thread to finish any callback in flight, and
    // checks that the server gave back every reference it took.
    ~Sink();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test, on its stack

    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                           HRESULT* pErrors) override;
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                             HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                             VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                             HRESULT* pErrors) override;
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                                              OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override;
    HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR szReason) override;

    // Waits until pred(callbacks) holds or timeoutMs passes; returns pred's last result.
    bool waitFor(const std::function<bool(const std::vector<Callback>&)>& pred, int timeoutMs = kTestDeadlineMs);
    std::vector<Callback> callbacks();
    void clear();
    std::wstring shutdownReason();
    long refs() const { return refs_; }
    // Runs inside the next OnDataChange (on the server's thread); set it
    // with setOnDataChange.
    void setOnDataChange(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        onDataChange = std::move(action);
    }

private:
    void add(Callback c);
    std::function<void()> onDataChange;
    std::atomic<long> refs_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Callback> callbacks_;
    std::wstring reason_;
};

unsigned long long nowMs();

// Creates a server of the given class through CoCreateInstanceEx (in-process).
HRESULT createServer(const CLSID& clsid, Ptr<IOPCServer>& out);

extern const CLSID kDa30;
extern const CLSID kDa20;
extern const CLSID kDa10;

// A group of `server` with the given items added (active, client handles
// 1, 2, 3, ... in order); asserts success.
struct TestGroup {
    Ptr<IOPCItemMgt> items;
    OPCHANDLE hServerGroup = 0;
    std::vector<OPCHANDLE> handles;  // server handles, in item order
    DWORD revisedRate = 0;
};
void addGroup(IOPCServer* server, const wchar_t* name, DWORD rate, const std::vector<std::wstring>& itemIds,
              TestGroup& out, BOOL active = TRUE, VARTYPE requested = VT_EMPTY);

// Advises sink on the group's data callback (or on the server's shutdown
// request: IID_IOPCShutdown); returns the cookie.
DWORD advise(IUnknown* object, IUnknown* sink, Ptr<IConnectionPoint>& point, REFIID callback = IID_IOPCDataCallback);

// Every test starts from the default address space and ends with nothing
// of the server left alive.
class SimServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The last recorded request of a method, as text ("" if none).
std::string lastRequest(const char* method);

}  // namespace simtest
