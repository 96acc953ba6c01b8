// The server object of the simulation server: groups, status, locale,
// public groups, private logon and the shutdown connection point.
#include "tools/simserver/sim_server.h"

#include "tools/simserver/sim_engine.h"
#include "tools/simserver/sim_enums.h"
#include "tools/simserver/sim_group.h"

#include <algorithm>

namespace sim {
namespace {

// Implements the server object that a client connects to: it creates, finds, enumerates and
// removes groups, and answers for status, locale, logon and shutdown. Calls made through CallScope
// clear their outputs, pass the gate, check arguments, work under the lock and report through
// done(). The server keeps one reference on each group in its list; lookups for a client take a
// second one while the lock is held. Public group definitions live in the shared state, and a
// server makes its own instance when a client asks for one. Teardown detaches groups under the
// lock and disconnects their sinks after it.
constexpr LCID kLocales[] = {LOCALE_SYSTEM_DEFAULT, LOCALE_USER_DEFAULT, 0x0409};

// The neutral locale is accepted as input although it is not in the table, so
// QueryAvailableLocaleIDs does not list it.
bool knownLocale(LCID lcid) {
    return std::find(std::begin(kLocales), std::end(kLocales), lcid) != std::end(kLocales) ||
           lcid == LOCALE_NEUTRAL;
}

// Minutes to add to local time to get UTC: a zone one hour ahead of UTC gives -60. If Windows
// cannot tell, 0 is used.
LONG localBias() {
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    return tz.Bias;
}

// Looks for the server's own text first and asks Windows when there is none. The returned string
// is allocated for the client to free.
HRESULT textOf(HRESULT code, LPWSTR* ppString) {
    std::wstring text = errorText(code);
    if (text.empty()) {
        wchar_t* buffer = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                 nullptr);
        // With ALLOCATE_BUFFER, FormatMessageW allocates the text itself and stores its address
        // through the casted pointer. It returns 0 for a code it does not know, which leaves text
        // empty.
        if (n && buffer) {
            text.assign(buffer, n);
            // System messages end in a line break: "Access is denied.\r\n" becomes "Access is
            // denied.".
            while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
                text.pop_back();
        }
        // LocalFree is the counterpart of the buffer FormatMessageW allocated; the client's copy
        // is made separately.
        if (buffer) LocalFree(buffer);
    }
    // Neither source knows the code, so it is reported as a bad argument.
    if (text.empty()) return E_INVALIDARG;
    *ppString = allocString(text);
    return *ppString ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Registers the new server in the shared state under the lock, so its serial number, its list
// entry and the live count change together. The engine is started once the server is listed.
SimServer::SimServer(ServerClass cls)
    : class_(cls), shutdownPoint_(this, IID_IOPCShutdown, this, nullptr) {
    Guard guard(lock());
    State& s = state();
    serial_ = s.nextServerSerial++;
    startTime_ = now();
    s.servers.push_back(this);
    ++s.liveServers;
    startEngine();
}

// Undoes the registration, then lets the groups go. Each group loses its queued jobs and is marked
// removed while the lock is held, so runJob and collectDataChange refuse it from then on.
SimServer::~SimServer() {
    std::vector<SimGroup*> groups;
    {
        Guard guard(lock());
        State& s = state();
        s.servers.erase(std::remove(s.servers.begin(), s.servers.end(), this), s.servers.end());
        // Moves the list out, so the groups can still be walked after the lock is given back while
        // the server itself no longer holds any.
        groups.swap(groups_);
        for (SimGroup* g : groups) {
            dropJobs(g);
            g->markRemoved();
        }
        --s.liveServers;
    }
    // Done outside the lock, because releasing a client's sink can call into the client.
    shutdownPoint_.disconnect();
    for (SimGroup* g : groups) {
        g->disconnectSink();
        // Gives back the server's own reference from createGroup; a group still held by the client
        // lives on.
        g->unhold();
    }
}

const char* SimServer::className() const {
    switch (class_) {
    case ServerClass::DA10: return "DA10";
    case ServerClass::DA20: return "DA20";
    default: return "DA30";
    }
}

// Which interfaces exist depends on the server class: the lowest has just IOPCServer and address
// space browsing, DA20 adds the common, public group, property, logon and connection point
// interfaces, DA30 adds IOPCBrowse and IOPCItemIO. A dead server answers RPC_E_DISCONNECTED for
// any of them.
HRESULT STDMETHODCALLTYPE SimServer::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    {
        Guard guard(lock());
        if (dead_) return RPC_E_DISCONNECTED;
    }
    void* p = nullptr;
    // IUnknown is answered through the IOPCServer base each time, since COM clients compare
    // IUnknown pointers to tell whether two interfaces belong to one object.
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IOPCServer)) {
        p = static_cast<IOPCServer*>(this);
    } else if (sameIid(riid, IID_IOPCBrowseServerAddressSpace)) {
        p = static_cast<IOPCBrowseServerAddressSpace*>(this);
    } else if (atLeast(ServerClass::DA20) && sameIid(riid, IID_IOPCCommon)) {
        p = static_cast<IOPCCommon*>(this);
    } else if (atLeast(ServerClass::DA20) && sameIid(riid, IID_IOPCServerPublicGroups)) {
        p = static_cast<IOPCServerPublicGroups*>(this);
    } else if (atLeast(ServerClass::DA20) && sameIid(riid, IID_IOPCItemProperties)) {
        p = static_cast<IOPCItemProperties*>(this);
    } else if (atLeast(ServerClass::DA20) && sameIid(riid, IID_IOPCSecurityPrivate)) {
        p = static_cast<IOPCSecurityPrivate*>(this);
    } else if (atLeast(ServerClass::DA20) && sameIid(riid, IID_IConnectionPointContainer)) {
        p = static_cast<IConnectionPointContainer*>(this);
    } else if (atLeast(ServerClass::DA30) && sameIid(riid, IID_IOPCBrowse)) {
        p = static_cast<IOPCBrowse*>(this);
    } else if (atLeast(ServerClass::DA30) && sameIid(riid, IID_IOPCItemIO)) {
        p = static_cast<IOPCItemIO*>(this);
    }
    if (p == nullptr) return E_NOINTERFACE;
    *ppv = p;
    AddRef();
    return S_OK;
}

