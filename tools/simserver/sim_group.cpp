// The group object of the simulation server: items, state, dead bands and
// the data-callback connection point.
#include "tools/simserver/sim_group.h"

#include "tools/simserver/sim_engine.h"
#include "tools/simserver/sim_enums.h"
#include "tools/simserver/sim_server.h"

#include <algorithm>

namespace sim {

// Copies the server's serial, class name and level into the group, because markRemoved later
// clears server_ while clients may still hold the group and call it. An lcid of 0 is replaced by
// LOCALE_SYSTEM_DEFAULT, and the rate passes through reviseRate, so updateRate_ is never below
// kFastestRate.
SimGroup::SimGroup(SimServer* server, const std::wstring& name, bool active, DWORD rate, OPCHANDLE hClient,
                   LONG bias, float deadband, LCID lcid, bool isPublic)
    : server_(server),
      serverSerial_(server->serial()),
      serverClass_(server->className()),
      level_(static_cast<int>(server->serverClass())),
      name_(name),
      hServerGroup_(0),
      hClientGroup_(hClient),
      active_(active),
      updateRate_(reviseRate(rate)),
      timeBias_(bias),
      deadband_(deadband),
      lcid_(lcid == 0 ? LOCALE_SYSTEM_DEFAULT : lcid),
      public_(isPublic),
      dataPoint_(this, IID_IOPCDataCallback, nullptr, this) {
    // CloneGroup reaches this constructor through createGroup with the lock already held, so the
    // lock has to be one the same thread can take again.
    Guard guard(lock());
    State& s = state();
    // Groups and items draw their server handles from the same counter, so a group handle and an
    // item handle differ as long as the counter has not wrapped.
    hServerGroup_ = s.nextHandle++;
    // The list gets a bare pointer with no AddRef, so being listed does not keep the group alive.
    // The destructor has to take the entry out again.
    s.groups.push_back(this);
    ++s.liveGroups;
}

// Undoes the constructor's registration under the lock, so that code walking the group list under
// that lock does not meet a pointer to a destroyed group.
SimGroup::~SimGroup() {
    Guard guard(lock());
    State& s = state();
    s.groups.erase(std::remove(s.groups.begin(), s.groups.end(), this), s.groups.end());
    --s.liveGroups;
}

// Raises rates that are too fast to kFastestRate and leaves the others alone: 0 and 4 both become
// 10, while 250 stays 250. Callers compare the result with the request to learn whether it was
// revised.
DWORD SimGroup::reviseRate(DWORD requested) { return requested < kFastestRate ? kFastestRate : requested; }

// Cuts the link to the server without ending the object, which clients may still hold. From here
// on server_ is null, so methods that use it must test it under the lock: CloneGroup then fails
// with E_FAIL and SetName skips the duplicate check.
void SimGroup::markRemoved() {
    removed_ = true;
    server_ = nullptr;
}

// Offers interfaces by server level. Level 10 has only item management, group state and
// synchronous I/O; level 20 adds asynchronous I/O, public groups and connection points; level 30
// adds the second-generation interfaces and item dead bands. An interface above the level gives
// E_NOINTERFACE although the class implements it.
HRESULT STDMETHODCALLTYPE SimGroup::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    {
        // A dead group refuses even IUnknown. The lock is held for this test only, as level_ is
        // not changed after construction.
        Guard guard(lock());
        if (dead_) return RPC_E_DISCONNECTED;
    }
    void* p = nullptr;
    // IUnknown is reachable through several bases, each at its own address. COM identity needs one
    // fixed answer, so it is given by way of IOPCItemMgt.
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IOPCItemMgt)) {
        // The cast to the exact interface matters: it moves the pointer to that base's vtable.
        // Storing plain `this` in the void pointer would hand the client the wrong method table.
        p = static_cast<IOPCItemMgt*>(this);
    } else if (sameIid(riid, IID_IOPCGroupStateMgt)) {
        p = static_cast<IOPCGroupStateMgt*>(this);
    } else if (sameIid(riid, IID_IOPCSyncIO)) {
        p = static_cast<IOPCSyncIO*>(this);
    } else if (level_ >= 20 && sameIid(riid, IID_IOPCAsyncIO2)) {
        p = static_cast<IOPCAsyncIO2*>(this);
    } else if (level_ >= 20 && sameIid(riid, IID_IOPCPublicGroupStateMgt)) {
        p = static_cast<IOPCPublicGroupStateMgt*>(this);
    } else if (level_ >= 20 && sameIid(riid, IID_IConnectionPointContainer)) {
        p = static_cast<IConnectionPointContainer*>(this);
    } else if (level_ >= 30 && sameIid(riid, IID_IOPCGroupStateMgt2)) {
        p = static_cast<IOPCGroupStateMgt2*>(this);
    } else if (level_ >= 30 && sameIid(riid, IID_IOPCSyncIO2)) {
        p = static_cast<IOPCSyncIO2*>(this);
    } else if (level_ >= 30 && sameIid(riid, IID_IOPCAsyncIO3)) {
        p = static_cast<IOPCAsyncIO3*>(this);
    } else if (level_ >= 30 && sameIid(riid, IID_IOPCItemDeadbandMgt)) {
        p = static_cast<IOPCItemDeadbandMgt*>(this);
    }
    if (p == nullptr) return E_NOINTERFACE;
    *ppv = p;
    AddRef();
    return S_OK;
}

