// Reads, writes and data changes of a group: synchronous calls on the
// caller's thread, asynchronous transactions and subscriptions on the
// server thread.
#include "tools/simserver/sim_group.h"

#include "tools/simserver/sim_callback_hold.h"
#include "tools/simserver/sim_engine.h"
#include "tools/simserver/sim_server.h"

#include <cmath>

namespace sim {
namespace {

// Serves a client's reads and writes on the items of one group and gathers the callbacks that
// carry results back. The synchronous calls do their work under the lock and return one HRESULT
// per item. The asynchronous list calls check the handles, queue an AsyncJob and return; runJob
// later looks the handles up again and fills a Delivery. collectDataChange fills a Delivery too,
// from active items that differ from the value and quality last noted for them. Delivery::call
// hands the arrays to the client's sink and uses no group state, so it needs nothing that the lock
// guards.
constexpr DWORD kMaxAgeCache = 0xFFFFFFFF;

// Compares with S_OK instead of using FAILED, so a mere success code on one item also turns the
// overall result into S_FALSE. An empty list gives S_OK.
HRESULT allOk(const std::vector<HRESULT>& errors) {
    for (HRESULT hr : errors) {
        if (hr != S_OK) return S_FALSE;
    }
    return S_OK;
}

// The mask strips substatus and limit bits: 0xD8 & 0xC0 is 0xC0 and counts as good, while 0x40
// (uncertain) makes the whole result S_FALSE. An empty list gives S_OK, which is what a keep-alive
// reports.
HRESULT allGood(const std::vector<WORD>& qualities) {
    for (WORD q : qualities) {
        if ((q & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) return S_FALSE;
    }
    return S_OK;
}

// Tells whether a read with this maximum age, in milliseconds, counts as a device read. The two
// ends of the range are settled before any clock is read: 0 means device, the largest DWORD means
// cache.
bool deviceForMaxAge(DWORD maxAge, const Item& item) {
    if (maxAge == 0) return true;
    if (maxAge == kMaxAgeCache) return false;
    // FILETIME counts units of 100 ns, so dividing by 10000 gives milliseconds. A value stamped
    // one second ago differs by 10,000,000 units, an age of 1000: a maxAge of 500 asks for the
    // device, 1000 or more accepts the cache.
    unsigned long long age = (toUInt64(now()) - toUInt64(item.timestamp)) / 10000;
    return age > maxAge;
}

}  // namespace

// Notes the item IDs of a call in its record. It runs before the arguments are checked, hence the
// test for a null handle array in the loop condition. The guard ends with this method, so the gate
// that follows runs without it, and the callers look up each handle again under their own guard.
void SimGroup::recordItemIds(CallScope& call, DWORD count, const OPCHANDLE* handles) {
    Guard guard(lock());
    for (DWORD i = 0; handles && i < count; ++i) {
        GroupItem* gi = findItem(handles[i]);
        // An unknown handle is recorded as an empty ID, which keeps the recorded list in step with
        // the client's handle array.
        call.item(gi ? gi->item->id : L"");
    }
}

// Makes the one callback this delivery stands for and gives up the sink reference on both paths.
// False means the callback was dropped and the client saw nothing. The sink is null afterwards, so
// a delivery can be called once.
bool Delivery::call() {
    if (dropSilencedCallback()) {
        sink->Release();
        sink = nullptr;
        return false;
    }
    OPCHANDLE noHandle = 0;
    VARIANT noValue;
    VariantInit(&noValue);
    WORD noQuality = 0;
    FILETIME noTime{};
    HRESULT noError = S_OK;
    DWORD count = static_cast<DWORD>(handles.size());
    // Empty callbacks (keep-alive) still get valid array pointers.
    OPCHANDLE* h = count ? handles.data() : &noHandle;
    // Values, qualities and times are tested on their own because a write completion fills handles
    // and errors but leaves these three empty. The cast views the vector of Variant as a plain
    // VARIANT array, which holds as long as the size check below does.
    VARIANT* v = count && !values.empty() ? reinterpret_cast<VARIANT*>(values.data()) : &noValue;
    WORD* q = count && !qualities.empty() ? qualities.data() : &noQuality;
    FILETIME* t = count && !times.empty() ? times.data() : &noTime;
    // Errors are tested by count alone, so whoever fills a delivery must add one error for each
    // handle.
    HRESULT* e = count ? errors.data() : &noError;
    static_assert(sizeof(Variant) == sizeof(VARIANT), "Variant wraps exactly one VARIANT");
    // Armed directly before the sink is called and disarmed directly after, so the held value is
    // live just for the length of this callback.
    if (heldValue) armHeld(heldValue);
    switch (kind) {
    case DataChange:
        sink->OnDataChange(transid, hGroup, allGood(qualities), allOk(errors), count, h, v, q, t, e);
        break;
    case ReadComplete:
        sink->OnReadComplete(transid, hGroup, allGood(qualities), allOk(errors), count, h, v, q, t, e);
        break;
    case WriteComplete:
        sink->OnWriteComplete(transid, hGroup, allOk(errors), count, h, e);
        break;
    case CancelComplete:
        sink->OnCancelComplete(transid, hGroup);
        break;
    }
    if (heldValue) disarmHeld(heldValue);
    sink->Release();
    sink = nullptr;
    return true;
}

// Reads one item for a client: fetches the raw value, converts it to the type the group item asked
// for, then adds quality and time. On failure value is left as an empty VARIANT while quality and
// time stay untouched, so callers that report them must preset them. The value comes from the item
// whichever source was asked for; device affects the quality alone. Expects the caller to hold the
// lock.
HRESULT SimGroup::readItem(GroupItem& gi, bool device, VARIANT& value, WORD& quality, FILETIME& time) {
    VariantInit(&value);
    Variant raw;
    const HRESULT answer = AddressSpace::clientRead(*gi.item, *raw.get());
    // A success code other than S_OK passes this test, and the last line hands it on to the client
    // together with the value.
    if (FAILED(answer)) return answer;
    HRESULT hr = coerce(value, *raw.get(), gi.requestedVt, lcid_);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    bool inService = active_ && gi.active;
    // A cache read through an inactive group or inactive item still returns the value, but marked
    // out of service. A device read reports the item's own quality whatever the active flags say.
    quality = (!device && !inService) ? OPC_QUALITY_OUT_OF_SERVICE : gi.item->quality;
    time = gi.item->timestamp;
    // What a client has read counts as sent to it, once its first value went out.
    if (inService && gi.sent) {
        // Stores the raw value, not the converted one, because collectDataChange compares in the
        // item's own type. The effect is that a change the client has just read is not sent to it
        // again as a data change.
        gi.lastValue = raw;
        gi.lastQuality = gi.item->quality;
    }
    return answer;
}

// --- IOPCSyncIO / IOPCSyncIO2 --------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimGroup::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                                         OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) {
    // Outputs are cleared before the gate and the argument checks, so each early return leaves the
    // client with null pointers.
    clearOut(ppItemValues, ppErrors);
    CallScope call(nullptr, this, "IOPCSyncIO::Read");
    // The source is recorded as text even when it is invalid, since the record is made before the
    // arguments are judged.
    call.request().source = dwSource == OPC_DS_CACHE ? "cache" : dwSource == OPC_DS_DEVICE ? "device" : "invalid";
    recordItemIds(call, dwCount, phServer);
    // A nonzero result from the gate ends the call at once, ahead of the argument checks and
    // without passing through done().
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || phServer == nullptr || ppItemValues == nullptr || ppErrors == nullptr ||
        (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE))
        return call.done(E_INVALIDARG);
    OPCITEMSTATE* states;
    HRESULT* errors;
    // Both arrays are obtained before the lock is taken and before any item is touched, so running
    // out of memory has no partial effect.
    if (!allocArrays(dwCount, &states, &errors)) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    for (DWORD i = 0; i < dwCount; ++i) {
        VariantInit(&states[i].vDataValue);
        GroupItem* gi = findItem(phServer[i]);
        // A bad handle fails its own entry and the loop goes on; listResult folds the entries into
        // the overall result at the end.
        if (gi == nullptr) {
            errors[i] = OPC_E_INVALIDHANDLE;
            continue;
        }
        states[i].hClient = gi->hClient;
        errors[i] = readItem(*gi, dwSource == OPC_DS_DEVICE, states[i].vDataValue, states[i].wQuality,
                             states[i].ftTimeStamp);
    }
    *ppItemValues = states;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// Writes item by item under one guard, so no other holder of the lock sees the list half done.
// Entries are independent: a failed one does not undo or stop the others.
HRESULT STDMETHODCALLTYPE SimGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                          HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCSyncIO::Write");
    recordItemIds(call, dwCount, phServer);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || phServer == nullptr || pItemValues == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    HRESULT* errors = allocArray<HRESULT>(dwCount);
    if (errors == nullptr) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    for (DWORD i = 0; i < dwCount; ++i) {
        GroupItem* gi = findItem(phServer[i]);
        // The null quality and timestamp mean that the client supplied neither; the timestamp then
        // becomes the current time.
        errors[i] = gi ? AddressSpace::clientWrite(*gi->item, pItemValues[i], nullptr, nullptr, lcid_)
                       : OPC_E_INVALIDHANDLE;
    }
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// Like Read with a source, except that each item brings its own maximum age and the results go
// into four parallel arrays instead of one array of structures.
HRESULT STDMETHODCALLTYPE SimGroup::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge,
                                               VARIANT** ppvValues, WORD** ppwQualities, FILETIME** ppftTimeStamps,
                                               HRESULT** ppErrors) {
    clearOut(ppvValues, ppwQualities, ppftTimeStamps, ppErrors);
    CallScope call(nullptr, this, "IOPCSyncIO2::ReadMaxAge");
    call.request().maxAge = maxAgeText(dwCount, pdwMaxAge);
    recordItemIds(call, dwCount, phServer);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || phServer == nullptr || pdwMaxAge == nullptr || !ppvValues || !ppwQualities ||
        !ppftTimeStamps || !ppErrors)
        return call.done(E_INVALIDARG);
    VARIANT* values;
    WORD* qualities;
    FILETIME* times;
    HRESULT* errors;
    if (!allocArrays(dwCount, &values, &qualities, &times, &errors)) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    for (DWORD i = 0; i < dwCount; ++i) {
        GroupItem* gi = findItem(phServer[i]);
        if (gi == nullptr) {
            errors[i] = OPC_E_INVALIDHANDLE;
            continue;
        }
        // The age is judged per item under the lock, so a single call can treat one entry as a
        // device read and the next as a cache read.
        errors[i] = readItem(*gi, deviceForMaxAge(pdwMaxAge[i], *gi->item), values[i], qualities[i], times[i]);
    }
    *ppvValues = values;
    *ppwQualities = qualities;
    *ppftTimeStamps = times;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// Write with optional quality and timestamp for each item. A flag that is not set becomes a null
