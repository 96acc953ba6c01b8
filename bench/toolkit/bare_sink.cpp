#include "bare_sink.h"

#include <atomic>

class BareSink final : public IOPCDataCallback {
public:
    explicit BareSink(size_t count) : entries(count) {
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
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by BareClient
    HRESULT STDMETHODCALLTYPE OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE* handles,
                                           VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                           HRESULT*) override {
        for (DWORD i = 0; i < count; ++i) {
            const OPCHANDLE h = handles[i];
            if (h >= entries.size()) continue;
            BareEntry& e = entries[h];
            VariantCopy(&e.value, &values[i]);
            e.quality = qualities[i];
            e.timestamp = timestamps[i];
        }
        delivered += count;
        return S_OK;
    }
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
    std::vector<BareEntry> entries;
};

bool BareClient::connect(const CLSID& classId, const std::vector<std::wstring>& itemIds, const char** problem) {
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IOPCServer,
                                reinterpret_cast<void**>(&server_)))) {
        *problem = "CoCreateInstance";
        return false;
    }
    DWORD revised = 0;
    if (FAILED(server_->AddGroup(L"bare", TRUE, 3600000, 1, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &serverGroup_,
                                 &revised, IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(&group_)))) {
        *problem = "AddGroup";
        return false;
    }
    std::vector<OPCITEMDEF> defs(itemIds.size());
    for (size_t i = 0; i < itemIds.size(); ++i) {
        defs[i] = OPCITEMDEF{};
        defs[i].szAccessPath = const_cast<LPWSTR>(L"");
        defs[i].szItemID = const_cast<LPWSTR>(itemIds[i].c_str());
        defs[i].bActive = TRUE;
        defs[i].hClient = static_cast<OPCHANDLE>(i);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (FAILED(group_->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors))) {
        *problem = "AddItems";
        return false;
    }
    for (size_t i = 0; i < defs.size(); ++i) {
        handles_.push_back(results[i].hServer);
        CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    IConnectionPointContainer* container = nullptr;
    group_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (!container || FAILED(container->FindConnectionPoint(IID_IOPCDataCallback, &point_))) {
        *problem = "FindConnectionPoint";
        if (container) container->Release();
        return false;
    }
    container->Release();
    sink_ = new BareSink(itemIds.size());
    if (FAILED(point_->Advise(static_cast<IUnknown*>(sink_), &cookie_))) {
        *problem = "Advise";
        return false;
    }
    return true;
}

void BareClient::setActive(bool active) {
    IOPCGroupStateMgt* state = nullptr;
    if (FAILED(group_->QueryInterface(IID_IOPCGroupStateMgt, reinterpret_cast<void**>(&state)))) return;
    DWORD revised = 0;
    BOOL flag = active ? TRUE : FALSE;
    state->SetState(nullptr, &revised, &flag, nullptr, nullptr, nullptr, nullptr);
    state->Release();
}

void BareClient::disconnect() {
    if (point_) {
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }
    if (group_) {
        HRESULT* errors = nullptr;
        if (!handles_.empty()) group_->RemoveItems(static_cast<DWORD>(handles_.size()), handles_.data(), &errors);
        CoTaskMemFree(errors);
        group_->Release();
        group_ = nullptr;
    }
    if (server_) {
        server_->RemoveGroup(serverGroup_, FALSE);
        server_->Release();
        server_ = nullptr;
    }
    delete sink_;
    sink_ = nullptr;
    handles_.clear();
}

long long BareClient::delivered() const { return sink_ ? sink_->delivered.load() : 0; }

const std::vector<BareEntry>& BareClient::entries() const {
    static const std::vector<BareEntry> none;
    return sink_ ? sink_->entries : none;
}