// Returns a pointer into the map, or null for an unknown handle. Map nodes do not move when others
// are added or erased, so the pointer holds until that item itself is removed; use it under the
// lock.
GroupItem* SimGroup::findItem(OPCHANDLE h) {
    auto it = items_.find(h);
    return it == items_.end() ? nullptr : &it->second;
}

// --- IOPCItemMgt -------------------------------------------------------------

HRESULT SimGroup::validate(const OPCITEMDEF& def, OPCITEMRESULT& result, ItemPtr* item) const {
    // Checks one definition and fills in what the address space knows about the item. The result
    // and *item are written only on success, so callers must reset the result themselves after an
    // error. hServer is left to the caller, as validation alone creates no handle.
    if (def.szItemID == nullptr || *def.szItemID == 0) return OPC_E_INVALIDITEMID;
    ItemPtr found = state().space.find(def.szItemID);
    if (!found) return OPC_E_UNKNOWNITEMID;
    VARTYPE requested = def.vtRequestedDataType;
    // VT_EMPTY asks for the item's own type and needs no check. Other types must be both supported
    // and reachable by conversion from the item's canonical type.
    if (requested != VT_EMPTY && (!isSupportedType(requested) || !isCoercible(found->vt, requested)))
        return OPC_E_BADTYPE;
    result.vtCanonicalDataType = found->vt;
    result.dwAccessRights = found->rights;
    result.dwBlobSize = 0;
    result.pBlob = nullptr;
    *item = found;
    return S_OK;
}

