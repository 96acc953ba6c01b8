// Process-wide state of the simulation server.
#include "tools/simserver/sim_state.h"

#include "opc/opc_com.h"

#include <cstdio>

namespace sim {
namespace {

// Keeps the one State of the process and the operations on it. The first state() call builds it
// with the default address space and public group; resetState() puts those defaults back later.
// The functions here that touch State's data take its SimLock through a Guard, and the lock is
// recursive, so a caller may already hold it. A request is first stored by recordRequest(), whose
// number lets updateRequest() replace the entry later.
constexpr size_t kRecordLimit = 100000;

void addBuiltInPublicGroup(State& s) {
    PublicGroupDef signals;
    signals.name = L"PublicSignals";
    signals.updateRate = 100;
    signals.itemIds = {L"Sim.Ramp", L"Sim.Counter", L"Static.I4"};
    signals.builtIn = true;
    s.publicGroups.push_back(signals);
}

}  // namespace

State& state() {
    // Never destroyed: the server thread may still run while the process exits.
    static State* instance = [] {
        State* s = new State;
        s->space.reset();
        addBuiltInPublicGroup(*s);
        return s;
    }();
    return *instance;
}

SimLock& lock() { return state().mutex; }

namespace {
std::atomic<void (*)()> g_referencesGoneHook{nullptr};
}  // namespace

void setClientReferencesGoneHook(void (*hook)()) { g_referencesGoneHook = hook; }

void clientReferencesGone() {
    if (auto hook = g_referencesGoneHook.load()) hook();
}

namespace {
std::atomic<bool> g_processExiting{false};
std::atomic<bool> g_lockAbandoned{false};
// Per thread, the lock() calls that returned without owning the mutex and still await their
// unlock().
thread_local int t_skippedLocks = 0;
}  // namespace

void SimLock::processExiting() { g_processExiting = true; }

void SimLock::lock() {
    if (!g_processExiting) {
        mutex_.lock();
        return;
    }
    // Process exit: other threads are gone; a lock still held now belongs to
    // one of them and is never given back.
    if (!g_lockAbandoned) {
        // Up to 50 tries with a Sleep(1) after each; once they fail, g_lockAbandoned makes later
        // calls skip at once instead of waiting again.
        for (int i = 0; i < 50; ++i) {
            if (mutex_.try_lock()) return;
            Sleep(1);
        }
        g_lockAbandoned = true;
    }
    ++t_skippedLocks;
}

void SimLock::unlock() {
    // Skipped locks are the innermost ones, so they are paid back first; unlocking a mutex this
    // thread does not own would be undefined behaviour.
    if (t_skippedLocks > 0) {
        --t_skippedLocks;
        return;
    }
    mutex_.unlock();
}

// nextSeq is not reset, so a number handed out before the reset cannot match a request recorded
// after it.
void resetState() {
    State& s = state();
    Guard guard(s.mutex);
    s.space.reset();
    s.publicGroups.clear();
    addBuiltInPublicGroup(s);
    s.callFailures.clear();
    s.record.clear();
    s.lastLogonUser.clear();
    s.settings = Settings{};
    s.silencedCallbacks = 0;
}

bool takeInjectedCall(const char* method, HRESULT* hr) {
    State& s = state();
    Guard guard(s.mutex);
    auto it = s.callFailures.find(method);
    if (it == s.callFailures.end()) return false;
    *hr = it->second.take();
    // A used-up entry must go, or the next call would still count as injected.
    if (it->second.remaining == 0) s.callFailures.erase(it);
    return true;
}

HRESULT injectedCallFailure(const char* method) {
    HRESULT hr = S_OK;
    return takeInjectedCall(method, &hr) ? hr : S_OK;
}

bool dropSilencedCallback() {
    State& s = state();
    Guard guard(s.mutex);
    if (!s.settings.callbacksSilenced) return false;
    ++s.silencedCallbacks;
    return true;
}

unsigned long long recordRequest(const Request& request) {
    State& s = state();
    Guard guard(s.mutex);
    if (!s.settings.recording) return 0;
    // Dropping the oldest first keeps the limit: 100000 becomes 99999, then 100000 again.
    if (s.record.size() >= kRecordLimit) s.record.pop_front();
    s.record.push_back(request);
    // Only the stored copy gets the number; numbering starts at 1, so 0 can mean "not recorded".
    s.record.back().seq = s.nextSeq++;
    return s.record.back().seq;
}

void updateRequest(unsigned long long seq, Request request) {
    State& s = state();
    Guard guard(s.mutex);
    // Recent requests are at the back; the one asked for is usually there.
    for (auto it = s.record.rbegin(); it != s.record.rend(); ++it) {
        if (it->seq == seq) {
            // The replacement needs the old number, since the search relies on ascending order.
            request.seq = seq;
            *it = std::move(request);
            return;
        }
        // Numbers only get smaller towards the front, so no match can follow.
        if (it->seq < seq) return;
    }
}

std::string Request::text() const {
    std::string out = "server=" + std::to_string(server);
    out += "\tclass=";
    out += serverClass;
    out += "\tcall=" + call;
    if (!group.empty()) out += "\tgroup=" + toUtf8(group);
    if (!source.empty()) out += "\tsource=" + source;
    if (!maxAge.empty()) out += "\tmaxage=" + maxAge;
    if (!transid.empty()) out += "\ttransid=" + transid;
    if (!user.empty()) out += "\tuser=" + toUtf8(user);
    if (!items.empty()) {
        out += "\titems=";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += "|";
            out += toUtf8(items[i]);
        }
    }
    char hr[32];
    // Eight digits with leading zeros: S_OK gives 0x00000000, E_FAIL 0x80004005.
    std::snprintf(hr, sizeof hr, "\tresult=0x%08lX", static_cast<unsigned long>(result));
    out += hr;
    return out;
}

}  // namespace sim
