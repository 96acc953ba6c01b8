// COM plumbing shared by the objects of the simulation server.
#include "tools/simserver/sim_com.h"

#include "tools/simserver/sim_call_hold.h"
#include "tools/simserver/sim_group.h"
#include "tools/simserver/sim_server.h"

namespace sim {

// When both are given the group wins, and gate() then checks the group's state and not the
// server's.
CallScope::CallScope(SimServer* server, SimGroup* group, const char* call) : server_(server), group_(group) {
    Guard guard(lock());
    if (group_) {
        server_ = nullptr;  // a removed group may outlive its server
        request_.server = group_->serverSerial();
        request_.serverClass = group_->serverClass();
    } else if (server_) {
        request_.server = server_->serial();
        request_.serverClass = server_->className();
    }
    request_.call = call;
    request_.thread = GetCurrentThreadId();
    if (group_) request_.group = group_->name();
}

// A call that never passed through gate() is recorded only now; a gated one already has its place
// in the order and just gets its final contents.
CallScope::~CallScope() {
    if (!gated_) {
        recordRequest(request_);
    } else if (seq_ != 0) {
        updateRequest(seq_, std::move(request_));
    }
}

HRESULT CallScope::gate() {
    // Before any lock is taken; a hold may name the class of the object it
    // holds ("DA20:IOPCSyncIO::Read"), so that one server of several is held.
    holdIfArmed(request_.call.c_str());
    if (*request_.serverClass) holdIfArmed((std::string(request_.serverClass) + ":" + request_.call).c_str());
    Guard guard(lock());
    gated_ = true;
    seq_ = recordRequest(request_);
    if (server_ && server_->dead()) return done(RPC_E_DISCONNECTED);
    if (group_ && group_->dead()) return done(RPC_E_DISCONNECTED);
    if (group_ && group_->removed()) return done(E_FAIL);
    return done(injectedCallFailure(request_.call.c_str()));
}

LPWSTR allocString(const std::wstring& text) {
    LPWSTR p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (p) {
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    return p;
}

bool sameIid(REFIID a, REFIID b) { return IsEqualGUID(a, b) != FALSE; }

std::string maxAgeText(DWORD count, const DWORD* ages) {
    std::string out;
    // Null ages give an empty text; {0, 500} gives "0|500".
    for (DWORD i = 0; ages && i < count; ++i) {
        if (i) out += "|";
        out += std::to_string(ages[i]);
    }
    return out;
}

HRESULT listResult(const HRESULT* errors, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        // Compared with S_OK, not tested with FAILED: an entry with another success code also
        // makes the result S_FALSE. An empty list gives S_OK.
        if (errors[i] != S_OK) return S_FALSE;
    }
    return S_OK;
}

}  // namespace sim