// pointer, which clientWrite takes as "not written"; the field's content is then ignored.
HRESULT STDMETHODCALLTYPE SimGroup::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                             HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(nullptr, this, "IOPCSyncIO2::WriteVQT");
    recordItemIds(call, dwCount, phServer);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || phServer == nullptr || pItemVQT == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    HRESULT* errors = allocArray<HRESULT>(dwCount);
    if (errors == nullptr) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    for (DWORD i = 0; i < dwCount; ++i) {
        GroupItem* gi = findItem(phServer[i]);
        const OPCITEMVQT& vqt = pItemVQT[i];
        errors[i] = gi ? AddressSpace::clientWrite(*gi->item, vqt.vDataValue,
                                                   vqt.bQualitySpecified ? &vqt.wQuality : nullptr,
                                                   vqt.bTimeStampSpecified ? &vqt.ftTimeStamp : nullptr, lcid_)
                       : OPC_E_INVALIDHANDLE;
    }
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

// --- IOPCAsyncIO2 / IOPCAsyncIO3 -------------------------------------------------------

HRESULT SimGroup::checkAsync(DWORD* pdwCancelID) {
    // Tested before the connection, so a missing cancel ID pointer is reported as a bad argument
    // even when no sink is advised.
    if (pdwCancelID == nullptr) return E_INVALIDARG;
    if (!dataPoint_.connected()) return CONNECT_E_NOCONNECTION;
    return S_OK;
}