// --- IOPCServer -------------------------------------------------------------

SimGroup* SimServer::findGroup(OPCHANDLE handle) const {
    // Walks the list of live groups, so the caller must hold the lock, and the pointer is good
    // just as long as the lock or a reference is.
    for (SimGroup* g : groups_) {
        if (g->serverHandle() == handle) return g;
    }
    return nullptr;
}

// Private and public groups are searched apart, so one of each may bear the same name. name must
// not be null; the callers test it first.
SimGroup* SimServer::findGroupByName(LPCWSTR name, bool publicGroup) const {
    SimGroup* found = nullptr;
    for (SimGroup* g : groups_) {
        if (g->isPublic() == publicGroup && g->name() == name) found = g;
    }
    return found;
}

// Trades the temporary reference taken by the caller's tryHold for the one QueryInterface gives
// the client. It is given back on failure too, so the caller must not use found afterwards. Call
// it without the lock.
HRESULT SimServer::handOutGroup(SimGroup* found, REFIID riid, LPUNKNOWN* ppUnk) {
    HRESULT hr = found->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    found->unhold();
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// Public groups do not block a private name. except leaves one group out of the test, so it does
// not clash with itself.
bool SimServer::nameTaken(const std::wstring& name, const SimGroup* except) const {
    for (SimGroup* g : groups_) {
        if (g != except && !g->isPublic() && g->name() == name) return true;
    }
    return false;
}

// Builds a group and adds it to the list. It takes no lock and does not test the name, so callers
// hold the lock and check for duplicates first. The client has no reference yet; that comes from a
// later QueryInterface.
HRESULT SimServer::createGroup(const std::wstring& name, bool active, DWORD rate, OPCHANDLE hClient, LONG bias,
                               float deadband, LCID lcid, bool isPublic, SimGroup** out) {
    SimGroup* group = new SimGroup(this, name, active, rate, hClient, bias, deadband, lcid, isPublic);
    group->hold();  // the server's own reference, until RemoveGroup
    groups_.push_back(group);
    *out = group;
    return S_OK;
}

std::wstring SimServer::inventName() const {
    std::wstring name;
    // The empty name forces the first round. With Group1 and Group2 in use, the loop stops at
    // Group3. The caller must keep the lock until the group is listed, or the name could be taken
    // twice.
    for (int n = 1; name.empty() || nameTaken(name, nullptr); ++n) name = L"Group" + std::to_wstring(n);
    return name;
}

// Just takes the group off the list. The server's reference is still there afterwards, and the
// caller has to give it back with unhold.
void SimServer::forgetGroup(SimGroup* group) {
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
}

// Creates a private group and returns its first interface. The name check and the creation share
// one guard, so two calls cannot both get the same name.
HRESULT STDMETHODCALLTYPE SimServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                              OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                              DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                              REFIID riid, LPUNKNOWN* ppUnk) {
    if (phServerGroup) *phServerGroup = 0;
    if (pRevisedUpdateRate) *pRevisedUpdateRate = 0;
    clearOut(ppUnk);
    CallScope call(this, nullptr, "IOPCServer::AddGroup");
    if (szName) call.request().group = szName;
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr || phServerGroup == nullptr || pRevisedUpdateRate == nullptr || ppUnk == nullptr)
        return call.done(E_INVALIDARG);
    float deadband = pPercentDeadband ? *pPercentDeadband : 0.0f;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused along with values outside 0 to 100.
    if (!(deadband >= 0.0f && deadband <= 100.0f)) return call.done(E_INVALIDARG);
    SimGroup* group = nullptr;
    std::wstring name = szName;
    {
        Guard guard(lock());
        if (name.empty()) {
            name = inventName();
            // The record was made with the client's empty name; it is updated to show the name the
            // group really got.
            call.request().group = name;
        } else if (nameTaken(name, nullptr)) {
            return call.done(OPC_E_DUPLICATENAME);
        }
        createGroup(name, bActive != FALSE, dwRequestedUpdateRate, hClientGroup,
                    pTimeBias ? *pTimeBias : localBias(), deadband, dwLCID, false, &group);
    }
    HRESULT hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    // The group is already listed at this point, so an unsupported interface means undoing that:
    // off the list, marked removed, reference given back. The client's handle and rate stay at 0.
    if (FAILED(hr)) {
        Guard guard(lock());
        forgetGroup(group);
        group->markRemoved();
        group->unhold();
        return call.done(E_NOINTERFACE);
    }
    DWORD revised = group->updateRate();
    *phServerGroup = group->serverHandle();
    *pRevisedUpdateRate = revised;
    // The group may have settled on another update rate than requested. That is still a success,
    // but the code tells the client to look at the revised rate.
    return call.done(revised != dwRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) {
    clearOut(ppString);
    CallScope call(this, nullptr, "IOPCServer::GetErrorString");
    if (HRESULT hr = call.gate()) return hr;
    if (ppString == nullptr) return call.done(E_INVALIDARG);
    // The locale is checked but does not choose the language; textOf is not given it.
    if (!knownLocale(dwLocale)) return call.done(E_INVALIDARG);
    return call.done(textOf(dwError, ppString));
}

