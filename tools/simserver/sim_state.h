// Process-wide state of the simulation server: the lock, the address space,
// public group definitions, injected call failures, the request record and
// the object accounting. Allocated once and never freed (the DLL pins itself
// while its server thread runs), so nothing here races process exit.
#pragma once

#include "tools/simserver/sim_items.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class SimServer;
class SimGroup;

struct PublicGroupDef {
    std::wstring name;
    DWORD updateRate = 100;
    std::vector<std::wstring> itemIds;
    bool builtIn = false;
};

// One recorded request; see sim_record_get for its text form.
struct Request {
    unsigned long long seq = 0;  // arrival order
    int server = 0;
    const char* serverClass = "";
    std::string call;
    std::wstring group;
    std::string source;
    std::string maxAge;
    std::string transid;
    std::wstring user;
    std::vector<std::wstring> items;
    HRESULT result = S_OK;
    DWORD thread = 0;  // the thread the call arrived on (not in the text form)
    std::string text() const;
};

// The server's one recursive lock. While the process exits, the server
// thread may already have been ended inside it; clients then releasing
// their objects from their own detach code must not wait for it forever.
class SimLock {
public:
    void lock();
    void unlock();
    // Called when the process ends (the DLL's detach).
    static void processExiting();

private:
    std::recursive_mutex mutex_;
};

// The switches and values the control functions set, each with its default:
// sim_reset gives every one its default again (a new switch needs no line
// of its own there).
struct Settings {
    bool recording = true;
    int serverState = 1;  // OPC_STATUS_RUNNING
    bool simulationRunning = true;
    int asyncDelayMs = 0;
    bool marshalCallbacks = false;    // sinks reach the callback apartment through COM marshaling
    bool hierarchicalBrowse = false;  // IOPCBrowseServerAddressSpace reports OPC_NS_HIERARCHIAL
    bool callbacksSilenced = false;   // every callback into a client is dropped
};

struct State {
    SimLock mutex;
    AddressSpace space;
    std::vector<PublicGroupDef> publicGroups;
    std::map<std::string, InjectedFailure> callFailures;
    std::deque<Request> record;
    unsigned long long nextSeq = 1;
    std::wstring lastLogonUser;
    Settings settings;
    int nextServerSerial = 1;
    DWORD nextHandle = 1;
    std::vector<SimServer*> servers;  // alive server objects
    std::vector<SimGroup*> groups;    // alive group objects
    std::atomic<long> liveServers{0};
    std::atomic<long> liveGroups{0};
    std::atomic<long> outstandingRefs{0};
    std::atomic<long> liveObjects{0};
    std::atomic<long> advisedSinks{0};
    std::atomic<long> silencedCallbacks{0};  // dropped since the last reset
};

State& state();
SimLock& lock();
using Guard = std::lock_guard<SimLock>;

// Back to the default address space and settings (the lock is taken).
void resetState();

// The injected failure of a method, consumed by one call; S_OK if none.
HRESULT injectedCallFailure(const char* method);
// The same, telling an injected S_OK apart from none: true (and *hr set) when
// an injection of the method was armed and is consumed by this call.
bool takeInjectedCall(const char* method, HRESULT* hr);

// True (and the callback counted as dropped) when callbacks are silenced:
// the caller then does not make its callback. Takes the lock.
bool dropSilencedCallback();

// Appends to the record (if recording) and returns its sequence number (0
// if not recorded).
unsigned long long recordRequest(const Request& request);
// Replaces the recorded request of that sequence number (items and result
// known later), if it is still kept.
void updateRequest(unsigned long long seq, Request request);

// Called each time the last client reference on the server's objects is
// released (State::outstandingRefs reached 0): a local server ends then.
// Null (the default) = nothing to do. Set once, before any object exists.
void setClientReferencesGoneHook(void (*hook)());
void clientReferencesGone();

}  // namespace sim
