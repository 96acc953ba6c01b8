// GroupConnection: adding a group and its items to the server, the handle
// table, the data subscription, cyclic reads, and removing it all again.
#include <map>
#include <new>

#include "toolkit/connections.h"
#include "toolkit/delivery_lock.h"
#include "toolkit/sinks.h"
#include "toolkit/teardown.h"

namespace toolkit {

namespace {

constexpr DWORD kFastestCycleMs = 10;

}  // namespace

GroupConnection::GroupConnection(OpcGroup* group) : owner_(group) {}

GroupConnection::~GroupConnection() {
    if (connected_.load() || table_.load()) disconnect(false);
}

HRESULT GroupConnection::check(HRESULT hr) { return server_ ? server_->check(hr) : hr; }

HRESULT GroupConnection::connect(ServerConnection& server, int target, std::vector<OpcItem*>& items) {
    server_ = &server;
    HRESULT hr = E_FAIL;
    try {
        const std::wstring name = widen(ownerFields().name);
        if (ownerFields().groupKind == 1) {
            const auto& settings = ownerFields();
            LONG timeBias = settings.timeBias;
            FLOAT deadband = settings.deadband;
            DWORD revisedRate = 0;
            hr = check(server.server()->AddGroup(
                name.c_str(), target == kStateStarted ? TRUE : FALSE, settings.updateRate,
                static_cast<OPCHANDLE>(reinterpret_cast<UINT_PTR>(this)), settings.hasTimeBias ? &timeBias : nullptr,
                settings.hasDeadband ? &deadband : nullptr, settings.hasLocale ? settings.locale : LOCALE_SYSTEM_DEFAULT,
                &serverGroup_, &revisedRate, IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(itemMgt_.putVoid())));
            isPublic_ = false;
        } else if (ownerFields().groupKind == 2) {
            IOPCServerPublicGroups* publicGroups = server.publicGroups();
            hr = publicGroups ? check(publicGroups->GetPublicGroupByName(
                                    name.c_str(), IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(itemMgt_.putVoid())))
                              : E_NOINTERFACE;
            isPublic_ = true;
        } else {
            hr = E_INVALIDARG;  // neither private nor public
        }
        if (SUCCEEDED(hr) && !itemMgt_) hr = E_NOINTERFACE;
        if (FAILED(hr)) {
            itemMgt_.reset();
            serverGroup_ = 0;
            for (OpcItem* item : items) {
                ObjectStates::setState(item, kStateDisconnected);
                item->release();
            }
            items.clear();
            ObjectStates::setState(owner_, kStateDisconnected);
            return hr;
        }
        if (FAILED(stateMgt_.queryFrom(itemMgt_.get(), IID_IOPCGroupStateMgt))) stateMgt_.reset();
        if (FAILED(syncIo_.queryFrom(itemMgt_.get(), IID_IOPCSyncIO))) syncIo_.reset();
        if (FAILED(asyncIo_.queryFrom(itemMgt_.get(), IID_IOPCAsyncIO2))) asyncIo_.reset();
        if (server.version() >= 0x0300) {
            if (FAILED(syncIo2_.queryFrom(itemMgt_.get(), IID_IOPCSyncIO2))) syncIo2_.reset();
            if (FAILED(asyncIo3_.queryFrom(itemMgt_.get(), IID_IOPCAsyncIO3))) asyncIo3_.reset();
        }
        if (ownerFields().hasKeepAlive) {
            ComPtr<IOPCGroupStateMgt2> stateMgt2;
            if (SUCCEEDED(stateMgt2.queryFrom(itemMgt_.get(), IID_IOPCGroupStateMgt2))) {
                DWORD revised = 0;
                check(stateMgt2->SetKeepAlive(ownerFields().keepAlive, &revised));
            }
        }
        if (isPublic_) setActive(target == kStateStarted);

        connected_.store(true);
        update(target, items);

        if (ownerFields().retrievalMode == 1 && !server.dead()) {
            const HRESULT subscribed = subscribe(server);
            // Without a subscription no change would ever arrive: the items
            // say so instead of looking quiet.
            if (FAILED(subscribed) && !server.dead()) failItems(subscribed, false);
        }
    } catch (...) {
        // Memory ran out half-way: undo what was made.
        for (OpcItem* item : items) item->release();
        items.clear();
        disconnect(!server.dead());
        return E_OUTOFMEMORY;
    }
    nextCycle_ = GetTickCount();
    return S_OK;
}

HRESULT GroupConnection::subscribe(ServerConnection& server) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = container.queryFrom(itemMgt_.get(), IID_IConnectionPointContainer);
    if (SUCCEEDED(hr)) hr = check(container->FindConnectionPoint(IID_IOPCDataCallback, dataPoint_.put()));
    if (SUCCEEDED(hr) && !dataPoint_) hr = E_NOINTERFACE;
    DataSink* sink = nullptr;
    if (SUCCEEDED(hr)) {
        sink = new (std::nothrow) DataSink(this, server.worker().outstandingObjects());
        if (!sink) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = check(dataPoint_->Advise(static_cast<IUnknown*>(sink), &dataCookie_));
    if (SUCCEEDED(hr)) {
        sink_ = sink;
        return hr;
    }
    if (sink) {
        sink->close();
        sink->Release();
    }
    dataPoint_.reset();
    return hr;
}

void GroupConnection::failItems(HRESULT failure, bool connectionLost) {
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table) return;
    // Delivered to every item as a callback's items are.
    OpcItem* const* items = table->items.data();
    deliverInChunks(table->items.size(),
                    [&](unsigned long i) { items[i]->updateFailure(failure, connectionLost); });
}