// Splits the client's list: errors gets one entry per input handle, valid and indexes get the
// accepted ones. With handles {A, bad, C}, valid is {A, C} and indexes is {0, 2}, which lets a
// caller pick the matching values out of the client's arrays. Needs the lock, as it looks up
// items.
HRESULT SimGroup::validateHandles(DWORD count, const OPCHANDLE* handles, HRESULT* errors,
                                  std::vector<OPCHANDLE>& valid, std::vector<DWORD>& indexes) {
    for (DWORD i = 0; i < count; ++i) {
        if (findItem(handles[i]) == nullptr) {
            errors[i] = OPC_E_INVALIDHANDLE;
        } else {
            errors[i] = S_OK;
            valid.push_back(handles[i]);
            indexes.push_back(i);
        }
    }
    return listResult(errors, count);
}

// The common body of the asynchronous list calls.
#define SIM_ASYNC_LIST_PROLOGUE(method)                                                            \
    if (pdwCancelID) *pdwCancelID = 0;                                                             \
    clearOut(ppErrors);                                                                            \
    CallScope call(nullptr, this, method);                                                         \
    call.request().transid = std::to_string(dwTransactionID);                                     \
    recordItemIds(call, dwCount, phServer);                                                        \
    if (HRESULT hr = call.gate()) return hr;                                                       \
    if (dwCount == 0 || phServer == nullptr || ppErrors == nullptr) return call.done(E_INVALIDARG); \
    if (HRESULT hr = checkAsync(pdwCancelID)) return call.done(hr);                                \
    HRESULT* errors = allocArray<HRESULT>(dwCount);                                                \
    if (errors == nullptr) return call.done(E_OUTOFMEMORY);                                        \
    Guard guard(lock());                                                                           \
    AsyncJob job;                                                                                  \
    job.group = this;                                                                              \
    job.transid = dwTransactionID;                                                                 \
    std::vector<DWORD> indexes;                                                                    \
    HRESULT result = validateHandles(dwCount, phServer, errors, job.handles, indexes);