HRESULT STDMETHODCALLTYPE SimServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
    clearOut(ppUnk);
    CallScope call(this, nullptr, "IOPCServer::GetGroupByName");
    if (szName) call.request().group = szName;
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr || ppUnk == nullptr) return call.done(E_INVALIDARG);
    SimGroup* found = nullptr;
    {
        Guard guard(lock());
        found = findGroupByName(szName, false);
        // tryHold must happen under the same guard as the search. If it fails, the group is
        // already on its way out and is treated as not found.
        if (found && !found->tryHold()) found = nullptr;
    }
    if (found == nullptr) return call.done(E_INVALIDARG);
    return call.done(handOutGroup(found, riid, ppUnk));
}

HRESULT STDMETHODCALLTYPE SimServer::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
    clearOut(ppServerStatus);
    CallScope call(this, nullptr, "IOPCServer::GetStatus");
    if (HRESULT hr = call.gate()) return hr;
    if (ppServerStatus == nullptr) return call.done(E_INVALIDARG);
    // Allocated before the lock is taken and handed out once all fields are set.
    OPCSERVERSTATUS* status = allocArray<OPCSERVERSTATUS>(1);
    if (status == nullptr) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    status->ftStartTime = startTime_;
    status->ftCurrentTime = now();
    status->ftLastUpdateTime = lastUpdate_;
    status->dwServerState = static_cast<OPCSERVERSTATE>(state().settings.serverState);
    DWORD count = 0;
    for (SimGroup* g : groups_) {
        // Public groups are left out of the count, even when this server has its own instances of
        // them.
        if (!g->isPublic()) ++count;
    }
    status->dwGroupCount = count;
    status->dwBandWidth = 0xFFFFFFFF;
    // The class value divided by ten gives the major version.
    status->wMajorVersion = static_cast<WORD>(static_cast<int>(class_) / 10);
    status->wMinorVersion = 0;
    status->wBuildNumber = 1;
    status->szVendorInfo = allocString(L"Tagwire simulation server");
    *ppServerStatus = status;
    return call.done(S_OK);
}