// Adds the valid items and reports the others one by one, so a bad definition does not stop the
// rest. Duplicates are not looked for: the same item ID listed twice gives two entries with
// separate server handles.
HRESULT STDMETHODCALLTYPE SimGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                                             HRESULT** ppErrors) {
    clearOut(ppAddResults, ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::AddItems");
    // The IDs are noted before the gate and the argument checks, so they belong to the call even
    // when it is refused. That is why a null array has to be tolerated here.
    for (DWORD i = 0; pItemArray && i < dwCount; ++i)
        call.item(pItemArray[i].szItemID ? pItemArray[i].szItemID : L"");
    // A nonzero result from the gate ends the call with that code; S_OK is 0 and lets it go on.
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pItemArray == nullptr || ppAddResults == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    if (public_) return call.done(OPC_E_PUBLIC);
    OPCITEMRESULT* results;
    HRESULT* errors;
    if (!allocArrays(dwCount, &results, &errors)) return call.done(E_OUTOFMEMORY);
    for (DWORD i = 0; i < dwCount; ++i) {
        ItemPtr item;
        errors[i] = validate(pItemArray[i], results[i], &item);
        if (FAILED(errors[i])) {
            // validate leaves the result untouched on failure, so the entry is set to zeros here
            // and the client gets no stray handle or type.
            results[i] = OPCITEMRESULT{};
            continue;
        }
        GroupItem gi;
        gi.hServer = state().nextHandle++;
        gi.hClient = pItemArray[i].hClient;
        gi.item = item;
        gi.accessPath = pItemArray[i].szAccessPath ? pItemArray[i].szAccessPath : L"";
        gi.active = pItemArray[i].bActive != FALSE;
        gi.requestedVt = pItemArray[i].vtRequestedDataType;
        results[i].hServer = gi.hServer;
        // The key is still right although gi is moved in the same call, because moving an integer
        // member merely copies it.
        items_.emplace(gi.hServer, std::move(gi));
    }
    *ppAddResults = results;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// Fills a group from stored item IDs. IDs the address space does not know are skipped without an
// error. The items start active, with no access path and no requested type.
void SimGroup::addItemsById(const std::vector<std::wstring>& ids) {
    for (const std::wstring& id : ids) {
        ItemPtr item = state().space.find(id);
        if (!item) continue;
        GroupItem gi;
        gi.hServer = state().nextHandle++;
        // No client has supplied a handle for these items, so the server handle stands in until
        // SetClientHandles replaces it.
        gi.hClient = gi.hServer;
        gi.item = item;
        items_.emplace(gi.hServer, std::move(gi));
    }
}

// Matches by object identity, not by ID, and walks the whole map because a group may hold the same
// item under several handles.
void SimGroup::resendItem(const Item* item) {
    for (auto& entry : items_) {
        if (entry.second.item.get() == item) entry.second.sent = false;
    }
}

// Runs the same checks as AddItems but creates no entries and uses up no handles. As nothing in
// the group changes, public groups are not refused here.
HRESULT STDMETHODCALLTYPE SimGroup::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                                  OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) {
    (void)bBlobUpdate;  // the server keeps no blobs
    clearOut(ppValidationResults, ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::ValidateItems");
    for (DWORD i = 0; pItemArray && i < dwCount; ++i)
        call.item(pItemArray[i].szItemID ? pItemArray[i].szItemID : L"");
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pItemArray == nullptr || ppValidationResults == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    OPCITEMRESULT* results;
    HRESULT* errors;
    if (!allocArrays(dwCount, &results, &errors)) return call.done(E_OUTOFMEMORY);
    for (DWORD i = 0; i < dwCount; ++i) {
        ItemPtr item;
        errors[i] = validate(pItemArray[i], results[i], &item);
        if (FAILED(errors[i])) results[i] = OPCITEMRESULT{};
    }
    *ppValidationResults = results;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// Runs `change` on each item named by a handle; unknown handles give
// OPC_E_INVALIDHANDLE. Used by the per-item list methods.
template <typename Change>
static HRESULT forEachHandle(SimGroup* group, CallScope& call, DWORD count, OPCHANDLE* handles, HRESULT** ppErrors,
                             std::map<OPCHANDLE, GroupItem>& items, Change change) {
    // The caller must hold the lock, since the walk and `change` work directly on the group's map.
    // This function also ends the call through call.done, so callers return its result as it is
    // and must not call done again.
    if (count == 0 || handles == nullptr || ppErrors == nullptr) return call.done(E_INVALIDARG);
    (void)group;
    HRESULT* errors = allocArray<HRESULT>(count);
    if (errors == nullptr) return call.done(E_OUTOFMEMORY);
    for (DWORD i = 0; i < count; ++i) {
        auto it = items.find(handles[i]);
        if (it == items.end()) {
            errors[i] = OPC_E_INVALIDHANDLE;
            continue;
        }
        // Only handles that are found have an item whose ID can be noted; unknown ones leave no
        // entry in the call.
        call.item(it->second.item->id);
        // `change` gets the index as well, so it can read a parallel array such as the new client
        // handles. It must not erase the entry, or a later duplicate of the handle would be
        // reported as invalid.
        errors[i] = change(i, it);
    }
    *ppErrors = errors;
    return call.done(listResult(errors, count));
}

// Handles are first collected and then erased. With handles 7, 7 both entries report S_OK, because
// the item is still in the map during the walk, and the second erase by key finds nothing to do.
HRESULT STDMETHODCALLTYPE SimGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::RemoveItems");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    if (public_) return call.done(OPC_E_PUBLIC);
    std::vector<OPCHANDLE> gone;
    HRESULT hr = forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                               [&](DWORD, std::map<OPCHANDLE, GroupItem>::iterator it) {
                                   gone.push_back(it->first);
                                   return S_OK;
                               });
    // Erased after the walk, so a handle listed twice is removed once.
    for (OPCHANDLE h : gone) items_.erase(h);
    return hr;
}

HRESULT STDMETHODCALLTYPE SimGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                                   HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::SetActiveState");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    return forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                         [&](DWORD, std::map<OPCHANDLE, GroupItem>::iterator it) {
                             GroupItem& gi = it->second;
                             // Only the step from inactive to active asks for a resend; activating
                             // an item that is already active does not.
                             if (bActive && !gi.active) gi.sent = false;  // the quality changes: a callback follows
                             gi.active = bActive != FALSE;
                             return S_OK;
                         });
}