// Queues while the prologue's guard is still in force and hands back the errors in any case. If no
// handle was valid, nothing is queued, no callback will come and the cancel ID stays 0.
#define SIM_ASYNC_LIST_EPILOGUE()                       \
    *ppErrors = errors;                                 \
    if (!job.handles.empty()) *pdwCancelID = queueJob(std::move(job)); \
    return call.done(result);

// Queues a device read. Values arrive through OnReadComplete; the errors returned here tell just
// which handles were accepted.
HRESULT STDMETHODCALLTYPE SimGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                                         DWORD* pdwCancelID, HRESULT** ppErrors) {
    SIM_ASYNC_LIST_PROLOGUE("IOPCAsyncIO2::Read")
    call.request().source = "device";
    // The macro has declared job, errors, indexes and result in this scope, and its guard lasts
    // until the method returns.
    job.kind = AsyncJob::Read;
    SIM_ASYNC_LIST_EPILOGUE()
}

HRESULT STDMETHODCALLTYPE SimGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                          DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) {
    // Checked ahead of the macro, which knows nothing of this array; the loop below indexes it.
    if (pItemValues == nullptr) {
        clearOut(ppErrors);
        return E_INVALIDARG;
    }
    SIM_ASYNC_LIST_PROLOGUE("IOPCAsyncIO2::Write")
    job.kind = AsyncJob::Write;
    // Walks the accepted positions, not 0..dwCount, so that job.values[k] belongs to
    // job.handles[k]. runJob depends on this pairing.
    for (DWORD i : indexes) job.values.emplace_back(pItemValues[i]);
    SIM_ASYNC_LIST_EPILOGUE()
}