void GroupConnection::update(int target, std::vector<OpcItem*>& items) {
    publishTable(items);  // items now holds the newly bound ones, references kept by the table
    if (!items.empty()) {
        if (isPublic_) {
            bindPublicItems(items);
        } else {
            addItems(items);
        }
        setItemDeadbands(items);
    }
    items.clear();
    if (owner_->getObjectState() != target && owner_->getObjectState() != kStateDisconnected) {
        setActive(target == kStateStarted);
    }
    ObjectStates::setState(owner_, target);
    setItemStates(target);
    // Handles for cyclic reads.
    cyclicHandles_.clear();
    cyclicIndex_.clear();
    ItemTable* table = table_.load();
    if (table) {
        for (OpcItem* item : table->items) {
            if (!fieldsOf(*item).added) continue;
            cyclicHandles_.push_back(fieldsOf(*item).serverHandle);
            cyclicIndex_.push_back(fieldsOf(*item).clientHandle);
        }
    }
}

void GroupConnection::publishTable(std::vector<OpcItem*>& items) {
    ItemTable* old = table_.load();
    std::vector<OpcItem*> fresh;
    fresh.reserve(items.size());
    ItemTable* table = new ItemTable;
    try {
        if (old) table->items = old->items;
        table->items.reserve(table->items.size() + items.size());
        for (OpcItem* item : items) {
            if (fieldsOf(*item).bound) {
                item->release();  // already in the table
                continue;
            }
            fieldsOf(*item).clientHandle = static_cast<DWORD>(table->items.size());
            fieldsOf(*item).bound = true;
            table->items.push_back(item);
            fresh.push_back(item);
        }
    } catch (...) {
        delete table;
        throw;
    }
    items.swap(fresh);
    table_.store(table, std::memory_order_release);
    if (old) retired_.push_back(old);  // a callback may still read it
}