HRESULT STDMETHODCALLTYPE SimGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                                     HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::SetClientHandles");
    if (HRESULT hr = call.gate()) return hr;
    // forEachHandle checks the handles and the error array but does not know this second input
    // array, so it has to be checked here.
    if (phClient == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    return forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                         [&](DWORD i, std::map<OPCHANDLE, GroupItem>::iterator it) {
                             it->second.hClient = phClient[i];
                             return S_OK;
                         });
}

HRESULT STDMETHODCALLTYPE SimGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                                 HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemMgt::SetDatatypes");
    if (HRESULT hr = call.gate()) return hr;
    if (pRequestedDatatypes == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    return forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                         [&](DWORD i, std::map<OPCHANDLE, GroupItem>::iterator it) {
                             VARTYPE vt = pRequestedDatatypes[i];
                             // Same rule as in validate. A refused type leaves the item's earlier
                             // requested type in force, and the other items in the list are still
                             // changed.
                             if (vt != VT_EMPTY && (!isSupportedType(vt) || !isCoercible(it->second.item->vt, vt)))
                                 return OPC_E_BADTYPE;
                             it->second.requestedVt = vt;
                             return S_OK;
                         });
}

// Copies the item attributes under the lock and builds the enumerator from that copy, so later
// changes to the group do not show in it. A group without items gives S_FALSE and no enumerator.
HRESULT STDMETHODCALLTYPE SimGroup::CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) {
    clearOut(ppUnk);
    CallScope call(nullptr, this, "IOPCItemMgt::CreateEnumerator");
    if (HRESULT hr = call.gate()) return hr;
    if (ppUnk == nullptr) return call.done(E_INVALIDARG);
    // This test is what makes the pointer cast at the end valid: just one interface type can be
    // stored through ppUnk.
    if (!sameIid(riid, IID_IEnumOPCItemAttributes)) return call.done(E_NOINTERFACE);
    std::vector<ItemAttributes> list;
    SimServer* owner = nullptr;
    {
        Guard guard(lock());
        for (const auto& entry : items_) {
            const GroupItem& gi = entry.second;
            ItemAttributes a;
            a.accessPath = gi.accessPath;
            a.itemId = gi.item->id;
            a.active = gi.active;
            a.hClient = gi.hClient;
            a.hServer = gi.hServer;
            a.rights = gi.item->rights;
            a.requestedVt = gi.requestedVt;
            a.canonicalVt = gi.item->vt;
            a.analog = gi.item->analog;
            a.euLow = gi.item->euLow;
            a.euHigh = gi.item->euHigh;
            list.push_back(a);
        }
        owner = server_;
    }
    if (list.empty()) return call.done(S_FALSE);
    return call.done(makeItemAttributesEnum(owner, list, reinterpret_cast<IEnumOPCItemAttributes**>(ppUnk)));
}

// --- IOPCGroupStateMgt / IOPCGroupStateMgt2 ---------------------------------------

HRESULT STDMETHODCALLTYPE SimGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                             FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                             OPCHANDLE* phServerGroup) {
    clearOut(ppName);
    CallScope call(nullptr, this, "IOPCGroupStateMgt::GetState");
    if (HRESULT hr = call.gate()) return hr;
    // Every output is required. The rate reported is the revised one in use, not the one the
    // client asked for.
    if (!pUpdateRate || !pActive || !ppName || !pTimeBias || !pPercentDeadband || !pLCID || !phClientGroup ||
        !phServerGroup)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    *pUpdateRate = updateRate_;
    *pActive = active_ ? TRUE : FALSE;
    *ppName = allocString(name_);
    *pTimeBias = timeBias_;
    *pPercentDeadband = deadband_;
    *pLCID = lcid_;
    *phClientGroup = hClientGroup_;
    *phServerGroup = hServerGroup_;
    return call.done(*ppName ? S_OK : E_OUTOFMEMORY);
}