// Shared by RemoveGroup and RemovePublicGroup. The group goes away whether or not the client still
// holds it; bForce merely decides whether that is reported as OPC_S_INUSE. Everything that must
// not be seen half done happens under one guard, while disconnecting the sink waits until the lock
// is free.
HRESULT SimServer::removeGroup(OPCHANDLE hServerGroup, BOOL bForce, bool publicOnly, CallScope& call) {
    SimGroup* group = nullptr;
    bool inUse = false;
    {
        Guard guard(lock());
        group = findGroup(hServerGroup);
        // With publicOnly a private group's handle is treated as unknown. In the other direction
        // there is no such test, so RemoveGroup also removes this server's instance of a public
        // group and leaves its definition in place.
        if (group == nullptr || (publicOnly && !group->isPublic())) return call.done(E_INVALIDARG);
        call.request().group = group->name();
        if (publicOnly) {
            auto& defs = state().publicGroups;
            auto def = std::find_if(defs.begin(), defs.end(),
                                    [&](const PublicGroupDef& d) { return d.name == group->name(); });
            // Refused before anything has changed, so the instance of a built-in group stays
            // usable.
            if (def != defs.end() && def->builtIn) return call.done(E_FAIL);
            // Erasing the definition from the shared state means that no server can make a new
            // instance from it.
            if (def != defs.end()) defs.erase(def);
        }
        // Has to be read before the group is taken apart; the result is used after the lock is
        // gone.
        inUse = group->externalRefs() > 0;
        forgetGroup(group);
        dropJobs(group);
        group->markRemoved();
    }
    group->disconnectSink();
    // Gives back the server's reference, after which group must not be used.
    group->unhold();
    return call.done(inUse && !bForce ? OPC_S_INUSE : S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
    CallScope call(this, nullptr, "IOPCServer::RemoveGroup");
    if (HRESULT hr = call.gate()) return hr;
    return removeGroup(hServerGroup, bForce, false, call);
}

HRESULT STDMETHODCALLTYPE SimServer::CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) {
    clearOut(ppUnk);
    CallScope call(this, nullptr, "IOPCServer::CreateGroupEnumerator");
    if (HRESULT hr = call.gate()) return hr;
    if (ppUnk == nullptr) return call.done(E_INVALIDARG);
    bool wantPrivate = false, wantPublic = false;
    // The connection scopes are treated like their plain counterparts, so a client gets the same
    // list for either.
    switch (dwScope) {
    case OPC_ENUM_PRIVATE_CONNECTIONS: case OPC_ENUM_PRIVATE: wantPrivate = true; break;
    case OPC_ENUM_PUBLIC_CONNECTIONS: case OPC_ENUM_PUBLIC: wantPublic = true; break;
    case OPC_ENUM_ALL_CONNECTIONS: case OPC_ENUM_ALL: wantPrivate = wantPublic = true; break;
    default: return call.done(E_INVALIDARG);
    }
    // A server without public groups drops that half of the request quietly: asking for public
    // ones alone gives an empty enumeration, not an error.
    if (!atLeast(ServerClass::DA20)) wantPublic = false;
    bool strings = sameIid(riid, IID_IEnumString);
    if (!strings && !sameIid(riid, IID_IEnumUnknown)) return call.done(E_NOINTERFACE);
    std::vector<std::wstring> names;
    std::vector<IUnknown*> objects;
    {
        Guard guard(lock());
        // An enumeration of objects needs real groups, so missing public ones are created here. An
        // enumeration of names does without and adds the definitions' names further down.
        if (wantPublic && !strings) {
            // Every public group becomes available to this client.
            for (const PublicGroupDef& def : state().publicGroups) {
                bool have = false;
                // Skips definitions this server already has an instance of, so repeated calls do
                // not pile up copies.
                for (SimGroup* g : groups_) have = have || (g->isPublic() && g->name() == def.name);
                if (!have) {
                    SimGroup* g = nullptr;
                    createGroup(def.name, true, def.updateRate, 0, localBias(), 0.0f, lcid_, true, &g);
                    g->addItemsById(def.itemIds);
                }
            }
        }
        for (SimGroup* g : groups_) {
            if ((g->isPublic() && wantPublic) || (!g->isPublic() && wantPrivate)) {
                names.push_back(g->name());
                objects.push_back(static_cast<IOPCItemMgt*>(g));
            }
        }
        if (wantPublic && strings) {
            for (const PublicGroupDef& def : state().publicGroups) {
                // A public group that exists as an instance was already added by the loop above;
                // the search keeps its name from appearing twice.
                if (std::find(names.begin(), names.end(), def.name) == names.end()) names.push_back(def.name);
            }
        }
    }
    HRESULT hr = strings ? makeStringEnum(this, names, reinterpret_cast<IEnumString**>(ppUnk))
                         : makeUnknownEnum(this, objects, reinterpret_cast<IEnumUnknown**>(ppUnk));
    if (FAILED(hr)) return call.done(hr);
    // An empty list is no failure: the client gets an enumerator together with S_FALSE.
    return call.done((strings ? names.empty() : objects.empty()) ? S_FALSE : S_OK);
}

