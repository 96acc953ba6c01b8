// Reads and writes of a group's items: synchronous through IOPCSyncIO (or
// IOPCSyncIO2::ReadMaxAge on a 3.0 server), asynchronous through IOPCAsyncIO2
// (IOPCAsyncIO3::ReadMaxAge) when the group's retrieval mode is 1. The request
// is a job the worker runs and delivers; the caller waits for it as long as
// the server answers, so a job owns everything it uses.
#include "toolkit/connections.h"
#include "toolkit/delivery_lock.h"

namespace toolkit {

struct GroupConnection::Job {
    ObjectList items;  // the caller's entries, each with its own reference (and value)
    DWORD maxAge = 0;
    bool write = false;
    // Keep the connections alive for as long as the job can run.
    std::shared_ptr<GroupConnection> group;
    std::shared_ptr<ServerConnection> server;

    HRESULT hr = E_FAIL;
    bool thrown = false;
    SmallVector<HRESULT, 4> itemErrors;  // per listed item
    SmallVector<int, 4> sentIndex;       // per listed item: position in the server's arrays, or -1
    bool synchronousRead = false;
    bool synchronousWrite = false;
    // Synchronous read results (one of the two forms).
    OPCITEMSTATE* states = nullptr;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* timestamps = nullptr;
    HRESULT* errors = nullptr;
    DWORD sentCount = 0;
    RequestSlot slot;  // the hand-over's, in the same allocation

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { freeArrays(); }
    void freeArrays();
};

void GroupConnection::Job::freeArrays() {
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
    if (!server) return E_FAIL;
    ServerConnection& connection = connectionOf(*server);
    if (!connection.usable() || !connected()) return connection.unavailableResult();
    // One allocation for the job and its hand-over.
    std::shared_ptr<Job> job = std::make_shared<Job>();
    // The job takes the caller's entries for as long as it runs.
    job->items.swap(items);
    job->maxAge = maxAge;
    job->write = write;
    job->group = shared_from_this();
    job->server = connection.shared_from_this();
    const Worker::Outcome outcome = connection.worker().request([job] {
        try {
            job->group->transferOnWorker(*job);
        } catch (const ServerAbandoned&) {
            throw;
        } catch (...) {
            job->thrown = true;
            return;
        }
        job->group->deliverTransfer(*job);
        // Where the server made them: the caller needs only the results.
        job->freeArrays();
    }, SharedSlot(job, &job->slot));
    switch (outcome) {
    case Worker::Outcome::kRefused:
        items.swap(job->items);
        return connection.unavailableResult();
    case Worker::Outcome::kSilent:
        // The job stays with the worker, which may still be reading its
        // entries: the caller gets copies. Every item of the server has been
        // told it fell silent; a write's items also get it as their write
        // result. The job's late answer, if one ever comes, reaches no item.
        for (size_t i = 0; i < job->items.size(); ++i) {
            if (const VARIANT* value = job->items.value(i)) {
                items.add(job->items[i], *value);
            } else {
                items.add(job->items[i]);
            }
        }
        if (write) {
            DeliveryBatch batch;
            for (size_t i = 0; i < items.size(); ++i) items[i]->completeWrite(RPC_E_TIMEOUT);
        }
        if (itemResult) *itemResult = RPC_E_TIMEOUT;
        return RPC_E_TIMEOUT;
    case Worker::Outcome::kDone:
        items.swap(job->items);
        break;
    }
    if (job->thrown) return E_OUTOFMEMORY;
    if (itemResult) *itemResult = job->itemErrors.empty() ? job->hr : job->itemErrors[0];
    return job->hr;
}

void GroupConnection::deliverTransfer(Job& job) {
    if (FAILED(job.hr)) return;
    // Every per-item failure, and the data of a synchronous read or the
    // results of a synchronous write, as one step.
    DeliveryBatch batch;
    if (server_ && server_->abandoned()) return;
    for (size_t i = 0; i < job.items.size(); ++i) {
        OpcItem* item = job.items[i];
        const HRESULT itemHr = job.itemErrors[i];
        const int pos = job.sentIndex[i];
        if (job.write) {
            if (job.synchronousWrite || FAILED(itemHr)) item->completeWrite(itemHr);
        } else if (job.synchronousRead && pos >= 0 && SUCCEEDED(itemHr)) {
            if (job.states) {
                const OPCITEMSTATE& state = job.states[pos];
                item->updateCache(itemHr, &state.vDataValue, state.wQuality, &state.ftTimeStamp);
            } else {
                item->updateCache(itemHr, job.values ? &job.values[pos] : nullptr,
                                  job.qualities ? job.qualities[pos] : 0,
                                  job.timestamps ? &job.timestamps[pos] : nullptr);
            }
        } else if (FAILED(itemHr)) {
            item->updateCache(itemHr, nullptr, 0, nullptr);
        }
    }
}

void GroupConnection::transferOnWorker(Job& job) {
    if (!connected_.load() || !server_ || server_->dead() || !syncIo_) {
        job.hr = server_ ? server_->unavailableResult() : E_FAIL;
        return;
    }
    ObjectList& items = job.items;
    const size_t listed = items.size();
    job.itemErrors.assign(listed, S_OK);
    job.sentIndex.assign(listed, -1);
    SmallVector<OPCHANDLE, 4> handles;
    handles.reserve(listed);
    bool anyFailed = false;
    for (size_t i = 0; i < listed; ++i) {
        OpcItem* item = items[i];
        if (!fieldsOf(*item).added || !fieldsOf(*item).bound) {
            job.itemErrors[i] = FAILED(fieldsOf(*item).addResult) ? fieldsOf(*item).addResult : OPC_E_INVALIDHANDLE;
            anyFailed = true;
            continue;
        }
        job.sentIndex[i] = static_cast<int>(handles.size());
        handles.push_back(fieldsOf(*item).serverHandle);
    }
    if (handles.empty()) {
        job.hr = S_FALSE;
        return;
    }
    const DWORD count = static_cast<DWORD>(handles.size());
    // Without IOPCAsyncIO2 (a 1.0 server) a group reads and writes synchronously.
    const bool async = ownerFields().retrievalMode == 1 && asyncIo_;
    const bool newest = server_->version() >= 0x0300;
    HRESULT hr = E_FAIL;
    HRESULT* errors = nullptr;
    if (job.write) {
        // Each entry sends its own value when it has one, else the item's.
        SmallVector<VARIANT, 4> values;
        values.reserve(count);
        VARIANT empty;
        VariantInit(&empty);
        for (DWORD i = 0; i < count; ++i) values.push_back(empty);
        for (size_t i = 0; i < listed; ++i) {
            const int pos = job.sentIndex[i];
            if (pos < 0) continue;
            if (const VARIANT* own = items.value(i)) {
                VariantCopy(&values[pos], const_cast<VARIANT*>(own));
            } else {
                items[i]->getWriteValue(&values[pos]);
            }
        }
        if (async) {
            DWORD cancelId = 0;
            const DWORD transaction = nextTransaction_.fetch_add(1);
            hr = call([&] {
                return asyncIo_->Write(count, handles.data(), values.data(), transaction, &cancelId, &errors);
            });
        } else {
            hr = call([&] { return syncIo_->Write(count, handles.data(), values.data(), &errors); });
            job.synchronousWrite = true;
        }
        for (VARIANT& v : values) VariantClear(&v);
    } else if (async) {
        DWORD cancelId = 0;
        const DWORD transaction = nextTransaction_.fetch_add(1);
        if (newest && asyncIo3_) {
            SmallVector<DWORD, 4> ages;
            ages.assign(count, job.maxAge);
            hr = call([&] {
                return asyncIo3_->ReadMaxAge(count, handles.data(), ages.data(), transaction, &cancelId, &errors);
            });
        } else {
            hr = call([&] { return asyncIo_->Read(count, handles.data(), transaction, &cancelId, &errors); });
        }
    } else {
        job.synchronousRead = true;
        if (newest && syncIo2_) {
            SmallVector<DWORD, 4> ages;
            ages.assign(count, job.maxAge);
            hr = call([&] {
                return syncIo2_->ReadMaxAge(count, handles.data(), ages.data(), &job.values, &job.qualities,
                                            &job.timestamps, &errors);
            });
        } else {
            const OPCDATASOURCE source = job.maxAge == kMaxAgeCache ? OPC_DS_CACHE : OPC_DS_DEVICE;
            hr = call([&] { return syncIo_->Read(source, count, handles.data(), &job.states, &errors); });
        }
        job.sentCount = count;
    }
    job.errors = errors;
    if (FAILED(hr)) {
        job.freeArrays();
        job.hr = hr;
        return;
    }
    for (size_t i = 0; i < listed; ++i) {
        const int pos = job.sentIndex[i];
        if (pos < 0) continue;
        job.itemErrors[i] = errors ? errors[pos] : S_OK;
        if (FAILED(job.itemErrors[i])) anyFailed = true;
    }
    job.hr = anyFailed ? S_FALSE : hr;
}

}  // namespace toolkit