// A null input pointer means that the setting stays as it is; only the revised rate output is
// required. Arguments are checked before the first change, so a call refused for a bad dead band
// leaves the group as it was.
HRESULT STDMETHODCALLTYPE SimGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                                             LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                             OPCHANDLE* phClientGroup) {
    if (pRevisedUpdateRate) *pRevisedUpdateRate = 0;
    CallScope call(nullptr, this, "IOPCGroupStateMgt::SetState");
    if (HRESULT hr = call.gate()) return hr;
    if (pRevisedUpdateRate == nullptr) return call.done(E_INVALIDARG);
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // NaN, which a test for below 0 or above 100 would let through.
    if (pPercentDeadband && !(*pPercentDeadband >= 0.0f && *pPercentDeadband <= 100.0f))
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    HRESULT result = S_OK;
    if (pRequestedUpdateRate) {
        updateRate_ = reviseRate(*pRequestedUpdateRate);
        // A revised rate is still a success: asking for 3 stores 10 and returns
        // OPC_S_UNSUPPORTEDRATE.
        if (updateRate_ != *pRequestedUpdateRate) result = OPC_S_UNSUPPORTEDRATE;
        // A faster rate takes effect now, not after the old period.
        unsigned long long soonest = clockMs() + updateRate_;
        // The next update is only ever brought forward. At clock 1000 with an update due at 6000,
        // a new rate of 100 moves it to 1100; a new rate of 10000 gives 11000 and leaves it at
        // 6000.
        if (nextUpdateMs_ > soonest) nextUpdateMs_ = soonest;
    }
    if (pActive) {
        bool active = *pActive != FALSE;
        if (active && !active_) {
            for (auto& entry : items_) entry.second.sent = false;  // qualities change: callback follows
        }
        active_ = active;
    }
    if (pTimeBias) timeBias_ = *pTimeBias;
    if (pPercentDeadband) deadband_ = *pPercentDeadband;
    if (pLCID) lcid_ = *pLCID == 0 ? LOCALE_SYSTEM_DEFAULT : *pLCID;
    if (phClientGroup) hClientGroup_ = *phClientGroup;
    *pRevisedUpdateRate = updateRate_;
    return call.done(result);
}

HRESULT STDMETHODCALLTYPE SimGroup::SetName(LPCWSTR szName) {
    CallScope call(nullptr, this, "IOPCGroupStateMgt::SetName");
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr || *szName == 0) return call.done(E_INVALIDARG);
    Guard guard(lock());
    if (public_) return call.done(OPC_E_PUBLIC);
    // A group that has been dropped has no server to compare names with, so its name is then
    // changed unchecked.
    if (server_ && server_->nameTaken(szName, this)) return call.done(OPC_E_DUPLICATENAME);
    name_ = szName;
    return call.done(S_OK);
}