// --- IOPCCommon -------------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::SetLocaleID(LCID dwLcid) {
    CallScope call(this, nullptr, "IOPCCommon::SetLocaleID");
    if (HRESULT hr = call.gate()) return hr;
    if (!knownLocale(dwLcid)) return call.done(E_INVALIDARG);
    Guard guard(lock());
    // Public groups created later take this locale; groups made by AddGroup use the one passed
    // there.
    lcid_ = dwLcid;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::GetLocaleID(LCID* pdwLcid) {
    if (pdwLcid) *pdwLcid = 0;
    CallScope call(this, nullptr, "IOPCCommon::GetLocaleID");
    if (HRESULT hr = call.gate()) return hr;
    if (pdwLcid == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    *pdwLcid = lcid_;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) {
    if (pdwCount) *pdwCount = 0;
    clearOut(pdwLcid);
    CallScope call(this, nullptr, "IOPCCommon::QueryAvailableLocaleIDs");
    if (HRESULT hr = call.gate()) return hr;
    if (pdwCount == nullptr || pdwLcid == nullptr) return call.done(E_INVALIDARG);
    // The count follows the table, so a locale added there is listed without a change here.
    const DWORD n = static_cast<DWORD>(std::size(kLocales));
    LCID* out = allocArray<LCID>(n);
    if (out == nullptr) return call.done(E_OUTOFMEMORY);
    std::copy(std::begin(kLocales), std::end(kLocales), out);
    *pdwCount = n;
    *pdwLcid = out;
    return call.done(S_OK);
}

// The variant without a locale parameter; it shares textOf with IOPCServer::GetErrorString.
HRESULT STDMETHODCALLTYPE SimServer::GetErrorString(HRESULT dwError, LPWSTR* ppString) {
    clearOut(ppString);
    CallScope call(this, nullptr, "IOPCCommon::GetErrorString");
    if (HRESULT hr = call.gate()) return hr;
    if (ppString == nullptr) return call.done(E_INVALIDARG);
    return call.done(textOf(dwError, ppString));
}

HRESULT STDMETHODCALLTYPE SimServer::SetClientName(LPCWSTR szName) {
    CallScope call(this, nullptr, "IOPCCommon::SetClientName");
    // Recorded ahead of the gate, so the name shows up in the record even when the call is
    // refused.
    if (szName) call.request().user = szName;
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    clientName_ = szName;
    return call.done(S_OK);
}

// --- IOPCServerPublicGroups -------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::GetPublicGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
    clearOut(ppUnk);
    CallScope call(this, nullptr, "IOPCServerPublicGroups::GetPublicGroupByName");
    if (szName) call.request().group = szName;
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr || ppUnk == nullptr) return call.done(E_INVALIDARG);
    SimGroup* found = nullptr;
    {
        Guard guard(lock());
        found = findGroupByName(szName, true);
        // First request for this group on this server: an instance is made from the shared
        // definition and its items are added before any other holder of the lock can see it.
        if (found == nullptr) {
            for (const PublicGroupDef& def : state().publicGroups) {
                if (def.name != szName) continue;
                createGroup(def.name, true, def.updateRate, 0, localBias(), 0.0f, lcid_, true, &found);
                found->addItemsById(def.itemIds);
            }
        }
        // Needed for a fresh instance as well, because handOutGroup gives back one reference and
        // the server's own must remain.
        if (found && !found->tryHold()) found = nullptr;
    }
    if (found == nullptr) return call.done(OPC_E_NOTFOUND);
    return call.done(handOutGroup(found, riid, ppUnk));
}