HRESULT STDMETHODCALLTYPE SimGroup::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge,
                                               DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) {
    // The shared prologue does not test this array, and both the recording and the loop below need
    // it.
    if (pdwMaxAge == nullptr) {
        clearOut(ppErrors);
        return E_INVALIDARG;
    }
    SIM_ASYNC_LIST_PROLOGUE("IOPCAsyncIO3::ReadMaxAge")
    call.request().maxAge = maxAgeText(dwCount, pdwMaxAge);
    job.kind = AsyncJob::ReadMaxAge;
    // Keeps one age per accepted handle, in the same order; runJob reads both by one index.
    for (DWORD i : indexes) job.maxAges.push_back(pdwMaxAge[i]);
    SIM_ASYNC_LIST_EPILOGUE()
}

HRESULT STDMETHODCALLTYPE SimGroup::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                             DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) {
    if (pItemVQT == nullptr) {
        clearOut(ppErrors);
        return E_INVALIDARG;
    }
    SIM_ASYNC_LIST_PROLOGUE("IOPCAsyncIO3::WriteVQT")
    job.kind = AsyncJob::WriteVQT;
    // Fills values and vqts side by side, one entry per accepted handle. The value goes into one
    // list, the quality, timestamp and their flags into the other.
    for (DWORD i : indexes) {
        job.values.emplace_back(pItemVQT[i].vDataValue);
        // A plain structure copy, so for a moment both VARIANTs refer to the client's data.
        // VariantInit then resets the copy without freeing anything, and the client keeps
        // ownership of its own.
        OPCITEMVQT copy = pItemVQT[i];
        VariantInit(&copy.vDataValue);  // the value travels in job.values
        job.vqts.push_back(copy);
    }
    SIM_ASYNC_LIST_EPILOGUE()
}

// Queues a data change carrying all active items, whether changed or not. Items are chosen when
// the job runs, so one activated in between is included.
HRESULT STDMETHODCALLTYPE SimGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) {
    if (pdwCancelID) *pdwCancelID = 0;
    CallScope call(nullptr, this, "IOPCAsyncIO2::Refresh2");
    call.request().source = dwSource == OPC_DS_CACHE ? "cache" : dwSource == OPC_DS_DEVICE ? "device" : "invalid";
    call.request().transid = std::to_string(dwTransactionID);
    if (HRESULT hr = call.gate()) return hr;
    if (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE) return call.done(E_INVALIDARG);
    if (HRESULT hr = checkAsync(pdwCancelID)) return call.done(hr);
    Guard guard(lock());
    bool anyActive = false;
    for (const auto& entry : items_) anyActive = anyActive || entry.second.active;
    // With the group inactive, or with no active item in it (an empty group too), there is nothing
    // to refresh and the call fails without queuing.
    if (!active_ || !anyActive) return call.done(E_FAIL);
    AsyncJob job;
    job.kind = AsyncJob::Refresh;
    job.group = this;
    job.transid = dwTransactionID;
    job.source = dwSource;
    *pdwCancelID = queueJob(std::move(job));
    return call.done(S_OK);
}