// Creates the copy under the lock, then asks it for the interface with the lock released, and
// takes the copy back if that fails. An empty name, unlike a null one, is allowed and makes the
// server invent one.
HRESULT STDMETHODCALLTYPE SimGroup::CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
    clearOut(ppUnk);
    CallScope call(nullptr, this, "IOPCGroupStateMgt::CloneGroup");
    if (HRESULT hr = call.gate()) return hr;
    if (szName == nullptr || ppUnk == nullptr) return call.done(E_INVALIDARG);
    SimGroup* clone = nullptr;
    {
        Guard guard(lock());
        if (server_ == nullptr) return call.done(E_FAIL);
        std::wstring name = *szName ? szName : server_->inventName();
        if (server_->nameTaken(name, nullptr)) return call.done(OPC_E_DUPLICATENAME);
        // The clone starts inactive and is not public, whatever the source group is; the other
        // settings are carried over.
        server_->createGroup(name, false, updateRate_, hClientGroup_, timeBias_, deadband_, lcid_, false, &clone);
        for (const auto& entry : items_) {
            GroupItem gi;
            // Each copied item gets a new server handle but keeps its client handle. The sent flag
            // and last value are not copied, so the clone starts as if it had sent nothing.
            gi.hServer = state().nextHandle++;
            gi.hClient = entry.second.hClient;
            gi.item = entry.second.item;
            gi.accessPath = entry.second.accessPath;
            gi.active = entry.second.active;
            gi.requestedVt = entry.second.requestedVt;
            gi.hasDeadband = entry.second.hasDeadband;
            gi.deadband = entry.second.deadband;
            clone->items_.emplace(gi.hServer, std::move(gi));
        }
        clone->keepAlive_ = keepAlive_;
    }
    HRESULT hr = clone->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) {
        Guard guard(lock());
        // The lock was free during QueryInterface, so the server may have dropped this group
        // meanwhile and server_ must be tested again.
        if (server_) server_->forgetGroup(clone);
        clone->markRemoved();
        // Dropping the hold comes last, as the clone may not outlive it.
        clone->unhold();
        return call.done(E_NOINTERFACE);
    }
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimGroup::SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) {
    if (pdwRevisedKeepAliveTime) *pdwRevisedKeepAliveTime = 0;
    CallScope call(nullptr, this, "IOPCGroupStateMgt2::SetKeepAlive");
    if (HRESULT hr = call.gate()) return hr;
    if (pdwRevisedKeepAliveTime == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    // 0 stays 0, the OPC value for no keep-alive, instead of being raised to the minimum. A
    // request of 3 becomes 10 and returns OPC_S_UNSUPPORTEDRATE; 5000 is kept.
    keepAlive_ = (dwKeepAliveTime != 0 && dwKeepAliveTime < kFastestRate) ? kFastestRate : dwKeepAliveTime;
    // Moves the last-callback time to now, so that time passed before this call does not count
    // towards the new interval.
    lastCallbackMs_ = clockMs();
    *pdwRevisedKeepAliveTime = keepAlive_;
    return call.done(keepAlive_ != dwKeepAliveTime ? OPC_S_UNSUPPORTEDRATE : S_OK);
}

HRESULT STDMETHODCALLTYPE SimGroup::GetKeepAlive(DWORD* pdwKeepAliveTime) {
    if (pdwKeepAliveTime) *pdwKeepAliveTime = 0;
    CallScope call(nullptr, this, "IOPCGroupStateMgt2::GetKeepAlive");
    if (HRESULT hr = call.gate()) return hr;
    if (pdwKeepAliveTime == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    *pdwKeepAliveTime = keepAlive_;
    return call.done(S_OK);
}

// --- IOPCPublicGroupStateMgt ----------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimGroup::GetState(BOOL* pPublic) {
    if (pPublic) *pPublic = FALSE;
    CallScope call(nullptr, this, "IOPCPublicGroupStateMgt::GetState");
    if (HRESULT hr = call.gate()) return hr;
    if (pPublic == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    *pPublic = public_ ? TRUE : FALSE;
    return call.done(S_OK);
}

// Publishes a definition under the group's name and marks the group public. Nothing in the class
// clears the mark again; from then on AddItems, RemoveItems and SetName answer OPC_E_PUBLIC, and a
// second call here gives E_FAIL.
HRESULT STDMETHODCALLTYPE SimGroup::MoveToPublic() {
    CallScope call(nullptr, this, "IOPCPublicGroupStateMgt::MoveToPublic");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    if (public_) return call.done(E_FAIL);
    for (const PublicGroupDef& def : state().publicGroups) {
        // The comparison is exact, including case, and covers published definitions only.
        if (def.name == name_) return call.done(OPC_E_DUPLICATENAME);
    }
    PublicGroupDef def;
    def.name = name_;
    def.updateRate = updateRate_;
    // Only the name, rate and item IDs are published. Client handles, requested types, active
    // flags and dead bands stay with this group.
    for (const auto& entry : items_) def.itemIds.push_back(entry.second.item->id);
    state().publicGroups.push_back(def);
    public_ = true;
    return call.done(S_OK);
}

// --- IOPCItemDeadbandMgt -------------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimGroup::SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband,
                                                    HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemDeadbandMgt::SetItemDeadband");
    if (HRESULT hr = call.gate()) return hr;
    if (pPercentDeadband == nullptr) return call.done(E_INVALIDARG);
    Guard guard(lock());
    return forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                         [&](DWORD i, std::map<OPCHANDLE, GroupItem>::iterator it) {
                             float pct = pPercentDeadband[i];
                             // The negated range test refuses NaN as well, and an entry that fails
                             // here keeps its earlier dead band.
                             if (!(pct >= 0.0f && pct <= 100.0f)) return E_INVALIDARG;
                             if (!it->second.item->analog) return OPC_E_DEADBANDNOTSUPPORTED;
                             // The flag sets a dead band of 0 apart from none: after storing 0,
                             // GetItemDeadband returns 0 with S_OK, not OPC_E_DEADBANDNOTSET.
                             it->second.hasDeadband = true;
                             it->second.deadband = pct;
                             return S_OK;
                         });
}