void GroupConnection::addItems(std::vector<OpcItem*>& fresh) {
    const DWORD count = static_cast<DWORD>(fresh.size());
    // All strings in one buffer: item ID and access path of each item.
    std::vector<size_t> offsets;
    offsets.reserve(fresh.size() * 2);
    std::wstring text;
    for (OpcItem* item : fresh) {
        offsets.push_back(text.size());
        text += widen(fieldsOf(*item).itemId);
        text.push_back(L'\0');
        offsets.push_back(text.size());
        text += widen(fieldsOf(*item).accessPath);
        text.push_back(L'\0');
    }
    std::vector<OPCITEMDEF> defs(count);
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMDEF& def = defs[i];
        def.szItemID = &text[offsets[2 * i]];
        def.szAccessPath = &text[offsets[2 * i + 1]];
        def.bActive = TRUE;
        def.hClient = fieldsOf(*fresh[i]).clientHandle;
        def.dwBlobSize = 0;
        def.pBlob = nullptr;
        def.vtRequestedDataType = fieldsOf(*fresh[i]).requestedType;
        def.wReserved = 0;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = check(itemMgt_->AddItems(count, defs.data(), &results, &errors));
    for (DWORD i = 0; i < count; ++i) {
        OpcItem* item = fresh[i];
        const HRESULT itemHr = FAILED(hr) ? hr : (errors ? errors[i] : E_FAIL);
        if (SUCCEEDED(itemHr) && results) {
            fieldsOf(*item).serverHandle = results[i].hServer;
            fieldsOf(*item).canonicalType = results[i].vtCanonicalDataType;
            fieldsOf(*item).accessRights = results[i].dwAccessRights;
            fieldsOf(*item).added = true;
            fieldsOf(*item).addResult = S_OK;
        } else {
            // Refused: stays in the tree, never added.
            fieldsOf(*item).canonicalType = VT_EMPTY;
            fieldsOf(*item).accessRights = 0;
            fieldsOf(*item).added = false;
            fieldsOf(*item).addResult = itemHr;
        }
        if (results && results[i].pBlob) CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

void GroupConnection::bindPublicItems(std::vector<OpcItem*>& fresh) {
    struct Found {
        OPCHANDLE server;
        VARTYPE type;
        DWORD rights;
    };
    std::map<std::wstring, Found> byId;
    ComPtr<IEnumOPCItemAttributes> attributes;
    HRESULT hr = check(itemMgt_->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                                  reinterpret_cast<LPUNKNOWN*>(attributes.putVoid())));
    if (hr == S_OK && attributes) {
        for (;;) {
            OPCITEMATTRIBUTES* batch = nullptr;
            ULONG fetched = 0;
            hr = check(attributes->Next(256, &batch, &fetched));
            if (FAILED(hr)) break;
            for (ULONG i = 0; batch && i < fetched; ++i) {
                OPCITEMATTRIBUTES& a = batch[i];
                if (a.szItemID) byId[a.szItemID] = Found{a.hServer, a.vtCanonicalDataType, a.dwAccessRights};
                CoTaskMemFree(a.szAccessPath);
                CoTaskMemFree(a.szItemID);
                CoTaskMemFree(a.pBlob);
                VariantClear(&a.vEUInfo);
            }
            CoTaskMemFree(batch);
            if (hr != S_OK || fetched == 0) break;
        }
    }
    attributes.reset();
    std::vector<OPCHANDLE> serverHandles;
    std::vector<OPCHANDLE> clientHandles;
    for (OpcItem* item : fresh) {
        auto it = byId.find(widen(fieldsOf(*item).itemId));
        if (it == byId.end()) {
            fieldsOf(*item).canonicalType = VT_EMPTY;
            fieldsOf(*item).accessRights = 0;
            fieldsOf(*item).added = false;
            fieldsOf(*item).addResult = FAILED(hr) ? hr : OPC_E_UNKNOWNITEMID;
            continue;
        }
        fieldsOf(*item).serverHandle = it->second.server;
        fieldsOf(*item).canonicalType = it->second.type;
        fieldsOf(*item).accessRights = it->second.rights;
        fieldsOf(*item).added = true;
        fieldsOf(*item).addResult = S_OK;
        serverHandles.push_back(it->second.server);
        clientHandles.push_back(fieldsOf(*item).clientHandle);
    }
    if (serverHandles.empty()) return;
    // Our client handles let callbacks find the items in the table.
    HRESULT* errors = nullptr;
    check(itemMgt_->SetClientHandles(static_cast<DWORD>(serverHandles.size()), serverHandles.data(),
                                     clientHandles.data(), &errors));
    CoTaskMemFree(errors);
}

void GroupConnection::setItemDeadbands(const std::vector<OpcItem*>& fresh) {
    if (!server_ || server_->version() < 0x0300) return;
    std::vector<OPCHANDLE> handles;
    std::vector<FLOAT> percents;
    for (OpcItem* item : fresh) {
        if (!fieldsOf(*item).added || !fieldsOf(*item).hasDeadband) continue;
        handles.push_back(fieldsOf(*item).serverHandle);
        percents.push_back(fieldsOf(*item).deadband);
    }
    if (handles.empty()) return;
    ComPtr<IOPCItemDeadbandMgt> deadbands;
    if (FAILED(deadbands.queryFrom(itemMgt_.get(), IID_IOPCItemDeadbandMgt))) return;
    HRESULT* errors = nullptr;
    check(deadbands->SetItemDeadband(static_cast<DWORD>(handles.size()), handles.data(), percents.data(), &errors));
    CoTaskMemFree(errors);
}

void GroupConnection::setActive(bool active) {
    if (!stateMgt_) return;
    DWORD revised = 0;
    BOOL flag = active ? TRUE : FALSE;
    check(stateMgt_->SetState(nullptr, &revised, &flag, nullptr, nullptr, nullptr, nullptr));
}

void GroupConnection::setItemStates(int state) {
    ItemTable* table = table_.load();
    if (!table) return;
    for (OpcItem* item : table->items) ObjectStates::setState(item, fieldsOf(*item).added ? state : kStateDisconnected);
}

void GroupConnection::disconnect(bool callServer, HRESULT lost) {
    const bool processExit = currentTeardownMode() == kTeardownProcessExit;
    auto calling = [&] { return callServer && !processExit && server_ && !server_->dead(); };
    if (sink_) {
        if (calling() && dataPoint_) check(dataPoint_->Unadvise(dataCookie_));
        if (!processExit) {
            sink_->close();  // no callback is inside it after this
            if (server_ && server_->dead()) sink_->disconnectFromDeadServer();
            sink_->Release();
        }
        sink_ = nullptr;
    }
    // After the sink's close, so no late data change of the dead server
    // overwrites what the items are told.
    if (FAILED(lost) && !processExit) failItems(lost, true);
    drop(dataPoint_);
    ItemTable* table = table_.load();
    if (calling() && itemMgt_ && !isPublic_ && table) {
        std::vector<OPCHANDLE> handles;
        for (OpcItem* item : table->items) {
            if (fieldsOf(*item).added) handles.push_back(fieldsOf(*item).serverHandle);
        }
        if (!handles.empty()) {
            HRESULT* errors = nullptr;
            check(itemMgt_->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors));
            CoTaskMemFree(errors);
        }
    }
    drop(asyncIo3_);
    drop(asyncIo_);
    drop(syncIo2_);
    drop(syncIo_);
    drop(stateMgt_);
    drop(itemMgt_);
    // The group's interfaces are released first, so the server can delete it.
    if (calling() && !isPublic_ && serverGroup_) check(server_->server()->RemoveGroup(serverGroup_, FALSE));
    serverGroup_ = 0;
    connected_.store(false);
    ObjectStates::setState(owner_, kStateDisconnected);
    dropTable();
    cyclicHandles_.clear();
    cyclicIndex_.clear();
}

