/*
 * Connects to an OPC server, spreads the items over one or more groups and subscribes one shared
 * sink to each of them. An item's client handle is its index in the caller's list, so a callback
 * writes straight to the matching entry and then publishes a new version for it. Synchronous reads
 * and writes go the other way, from index to group to server handle. The sink exists before the
 * first subscription and is deleted only after the last one has ended.
 */
#include "bare_sink.h"

#include <x86intrin.h>

#include <atomic>

// Both vectors get their full size here and are never resized, because callbacks index into them
// and atomics cannot be moved.
class BareSink final : public IOPCDataCallback {
public:
    explicit BareSink(size_t count) : entries(count), versions(count) {
        // VariantCopy clears its destination first, so each value must be a valid VARIANT before
        // the first callback.
        for (BareEntry& e : entries) VariantInit(&e.value);
    }
    ~BareSink() {
        for (BareEntry& e : entries) VariantClear(&e.value);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOPCDataCallback)) {
            *out = static_cast<IOPCDataCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing; disconnect deletes the sink.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by BareClient
    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE* handles,
                                           VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                           HRESULT*) override {
        // The acquire load pairs with the release store in setObserver: once a non-null observer
        // is seen, the context stored before it is visible to the relaxed load below.
        const BareObserver watch = observer.load(std::memory_order_acquire);
        void* const context = observerContext.load(std::memory_order_relaxed);
        const unsigned long long start = watch ? __rdtsc() : 0;
        // fetch_add returns the old count, so the first callback is version 1 and 0 is left to
        // mean that no value has arrived.
        const unsigned version = callbacks.fetch_add(1, std::memory_order_relaxed) + 1;
        for (DWORD i = 0; i < count; ++i) {
            const OPCHANDLE h = handles[i];
            // The handle comes back from the server and is used as an index, so it is checked
            // first: with 3 items, 0 to 2 pass and 3 is skipped.
            if (h >= entries.size()) continue;
            BareEntry& e = entries[h];
            // The values belong to the caller and last only for the call, so a deep copy is needed
            // for strings and arrays.
            VariantCopy(&e.value, &values[i]);
            e.quality = qualities[i];
            e.timestamp = timestamps[i];
            // Stored last with release order, so a reader that gets this version through version()
            // also sees the value, quality and timestamp written before it.
            versions[h].store(version, std::memory_order_release);
        }
        if (watch) watch(context, count, start, __rdtsc());
        // Adds the whole count, skipped handles included, and only after the observer has run.
        delivered += count;
        return S_OK;
    }
    // The client reads and writes synchronously only, so the three completion callbacks have
    // nothing to do.
    HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                                             FILETIME*, HRESULT*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    std::atomic<ULONG> refs{1};
    std::atomic<long long> delivered{0};
    std::atomic<BareObserver> observer{nullptr};
    std::atomic<void*> observerContext{nullptr};
    std::vector<BareEntry> entries;
    std::vector<std::atomic<unsigned>> versions;
    std::atomic<unsigned> callbacks{0};
};

// COM must already be initialized on the calling thread. On failure problem names the step that
// failed, and what was made so far stays in the members for disconnect to release.
bool BareClient::connect(const CLSID& classId, const std::vector<std::wstring>& itemIds, const char** problem,
                         size_t itemsPerGroup, DWORD updateRateMs, DWORD classContext) {
    if (FAILED(CoCreateInstance(classId, nullptr, classContext, IID_IOPCServer,
                                reinterpret_cast<void**>(&server_)))) {
        *problem = "CoCreateInstance";
        return false;
    }
    sink_ = new BareSink(itemIds.size());
    // Passes on an observer that was set before there was a sink.
    setObserver(observer_, observerContext_);
    const size_t perGroup = itemsPerGroup == 0 ? itemIds.size() : itemsPerGroup;
    // The test for first == 0 gives an empty list one group without items. Ten items at 4 per
    // group make groups starting at 0, 4 and 8, the last with 2 items.
    for (size_t first = 0; first < itemIds.size() || first == 0; first += perGroup) {
        const size_t count = itemIds.size() - first < perGroup ? itemIds.size() - first : perGroup;
        if (!addGroup(itemIds, first, count, updateRateMs, problem)) return false;
        // perGroup is 0 only for an empty list with no group size given; first would then never
        // advance.
        if (perGroup == 0) break;
    }
    return true;
}

bool BareClient::addGroup(const std::vector<std::wstring>& itemIds, size_t first, size_t count, DWORD updateRateMs,
                          const char** problem) {
    // The group joins the list before anything can fail, so disconnect also finds a half-built
    // one.
    groups_.emplace_back();
    Group& group = groups_.back();
    group.first = first;
    const std::wstring name = L"bare" + std::to_wstring(groups_.size());
    DWORD revised = 0;
    if (FAILED(server_->AddGroup(name.c_str(), TRUE, updateRateMs, static_cast<OPCHANDLE>(groups_.size()), nullptr,
                                 nullptr, LOCALE_SYSTEM_DEFAULT, &group.serverGroup, &revised, IID_IOPCItemMgt,
                                 reinterpret_cast<LPUNKNOWN*>(&group.items)))) {
        *problem = "AddGroup";
        return false;
    }
    std::vector<OPCITEMDEF> defs(count);
    for (size_t i = 0; i < count; ++i) {
        defs[i] = OPCITEMDEF{};
        defs[i].szAccessPath = const_cast<LPWSTR>(L"");
        defs[i].szItemID = const_cast<LPWSTR>(itemIds[first + i].c_str());
        defs[i].bActive = TRUE;
        // Counts over the whole list, not within the group: the second item of a group starting at
        // 4 gets handle 5.
        defs[i].hClient = static_cast<OPCHANDLE>(first + i);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (count > 0) {
        if (FAILED(group.items->AddItems(static_cast<DWORD>(count), defs.data(), &results, &errors))) {
            *problem = "AddItems";
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            // One handle is kept per result, so handles[i] stays in line with item first + i, as
            // groupOf expects. The blobs and both arrays are the caller's to free with
            // CoTaskMemFree.
            group.handles.push_back(results[i].hServer);
            CoTaskMemFree(results[i].pBlob);
        }
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }
    IConnectionPointContainer* container = nullptr;
    group.items->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (!container || FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, &group.point))) {
        *problem = "FindConnectionPoint";
        if (container) container->Release();
        return false;
    }
    container->Release();
    // Neither interface is required here. Without io, groupOf passes the group over; without io2,
    // readOneMaxAge returns E_NOINTERFACE.
    group.items->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(&group.io));
    group.items->QueryInterface(IID_IOPCSyncIO2, reinterpret_cast<void**>(&group.io2));
    // Comes last because callbacks may start at once. The cookie is what disconnect needs to end
    // the subscription.
    if (FAILED(group.point->Advise(static_cast<IUnknown*>(sink_), &group.cookie))) {
        *problem = "Advise";
        return false;
    }
    return true;
}