// Passes publicOnly, so the shared definition goes along with this server's instance. Instances
// held by other servers are not touched here.
HRESULT STDMETHODCALLTYPE SimServer::RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) {
    CallScope call(this, nullptr, "IOPCServerPublicGroups::RemovePublicGroup");
    if (HRESULT hr = call.gate()) return hr;
    return removeGroup(hServerGroup, bForce, true, call);
}

// --- IOPCSecurityPrivate ----------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::IsAvailablePriv(BOOL* pbAvailable) {
    if (pbAvailable) *pbAvailable = FALSE;
    CallScope call(this, nullptr, "IOPCSecurityPrivate::IsAvailablePriv");
    if (HRESULT hr = call.gate()) return hr;
    if (pbAvailable == nullptr) return call.done(E_INVALIDARG);
    *pbAvailable = TRUE;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::Logon(LPCWSTR szUserID, LPCWSTR szPassword) {
    // The password is checked for presence only; it is never kept or recorded.
    CallScope call(this, nullptr, "IOPCSecurityPrivate::Logon");
    // The user name is recorded before the gate and the checks, so refused attempts are recorded
    // too.
    if (szUserID) call.request().user = szUserID;
    if (HRESULT hr = call.gate()) return hr;
    if (szUserID == nullptr || szPassword == nullptr || *szUserID == 0) return call.done(E_INVALIDARG);
    Guard guard(lock());
    // One logon at a time: a second one is refused, even for the same user, until Logoff.
    if (!user_.empty()) return call.done(OPC_E_PRIVATE_ACTIVE);
    user_ = szUserID;
    // A copy in the shared state, which Logoff does not clear.
    state().lastLogonUser = user_;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::Logoff() {
    CallScope call(this, nullptr, "IOPCSecurityPrivate::Logoff");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    // Succeeds without a prior logon as well; clearing an empty name changes nothing.
    user_.clear();
    return call.done(S_OK);
}

// --- IConnectionPointContainer ------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    clearOut(ppEnum);
    // Enumeration is not offered; clients reach the one connection point through
    // FindConnectionPoint.
    return dead() ? RPC_E_DISCONNECTED : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SimServer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    clearOut(ppCP);
    CallScope call(this, nullptr, "IConnectionPointContainer::FindConnectionPoint");
    if (HRESULT hr = call.gate()) return hr;
    if (ppCP == nullptr) return call.done(E_POINTER);
    if (!sameIid(riid, IID_IOPCShutdown)) return call.done(CONNECT_E_NOCONNECTION);
    *ppCP = &shutdownPoint_;
    // The connection point is a member of the server, but the client still gets a counted
    // reference, as COM requires for a returned interface.
    shutdownPoint_.AddRef();
    return call.done(S_OK);
}

// --- shutdown -----------------------------------------------------------------

void SimServer::shutdown(const std::wstring& reason) {
    // The client is told first, while the server still answers, and without the lock, so it may
    // call back from within ShutdownRequest. Marking things dead comes after that.
    IUnknown* sink = shutdownPoint_.sink();
    if (sink) {
        if (!dropSilencedCallback()) static_cast<IOPCShutdown*>(sink)->ShutdownRequest(reason.c_str());
        // Gives back the reference obtained from sink(), whether the request was sent or dropped.
        sink->Release();
    }
    std::vector<SimGroup*> groups;
    {
        Guard guard(lock());
        // From here on QueryInterface answers RPC_E_DISCONNECTED. The groups are marked dead under
        // the same guard, so there is no moment when the server is dead and a group still
        // delivers.
        dead_ = true;
        for (SimGroup* g : groups_) {
            dropJobs(g);
            g->markDead();
            // A temporary reference keeps the group alive through the loop below. The groups stay
            // in groups_ with the server's own reference, which the destructor gives back later.
            if (g->tryHold()) groups.push_back(g);
        }
    }
    shutdownPoint_.disconnect();
    for (SimGroup* g : groups) {
        g->disconnectSink();
        g->unhold();
    }
}

}  // namespace sim
