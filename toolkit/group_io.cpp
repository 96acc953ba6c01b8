// Reads and writes of a group's items: synchronous through IOPCSyncIO (or
// IOPCSyncIO2::ReadMaxAge on a 3.0 server), asynchronous through IOPCAsyncIO2
// (IOPCAsyncIO3::ReadMaxAge) when the group's retrieval mode is 1. The COM
// call runs on the worker, or on a caller in the worker's apartment while the
// worker stands still (Worker::run); the results reach the items on the
// caller's thread.
#include "toolkit/connections.h"

namespace toolkit {

// Moves a read or write from the caller's thread to the worker and back. transfer hands the job to
// transferOnWorker, which makes one server call for the whole list and leaves results in a
// TransferResult; transfer then gives them to the items. freeArrays returns the server's arrays,
// clearing the VARIANTs inside before their block, and nulls each pointer so that a second call
// does nothing.
void TransferResult::freeArrays() {
    if (states) {
        for (DWORD i = 0; i < sentCount; ++i) VariantClear(&states[i].vDataValue);
        CoTaskMemFree(states);
        states = nullptr;
    }
    if (values) {
        for (DWORD i = 0; i < sentCount; ++i) VariantClear(&values[i]);
        CoTaskMemFree(values);
        values = nullptr;
    }
    CoTaskMemFree(qualities);
    CoTaskMemFree(timestamps);
    CoTaskMemFree(errors);
    qualities = nullptr;
    timestamps = nullptr;
    errors = nullptr;
}

HRESULT GroupConnection::transfer(ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult) {
    OpcServer* server = ownerFields().parent;
    ServerConnection* connection = server ? fieldsOf(*server).connection : nullptr;
    if (!connection) return E_FAIL;
    if (!connection->usable() || !connected()) return connection->unavailableResult();
    TransferResult result;
    bool thrown = false;
    // The lambda uses locals of this frame by reference, so it has to be finished when run
    // returns. It catches everything itself and reports through thrown, so no exception leaves it
    // on the worker.
    const bool handed = connection->worker().run([&] {
        try {
            transferOnWorker(items, maxAge, write, result);
        } catch (...) {
            thrown = true;
        }
    });
    if (!handed) return connection->unavailableResult();
    if (thrown) return E_OUTOFMEMORY;
    // Only the first item's result is passed out. The list is empty if the worker turned back
    // before sizing it, and then the overall result is used.
    if (itemResult) *itemResult = result.itemErrors.empty() ? result.hr : result.itemErrors[0];
    if (FAILED(result.hr)) return result.hr;

    // Deliver: every per-item failure, and the data of a synchronous read or
    // the results of a synchronous write.
    for (size_t i = 0; i < items.size(); ++i) {
        OpcItem* item = items[i];
        const HRESULT itemHr = result.itemErrors[i];
        const int pos = result.sentIndex[i];
        if (write) {
            // An asynchronous write that the server accepted is still under way; onWriteComplete
            // ends it. Refused ones get no callback and are completed here.
            if (result.synchronousWrite || FAILED(itemHr)) item->completeWrite(itemHr);
        } else if (result.synchronousRead && pos >= 0 && SUCCEEDED(itemHr)) {
            // The two synchronous reads answer in different shapes: IOPCSyncIO fills one array of
            // states, ReadMaxAge three parallel arrays.
            if (result.states) {
                const OPCITEMSTATE& state = result.states[pos];
                item->updateCache(itemHr, &state.vDataValue, state.wQuality, &state.ftTimeStamp);
            } else {
                item->updateCache(itemHr, result.values ? &result.values[pos] : nullptr,
                                  result.qualities ? result.qualities[pos] : 0,
                                  result.timestamps ? &result.timestamps[pos] : nullptr);
            }
        } else if (FAILED(itemHr)) {
            item->updateCache(itemHr, nullptr, 0, nullptr);
        }
    }
    return result.hr;
}

// Sends the items that the server knows and translates its answers back to list positions. Partial
// failure gives S_FALSE with the details in itemErrors; a failed call gives its own result and no
// arrays.
void GroupConnection::transferOnWorker(ObjectList& items, DWORD maxAge, bool write, TransferResult& result) {
    if (!connected_.load() || !server_ || server_->dead() || !syncIo_) {
        result.hr = server_ ? server_->unavailableResult() : E_FAIL;
        return;
    }
    const size_t listed = items.size();
    result.itemErrors.assign(listed, S_OK);
    result.sentIndex.assign(listed, -1);
    std::vector<OPCHANDLE> handles;
    handles.reserve(listed);
    bool anyFailed = false;
    for (size_t i = 0; i < listed; ++i) {
        OpcItem* item = items[i];
        if (!fieldsOf(*item).added || !fieldsOf(*item).bound) {
            // Repeats why the server refused the item. An item without a recorded refusal has no
            // valid handle at present and gets OPC_E_INVALIDHANDLE.
            result.itemErrors[i] = FAILED(fieldsOf(*item).addResult) ? fieldsOf(*item).addResult : OPC_E_INVALIDHANDLE;
            anyFailed = true;
            continue;
        }
        // Maps list position to position in the call. For three items with the second refused,
        // sentIndex is 0, -1, 1, and errors[1] later belongs to the third item.
        result.sentIndex[i] = static_cast<int>(handles.size());
        handles.push_back(fieldsOf(*item).serverHandle);
    }
    if (handles.empty()) {
        // Nothing to send is not a failed call: a success code lets transfer go on and deliver the
        // per-item errors.
        result.hr = S_FALSE;
        return;
    }
    const DWORD count = static_cast<DWORD>(handles.size());
    // Without IOPCAsyncIO2 (a 1.0 server) a group reads and writes synchronously.
    const bool async = ownerFields().retrievalMode == 1 && asyncIo_;
    const bool newest = server_->version() >= 0x0300;
    HRESULT hr = E_FAIL;
    HRESULT* errors = nullptr;
    if (write) {
        std::vector<VARIANT> values(count);
        for (VARIANT& v : values) VariantInit(&v);
        for (size_t i = 0; i < listed; ++i) {
            if (result.sentIndex[i] >= 0) items[i]->getWriteValue(&values[result.sentIndex[i]]);
        }
        if (async) {
            DWORD cancelId = 0;
            hr = check(asyncIo_->Write(count, handles.data(), values.data(), nextTransaction_.fetch_add(1), &cancelId,
                                       &errors));
        } else {
            hr = check(syncIo_->Write(count, handles.data(), values.data(), &errors));
            result.synchronousWrite = true;
        }
        // Input arguments stay the caller's property in COM, so the copies are cleared here, for
        // the asynchronous call as well.
        for (VARIANT& v : values) VariantClear(&v);
    } else if (async) {
        DWORD cancelId = 0;
        const DWORD transaction = nextTransaction_.fetch_add(1);
        if (newest && asyncIo3_) {
            std::vector<DWORD> ages(count, maxAge);
            hr = check(asyncIo3_->ReadMaxAge(count, handles.data(), ages.data(), transaction, &cancelId, &errors));
        } else {
            hr = check(asyncIo_->Read(count, handles.data(), transaction, &cancelId, &errors));
        }
    } else {
        result.synchronousRead = true;
        if (newest && syncIo2_) {
            std::vector<DWORD> ages(count, maxAge);
            hr = check(syncIo2_->ReadMaxAge(count, handles.data(), ages.data(), &result.values, &result.qualities,
                                            &result.timestamps, &errors));
        } else {
            // IOPCSyncIO knows no age, so only the exact value kMaxAgeCache reads the cache and
            // any other age goes to the device.
            const OPCDATASOURCE source = maxAge == kMaxAgeCache ? OPC_DS_CACHE : OPC_DS_DEVICE;
            hr = check(syncIo_->Read(source, count, handles.data(), &result.states, &errors));
        }
        // Set even if the call failed, because freeArrays needs the count to clear the values.
        result.sentCount = count;
    }
    result.errors = errors;
    if (FAILED(hr)) {
        result.freeArrays();
        result.hr = hr;
        return;
    }
    for (size_t i = 0; i < listed; ++i) {
        const int pos = result.sentIndex[i];
        if (pos < 0) continue;
        result.itemErrors[i] = errors ? errors[pos] : S_OK;
        if (FAILED(result.itemErrors[i])) anyFailed = true;
    }
    result.hr = anyFailed ? S_FALSE : hr;
}

}  // namespace toolkit