void BareClient::setActive(bool active) {
    for (Group& group : groups_) {
        IOPCGroupStateMgt* state = nullptr;
        if (FAILED(group.items->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&state)))) continue;
        DWORD revised = 0;
        BOOL flag = active ? TRUE : FALSE;
        // Null arguments leave those group settings as they are; only the active flag changes.
        state->SetState(nullptr, &revised, &flag, nullptr, nullptr, nullptr, nullptr);
        state->Release();
    }
}

void BareClient::disconnect() {
    for (Group& group : groups_) {
        if (group.point) {
            // Each pointer is tested because connect may have stopped partway. The subscription
            // must end before the sink is deleted below.
            if (group.cookie) group.point->Unadvise(group.cookie);
            group.point->Release();
        }
        if (group.io) group.io->Release();
        if (group.io2) group.io2->Release();
        if (group.items) {
            HRESULT* errors = nullptr;
            if (!group.handles.empty())
                group.items->RemoveItems(static_cast<DWORD>(group.handles.size()), group.handles.data(), &errors);
            CoTaskMemFree(errors);
            group.items->Release();
        }
        // FALSE asks for removal without force, so the group's interfaces are released first.
        if (server_ && group.serverGroup) server_->RemoveGroup(group.serverGroup, FALSE);
    }
    groups_.clear();
    if (server_) {
        server_->Release();
        server_ = nullptr;
    }
    delete sink_;
    sink_ = nullptr;
}

BareClient::Group* BareClient::groupOf(size_t index, OPCHANDLE* handle) {
    for (Group& group : groups_) {
        // A group starting at 4 with two handles covers indexes 4 and 5, and index 5 takes
        // handles[1]. Testing io here lets callers use it unchecked.
        if (index >= group.first && index < group.first + group.handles.size() && group.io) {
            *handle = group.handles[index - group.first];
            return &group;
        }
    }
    return nullptr;
}

HRESULT BareClient::readOne(size_t index, OPCDATASOURCE source) {
    OPCHANDLE handle = 0;
    Group* group = groupOf(index, &handle);
    if (!group) return E_INVALIDARG;
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = group->io->Read(source, 1, &handle, &states, &errors);
    // The value is discarded, but it may own a string or array, so it is cleared before the array
    // holding it is freed.
    if (states) VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return hr;
}

HRESULT BareClient::readOneMaxAge(size_t index, DWORD maxAge) {
    OPCHANDLE handle = 0;
    Group* group = groupOf(index, &handle);
    if (!group) return E_INVALIDARG;
    if (!group->io2) return E_NOINTERFACE;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* timestamps = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = group->io2->ReadMaxAge(1, &handle, &maxAge, &values, &qualities, &timestamps, &errors);
    if (values) VariantClear(&values[0]);
    CoTaskMemFree(values);
    CoTaskMemFree(qualities);
    CoTaskMemFree(timestamps);
    CoTaskMemFree(errors);
    return hr;
}

HRESULT BareClient::writeOne(size_t index, const VARIANT& value) {
    OPCHANDLE handle = 0;
    Group* group = groupOf(index, &handle);
    if (!group) return E_INVALIDARG;
    HRESULT* errors = nullptr;
    // Write takes a non-const pointer, hence the cast. The result is that of the call as a whole,
    // not the item's entry in errors.
    const HRESULT hr = group->io->Write(1, &handle, const_cast<VARIANT*>(&value), &errors);
    CoTaskMemFree(errors);
    return hr;
}

unsigned BareClient::version(size_t index) const {
    // Returns 0 without a sink, for an index out of range and for an item with no value yet.
    return sink_ && index < sink_->versions.size() ? sink_->versions[index].load(std::memory_order_acquire) : 0;
}

long long BareClient::delivered() const { return sink_ ? sink_->delivered.load() : 0; }

const std::vector<BareEntry>& BareClient::entries() const {
    // Gives callers a valid empty list when there is no sink. A reference to the sink's own
    // entries ends with disconnect.
    static const std::vector<BareEntry> none;
    return sink_ ? sink_->entries : none;
}

void BareClient::setObserver(BareObserver observer, void* context) {
    observer_ = observer;
    observerContext_ = context;
    if (!sink_) return;
    // Callbacks that load the null skip the observer. The new observer is stored after its
    // context, so whoever loads it finds that context in place.
    sink_->observer.store(nullptr, std::memory_order_release);
    sink_->observerContext.store(context, std::memory_order_relaxed);
    sink_->observer.store(observer, std::memory_order_release);
}