void GroupConnection::dropTable() {
    ItemTable* table = table_.exchange(nullptr);
    if (table) {
        for (OpcItem* item : table->items) {
            fieldsOf(*item).added = false;
            fieldsOf(*item).bound = false;
            ObjectStates::setState(item, kStateDisconnected);
            item->release();
        }
        delete table;
    }
    for (ItemTable* old : retired_) delete old;
    retired_.clear();
}

void GroupConnection::onDataChange(DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                                   const WORD* qualities, const FILETIME* timestamps, const HRESULT* errors) {
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table || !handles) return;
    OpcItem* const* items = table->items.data();
    const size_t size = table->items.size();
    deliverInChunks(count, [&](unsigned long i) {
        const OPCHANDLE handle = handles[i];
        if (handle >= size) return;  // not ours (a public group's other items)
        items[handle]->updateCache(errors ? errors[i] : S_OK, values ? &values[i] : nullptr,
                                   qualities ? qualities[i] : 0, timestamps ? &timestamps[i] : nullptr);
    });
}

void GroupConnection::onWriteComplete(DWORD count, const OPCHANDLE* handles, const HRESULT* errors) {
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table || !handles) return;
    const size_t size = table->items.size();
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] >= size) continue;
        table->items[handles[i]]->completeWrite(errors ? errors[i] : S_OK);
    }
}

DWORD GroupConnection::cyclicTick(DWORD now) {
    if (!connected_.load() || ownerFields().retrievalMode != 2 || owner_->getObjectState() != kStateStarted ||
        !syncIo_ || cyclicHandles_.empty() || !server_ || server_->dead()) {
        return INFINITE;
    }
    const DWORD period = ownerFields().updateRate < kFastestCycleMs ? kFastestCycleMs : ownerFields().updateRate;
    const LONG early = static_cast<LONG>(nextCycle_ - now);
    if (early > 0) return static_cast<DWORD>(early);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(cyclicHandles_.size());
    const HRESULT hr = check(syncIo_->Read(OPC_DS_CACHE, count, cyclicHandles_.data(), &states, &errors));
    if (SUCCEEDED(hr) && states && errors) {
        const ItemTable* table = table_.load();
        deliverInChunks(count, [&](unsigned long i) {
            OpcItem* item = table->items[cyclicIndex_[i]];
            item->updateCache(errors[i], &states[i].vDataValue, states[i].wQuality, &states[i].ftTimeStamp);
            VariantClear(&states[i].vDataValue);
        });
    } else if (states) {
        for (DWORD i = 0; i < count; ++i) VariantClear(&states[i].vDataValue);
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    const DWORD after = GetTickCount();
    nextCycle_ += period;
    if (static_cast<LONG>(nextCycle_ - after) <= 0) nextCycle_ = after + period;  // fell behind: no burst
    return nextCycle_ - after;
}

}  // namespace toolkit