HRESULT STDMETHODCALLTYPE SimGroup::GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband,
                                                    HRESULT** ppErrors) {
    clearOut(ppPercentDeadband, ppErrors);
    CallScope call(nullptr, this, "IOPCItemDeadbandMgt::GetItemDeadband");
    if (HRESULT hr = call.gate()) return hr;
    // The count is checked before forEachHandle does so, because the values array is allocated
    // first.
    if (ppPercentDeadband == nullptr || dwCount == 0) return call.done(E_INVALIDARG);
    FLOAT* values = allocArray<FLOAT>(dwCount);
    if (values == nullptr) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    HRESULT hr = forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                               [&](DWORD i, std::map<OPCHANDLE, GroupItem>::iterator it) {
                                   if (!it->second.item->analog) return OPC_E_DEADBANDNOTSUPPORTED;
                                   if (!it->second.hasDeadband) return OPC_E_DEADBANDNOTSET;
                                   values[i] = it->second.deadband;
                                   return S_OK;
                               });
    // The values array is not yet the client's at this point, so a failed call must free it here.
    // On success, including partial success, ownership passes to the client, which should consult
    // each error before reading its value.
    if (FAILED(hr)) {
        CoTaskMemFree(values);
        return hr;
    }
    *ppPercentDeadband = values;
    return hr;
}

HRESULT STDMETHODCALLTYPE SimGroup::ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCItemDeadbandMgt::ClearItemDeadband");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    return forEachHandle(this, call, dwCount, phServer, ppErrors, items_,
                         [&](DWORD, std::map<OPCHANDLE, GroupItem>::iterator it) {
                             if (!it->second.item->analog) return OPC_E_DEADBANDNOTSUPPORTED;
                             if (!it->second.hasDeadband) return OPC_E_DEADBANDNOTSET;
                             // Clearing the flag is enough: the old number stays in the entry but
                             // GetItemDeadband no longer returns it.
                             it->second.hasDeadband = false;
                             return S_OK;
                         });
}

// --- IConnectionPointContainer ------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimGroup::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    clearOut(ppEnum);
    // Enumeration is not offered; clients get the one connection point through
    // FindConnectionPoint.
    return dead() ? RPC_E_DISCONNECTED : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE SimGroup::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    clearOut(ppCP);
    CallScope call(nullptr, this, "IConnectionPointContainer::FindConnectionPoint");
    if (HRESULT hr = call.gate()) return hr;
    if (ppCP == nullptr) return call.done(E_POINTER);
    if (!sameIid(riid, IID_IOPCDataCallback)) return call.done(CONNECT_E_NOCONNECTION);
    *ppCP = &dataPoint_;
    // The connection point is a member of the group, so each call hands out the same object; the
    // AddRef is the reference the client must release.
    dataPoint_.AddRef();
    return call.done(S_OK);
}

void SimGroup::onAdvise() {
    Guard guard(lock());
    // The first callback after Advise carries every active item.
    for (auto& entry : items_) entry.second.sent = false;
    // 0 is not later than any clock reading, so the next update is due at once instead of after
    // the rest of the current period.
    nextUpdateMs_ = 0;
    lastCallbackMs_ = clockMs();
    // Woken last, after the flags and times are set, so the engine does not sleep through the
    // update that has just become due.
    wakeEngine();
}

}  // namespace sim