// Refresh2 with an age in place of a source. One age applies to the whole group and is evaluated
// when the job runs.
HRESULT STDMETHODCALLTYPE SimGroup::RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) {
    if (pdwCancelID) *pdwCancelID = 0;
    CallScope call(nullptr, this, "IOPCAsyncIO3::RefreshMaxAge");
    call.request().maxAge = std::to_string(dwMaxAge);
    call.request().transid = std::to_string(dwTransactionID);
    if (HRESULT hr = call.gate()) return hr;
    if (HRESULT hr = checkAsync(pdwCancelID)) return call.done(hr);
    Guard guard(lock());
    bool anyActive = false;
    for (const auto& entry : items_) anyActive = anyActive || entry.second.active;
    if (!active_ || !anyActive) return call.done(E_FAIL);
    AsyncJob job;
    job.kind = AsyncJob::RefreshMaxAge;
    job.group = this;
    job.transid = dwTransactionID;
    job.maxAge = dwMaxAge;
    *pdwCancelID = queueJob(std::move(job));
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimGroup::Cancel2(DWORD dwCancelID) {
    CallScope call(nullptr, this, "IOPCAsyncIO2::Cancel2");
    call.request().transid = std::to_string(dwCancelID);
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    // False from cancelJob means no transaction was cancelled for this ID and becomes E_FAIL. A
    // job turned into the Cancelled kind is answered by runJob with OnCancelComplete.
    return call.done(cancelJob(this, dwCancelID) ? S_OK : E_FAIL);
}

HRESULT STDMETHODCALLTYPE SimGroup::SetEnable(BOOL bEnable) {
    CallScope call(nullptr, this, "IOPCAsyncIO2::SetEnable");
    if (HRESULT hr = call.gate()) return hr;
    if (!dataPoint_.connected()) return call.done(CONNECT_E_NOCONNECTION);
    Guard guard(lock());
    // collectDataChange obeys this flag for both changes and keep-alives. runJob does not look at
    // it, so refreshes, reads and writes still complete while it is off.
    enabled_ = bEnable != FALSE;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimGroup::GetEnable(BOOL* pbEnable) {
    if (pbEnable) *pbEnable = FALSE;
    CallScope call(nullptr, this, "IOPCAsyncIO2::GetEnable");
    if (HRESULT hr = call.gate()) return hr;
    // The pointer is judged before the connection; with no sink advised the client gets the error
    // and the preset FALSE.
    if (pbEnable == nullptr) return call.done(E_INVALIDARG);
    if (!dataPoint_.connected()) return call.done(CONNECT_E_NOCONNECTION);
    Guard guard(lock());
    *pbEnable = enabled_ ? TRUE : FALSE;
    return call.done(S_OK);
}

// --- server thread ------------------------------------------------------------------------

bool SimGroup::valueChanged(const GroupItem& gi, const VARIANT& value) const {
    // Equal values end the test early. The comparison is with the value last noted as sent or
    // read, not with the previous sample, so a slow drift adds up until it crosses the deadband.
    if (variantsEqual(*gi.lastValue.get(), value)) return false;
    // An item's own deadband replaces the group's, even when it is 0, which turns the filter off
    // for that item.
    float pct = gi.hasDeadband ? gi.deadband : deadband_;
    double before = 0.0, after = 0.0;
    if (gi.item->analog && pct > 0.0f && numericValue(*gi.lastValue.get(), before) && numericValue(value, after)) {
        // The percentage applies to the engineering range. With limits 0 to 200 and a deadband of
        // 5, the threshold is 10: going from 50 to 59 is held back, going to 61 is sent. Values
        // that are not numeric fall through and count as changed.
        return std::fabs(after - before) > pct / 100.0 * (gi.item->euHigh - gi.item->euLow);
    }
    return true;
}

// Decides whether the group owes its client a callback now and fills out with it. True means out
// holds a sink reference that the delivery must release. force skips the wait for the update rate
// but not the checks for active, enabled and connected. Takes no lock itself, so the caller must
// hold it.
bool SimGroup::collectDataChange(unsigned long long nowMs, bool force, Delivery& out) {
    if (removed_ || dead_ || !active_) return false;
    bool due = force || nowMs >= nextUpdateMs_;
    if (due && !force) {
        // Keeps a steady beat unless a whole period was missed. With a rate of 100 and an update
        // due at 1000, running at 1030 sets the next to 1100; running at 1250 starts afresh at
        // 1350 instead of firing several times to catch up.
        nextUpdateMs_ = (nowMs - nextUpdateMs_ >= updateRate_) ? nowMs + updateRate_ : nextUpdateMs_ + updateRate_;
    }
    // Keep-alive runs on its own time, whatever the update rate.
    bool keepAliveDue = keepAlive_ != 0 && nowMs - lastCallbackMs_ >= keepAlive_;
    // Comes after the schedule has moved on, so a disabled or unconnected group does not pile up
    // overdue updates.
    if ((!due && !keepAliveDue) || !enabled_ || !dataPoint_.connected()) return false;
    for (auto& entry : items_) {
        // When just the keep-alive is due, no item is looked at and changes wait for their own
        // update time.
        if (!due) break;
        GroupItem& gi = entry.second;
        if (!gi.active) continue;
        const Item& item = *gi.item;
        Variant current;
        WORD quality;
        if (item.removed) {
            // current stays empty here; the quality alone tells the client what has become of the
            // item.
            quality = OPC_QUALITY_CONFIG_ERROR;  // taken out of the address space
        } else if (!(item.rights & OPC_READABLE)) {
            continue;
        } else {
            current = item.value;
            quality = item.quality;
        }
        // The first value of an item goes out regardless. After that a change of quality is enough
        // by itself, and the deadband does not apply to it.
        if (gi.sent && quality == gi.lastQuality && !valueChanged(gi, *current.get())) continue;
        Variant converted;
        HRESULT error = coerce(*converted.get(), *current.get(), gi.requestedVt, lcid_);
        // The item is still reported when conversion fails, with an empty value and the error, so
        // the client learns of the change.
        if (FAILED(error)) converted.clear();
        if (IUnknown* held = takeHeldValue(item.id, converted.get())) {
            out.heldValue = held;
            // The value has been replaced by the held one, so an earlier conversion error no
            // longer applies.
            error = S_OK;
        }
        out.handles.push_back(gi.hClient);
        out.values.push_back(converted);
        out.qualities.push_back(quality);
        out.times.push_back(item.timestamp);
        out.errors.push_back(error);
        gi.sent = true;
        // Remembers the unconverted value, the same form valueChanged receives on the next pass.
        gi.lastValue = current;
        gi.lastQuality = quality;
    }
    // Due but unchanged: no callback, and lastCallbackMs_ keeps its old time so the keep-alive can
    // still fall due.
    if (out.handles.empty() && !keepAliveDue) return false;
    // Taken only now, with something to send: the delivery releases it without
    // the lock (a client's sink released last is a call into the client).
    // Under the lock the sink advised above is still there.
    out.sink = static_cast<IOPCDataCallback*>(dataPoint_.sink());
    if (out.sink == nullptr) return false;
    out.kind = Delivery::DataChange;
    // Transaction ID 0 marks a subscription callback, as opposed to a refresh, which carries the
    // client's own ID.
    out.transid = 0;
    out.hGroup = hClientGroup_;
    // Any data change postpones the next keep-alive by a full period.
    lastCallbackMs_ = nowMs;
    if (!out.handles.empty() && server_) server_->noteDataSent();
    return true;
}

// Adds all active items to out without comparing them to what was sent before. Items that fail to
// read are included with their error, so the client gets one entry per active item.
void SimGroup::fillRefresh(Delivery& out, bool device) {
    for (auto& entry : items_) {
        GroupItem& gi = entry.second;
        if (!gi.active) continue;
        VARIANT value;
        WORD quality = 0;
        FILETIME time{};
        HRESULT hr;
        // Handled apart because clientRead checks for removed items. As in collectDataChange, the
        // entry carries an empty value and a configuration error quality; its time stays zero.
        if (gi.item->removed) {
            VariantInit(&value);
            hr = S_OK;
            quality = OPC_QUALITY_CONFIG_ERROR;
        } else {
            hr = readItem(gi, device, value, quality, time);
        }
        out.handles.push_back(gi.hClient);
        Variant v;
        v.take(value);
        out.values.push_back(v);
        out.qualities.push_back(quality);
        out.times.push_back(time);
        out.errors.push_back(hr);
        // After a failed read the old notes are kept, so the next update still compares against
        // what the client last received.
        if (SUCCEEDED(hr)) {
            // A refresh's values are the last ones sent.
            gi.sent = true;
            gi.lastValue = gi.item->value;
            gi.lastQuality = gi.item->quality;
        }
    }
}

// Carries out a queued job and fills the callback that answers it. False means there is nobody to
// tell, and a pending write is then not performed either. Takes no lock, so it expects the caller
// to hold it, as the item functions require.
bool SimGroup::runJob(AsyncJob& job, Delivery& out) {
    if (removed_ || dead_) return false;
    IUnknown* sink = dataPoint_.sink();
    if (sink == nullptr) return false;
    // The reference obtained from the connection point passes to out, and Delivery::call releases
    // it.
    out.sink = static_cast<IOPCDataCallback*>(sink);
    out.transid = job.transid;
    out.hGroup = hClientGroup_;
    switch (job.kind) {
    case AsyncJob::Cancelled:
        out.kind = Delivery::CancelComplete;
        break;
    case AsyncJob::Read:
    case AsyncJob::ReadMaxAge:
        out.kind = Delivery::ReadComplete;
        for (size_t i = 0; i < job.handles.size(); ++i) {
            GroupItem* gi = findItem(job.handles[i]);
            // The answer can therefore be shorter than the request. If all items are gone, the
            // completion still goes out with a count of 0, so the transaction ends for the client.
            if (gi == nullptr) continue;  // removed meanwhile
            VARIANT value;
            WORD quality = 0;
            FILETIME time{};
            // The age is measured now, not when the client asked, so time spent in the queue
            // counts towards it.
            bool device = job.kind == AsyncJob::Read || deviceForMaxAge(job.maxAges[i], *gi->item);
            HRESULT hr = readItem(*gi, device, value, quality, time);
            out.handles.push_back(gi->hClient);
            Variant v;
            v.take(value);
            out.values.push_back(v);
            out.qualities.push_back(quality);
            out.times.push_back(time);
            out.errors.push_back(hr);
        }
        break;
    case AsyncJob::Write:
    case AsyncJob::WriteVQT:
        out.kind = Delivery::WriteComplete;
        // Values and VQT entries are read by the same i as the handles; a skipped handle skips its
        // value as well.
        for (size_t i = 0; i < job.handles.size(); ++i) {
            GroupItem* gi = findItem(job.handles[i]);
            if (gi == nullptr) continue;
            HRESULT hr;
            if (job.kind == AsyncJob::Write) {
                hr = AddressSpace::clientWrite(*gi->item, *job.values[i].get(), nullptr, nullptr, lcid_);
            } else {
                const OPCITEMVQT& vqt = job.vqts[i];
                hr = AddressSpace::clientWrite(*gi->item, *job.values[i].get(),
                                               vqt.bQualitySpecified ? &vqt.wQuality : nullptr,
                                               vqt.bTimeStampSpecified ? &vqt.ftTimeStamp : nullptr, lcid_);
            }
            out.handles.push_back(gi->hClient);
            out.errors.push_back(hr);
        }
        break;
    case AsyncJob::Refresh:
    case AsyncJob::RefreshMaxAge:
        out.kind = Delivery::DataChange;
        // For a refresh by age, 0 means device and any other age means cache, for the whole group.
        fillRefresh(out, job.kind == AsyncJob::Refresh ? job.source == OPC_DS_DEVICE : job.maxAge == 0);
        break;
    }
    // Completions count as callbacks too, so each of them restarts the keep-alive period.
    lastCallbackMs_ = clockMs();
    return true;
}

}  // namespace sim
