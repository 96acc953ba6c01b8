// COM plumbing shared by the objects of the simulation server: reference
// counting with accounting, the per-call gate and record, and CoTaskMem
// allocation of [out] arrays.
#pragma once

#include "tools/simserver/sim_state.h"

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <string>

namespace sim {

// Base of every COM object of the server. External references (AddRef and
// Release from clients) are counted in State::outstandingRefs; internal
// holds keep an object alive for the server itself.
class ComObject {
public:
    ComObject() { ++state().liveObjects; }
    virtual ~ComObject() { --state().liveObjects; }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG addRefExternal() {
        ++state().outstandingRefs;
        ++external_;
        return static_cast<ULONG>(++refs_);
    }
    ULONG releaseExternal() {
        if (--state().outstandingRefs == 0) clientReferencesGone();
        --external_;
        long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    void hold() { ++refs_; }
    // For objects found in a shared list: an object whose last reference went
    // is being destroyed (it leaves the list in its destructor) and must not
    // be brought back. False then.
    bool tryHold() {
        long seen = refs_.load();
        while (seen > 0) {
            if (refs_.compare_exchange_weak(seen, seen + 1)) return true;
        }
        return false;
    }
    void unhold() {
        if (--refs_ == 0) delete this;
    }

    // References held by clients.
    long externalRefs() const { return external_; }

private:
    std::atomic<long> refs_{0};
    std::atomic<long> external_{0};
};

#define SIM_IUNKNOWN_METHODS                                                        \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;    \
    ULONG STDMETHODCALLTYPE AddRef() override { return addRefExternal(); }          \
    ULONG STDMETHODCALLTYPE Release() override { return releaseExternal(); }

// Gate and record of one client call: dead server, removed group and
// injected failures refuse the call. The request is recorded in arrival
// order when the gate is passed, and completed (items added later, the
// result given to done()) when the scope ends.
class CallScope {
public:
    CallScope(SimServer* server, SimGroup* group, const char* call);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // S_OK to go on, else the HRESULT to return.
    HRESULT gate();
    HRESULT done(HRESULT hr) {
        request_.result = hr;
        return hr;
    }
    Request& request() { return request_; }
    void item(const std::wstring& id) { request_.items.push_back(id); }

private:
    SimServer* server_;
    SimGroup* group_;
    Request request_;
    unsigned long long seq_ = 0;
    bool gated_ = false;
};

// CoTaskMemAlloc'ed, zeroed array of n elements (at least one element is
// allocated, so a zero count still gives a valid pointer).
template <typename T>
T* allocArray(size_t n) {
    size_t bytes = sizeof(T) * (n == 0 ? 1 : n);
    T* p = static_cast<T*>(CoTaskMemAlloc(bytes));
    if (p) std::memset(static_cast<void*>(p), 0, bytes);
    return p;
}

// One allocArray of n elements per pointer: all of them, or (on any failure)
// none, every pointer then null.
template <typename... T>
bool allocArrays(size_t n, T**... out) {
    ((*out = allocArray<T>(n)), ...);
    if (((*out != nullptr) && ...)) return true;
    ((CoTaskMemFree(*out), *out = nullptr), ...);
    return false;
}

// The max ages of a call as the request record writes them: "a|b|...".
std::string maxAgeText(DWORD count, const DWORD* ages);

// CoTaskMemAlloc'ed copy of a string.
LPWSTR allocString(const std::wstring& text);

// Sets every pointer to NULL (for [out] arguments on failure).
template <typename... P>
void clearOut(P*... pointers) {
    ((pointers ? (void)(*pointers = nullptr) : (void)0), ...);
}

bool sameIid(REFIID a, REFIID b);

// Overall result of a list method: S_OK if every entry succeeded, else S_FALSE.
HRESULT listResult(const HRESULT* errors, DWORD count);

}  // namespace sim
