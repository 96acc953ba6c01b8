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

// Puts a group and its items on the server, feeds incoming data to the items and takes everything
// down again. connect creates or looks up the server group, update binds items and sets states,
// and subscribe opens the callback path. An item's client handle is its index in the published
// table, so onDataChange and onWriteComplete find it without a search. Callbacks may read the
// table while items are added, so publishTable swaps in a new one and keeps the old until
// dropTable. cyclicTick polls instead of waiting for callbacks when the retrieval mode is 2.
constexpr DWORD kFastestCycleMs = 10;

// The group's handle on the server: a number of its own, so that no two
// groups share one on any bitness (a pointer does not fit 32 bits on x64).
std::atomic<OPCHANDLE> nextClientGroup{1};

// What a group without connection points for data answers when asked to
// subscribe: such a server (DA 1.0) sends changes only through IDataObject.
bool hasNoDataCallbacks(HRESULT subscribed) {
    return subscribed == E_NOINTERFACE || subscribed == CONNECT_E_NOCONNECTION;
}

}  // namespace

GroupConnection::GroupConnection(OpcGroup* group) : owner_(group), clientGroup_(nextClientGroup.fetch_add(1)) {}

GroupConnection::~GroupConnection() {
    // Normally disconnected long before, on the worker. What is left goes
    // without calling the server: a destructor must not wait for one.
    if (!connected_.load() && !table_.load() && !sink_) return;
    if (server_ && server_->abandoned()) {
        releaseAbandoned();
        return;
    }
    closeSink();
    letGoOfInterfaces();
    connected_.store(false);
    dropTable(true);
}

void GroupConnection::letGoOfInterfaces() {
    dataPoint_.reset();
    asyncIo3_.reset();
    asyncIo_.reset();
    syncIo2_.reset();
    syncIo_.reset();
    stateMgt_.reset();
    itemMgt_.reset();
}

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
            hr = call([&] {
                return server.server()->AddGroup(
                    name.c_str(), target == kStateStarted ? TRUE : FALSE, settings.updateRate, clientGroup_,
                    settings.hasTimeBias ? &timeBias : nullptr, settings.hasDeadband ? &deadband : nullptr,
                    settings.hasLocale ? settings.locale : LOCALE_SYSTEM_DEFAULT, &serverGroup_, &revisedRate,
                    IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(itemMgt_.putVoid()));
            });
            isPublic_ = false;
        } else if (ownerFields().groupKind == 2) {
            IOPCServerPublicGroups* publicGroups = server.publicGroups();
            hr = publicGroups ? call([&] {
                return publicGroups->GetPublicGroupByName(name.c_str(), IID_IOPCItemMgt,
                                                          reinterpret_cast<LPUNKNOWN*>(itemMgt_.putVoid()));
            })
                              : E_NOINTERFACE;
            isPublic_ = true;
        } else {
            hr = E_INVALIDARG;  // neither private nor public
        }
        if (SUCCEEDED(hr) && !itemMgt_) hr = E_NOINTERFACE;
        if (FAILED(hr)) {
            server.release(itemMgt_);
            serverGroup_ = 0;
            {
                // The server refused the group, so its items too: a host that
                // only polls learns why (unless the server itself is lost:
                // that news comes when the connection is dropped).
                DeliveryBatch batch;
                for (OpcItem* item : items) {
                    ObjectStates::setState(item, kStateDisconnected);
                    if (!server.dead()) item->updateUnavailable(hr, kQualityConfigError);
                }
            }
            for (OpcItem* item : items) item->release();
            items.clear();
            ObjectStates::setState(owner_, kStateDisconnected);
            return hr;
        }
        auto query = [&](auto& into, REFIID iid) {
            if (FAILED(call([&] { return into.queryFrom(itemMgt_.get(), iid); }))) into.reset();
        };
        query(stateMgt_, IID_IOPCGroupStateMgt);
        query(syncIo_, IID_IOPCSyncIO);
        query(asyncIo_, IID_IOPCAsyncIO2);
        if (server.version() >= 0x0300) {
            query(syncIo2_, IID_IOPCSyncIO2);
            query(asyncIo3_, IID_IOPCAsyncIO3);
        }
        if (isPublic_) setActive(target == kStateStarted);

        connected_.store(true);
        update(target, items);

        if (ownerFields().retrievalMode == 1 && !server.dead()) {
            const HRESULT subscribed = subscribe(server);
            if (hasNoDataCallbacks(subscribed) && syncIo_) {
                // No connection points for data: read the group at its
                // update rate instead, as a cyclic group does.
                polledForCallbacks_ = true;
            } else if (FAILED(subscribed) && !server.dead()) {
                // Without a subscription no change would ever arrive: the
                // items say so instead of looking quiet.
                failItems(subscribed, false);
            } else if (SUCCEEDED(subscribed)) {
                setKeepAlive();
            }
        }
    } catch (const ServerAbandoned&) {
        throw;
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

void GroupConnection::setKeepAlive() {
    if (!ownerFields().hasKeepAlive) return;
    ComPtr<IOPCGroupStateMgt2> stateMgt2;
    if (FAILED(call([&] { return stateMgt2.queryFrom(itemMgt_.get(), IID_IOPCGroupStateMgt2); }))) return;
    DWORD revised = 0;
    const HRESULT hr = call([&] { return stateMgt2->SetKeepAlive(ownerFields().keepAlive, &revised); });
    server_->release(stateMgt2);
    // The server's own time counts: it sends at most that seldom.
    keepAliveMs_ = SUCCEEDED(hr) ? revised : 0;
    lastCallback_.store(GetTickCount());
}

bool GroupConnection::subscriptionSilent(DWORD now) const {
    return msUntilSubscriptionSilent(now) == 0;
}

DWORD GroupConnection::msUntilSubscriptionSilent(DWORD now) const {
    if (keepAliveMs_ == 0 || !sink_ || !connected_.load()) return INFINITE;
    const DWORD quiet = now - lastCallback_.load();
    const DWORD allowed = 2 * keepAliveMs_ + answerTime();
    return quiet > allowed ? 0 : allowed - quiet + 1;
}

HRESULT GroupConnection::subscribe(ServerConnection& server) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = call([&] { return container.queryFrom(itemMgt_.get(), IID_IConnectionPointContainer); });
    if (SUCCEEDED(hr)) hr = call([&] { return container->FindConnectionPoint(IID_IOPCDataCallback, dataPoint_.put()); });
    server.release(container);
    if (SUCCEEDED(hr) && !dataPoint_) hr = E_NOINTERFACE;
    DataSink* sink = nullptr;
    if (SUCCEEDED(hr)) {
        sink = new (std::nothrow) DataSink(this, server.worker().outstandingObjects());
        if (!sink) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        // Known before the call, so that an abandonment while it is under way
        // closes it too.
        sink_ = sink;
        lastCallback_.store(GetTickCount());
        hr = call([&] { return dataPoint_->Advise(static_cast<IUnknown*>(sink), &dataCookie_); });
        if (SUCCEEDED(hr)) return hr;
        sink_ = nullptr;
    }
    if (sink) {
        sink->close();
        sink->Release();
    }
    server.release(dataPoint_);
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

void GroupConnection::collectItems(std::vector<OpcItem*>& out) const {
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table) return;
    out.reserve(out.size() + table->items.size());
    for (OpcItem* item : table->items) {
        item->addRef();
        out.push_back(item);
    }
}

void GroupConnection::update(int target, std::vector<OpcItem*>& items) {
    // The items' references go to the table at once (items is empty after
    // it), so that nothing is released twice however this ends.
    std::vector<OpcItem*> fresh = publishTable(items);
    if (!fresh.empty()) {
        if (isPublic_) {
            bindPublicItems(fresh);
        } else {
            addItems(fresh);
        }
        setItemDeadbands(fresh);
    }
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

std::vector<OpcItem*> GroupConnection::publishTable(std::vector<OpcItem*>& items) {
    ItemTable* old = table_.load();
    std::vector<OpcItem*> fresh;
    ItemTable* table = new ItemTable;
    try {
        fresh.reserve(items.size());
        retired_.reserve(retired_.size() + 1);
        if (old) table->items = old->items;
        table->items.reserve(table->items.size() + items.size());
    } catch (...) {
        delete table;
        throw;
    }
    // No allocation from here on: every reference has its one owner.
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
    items.clear();
    table_.store(table, std::memory_order_release);
    if (old) retired_.push_back(old);  // a callback may still read it
    return fresh;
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
        const size_t pair = 2 * static_cast<size_t>(i);  // the item's two offsets
        def.szItemID = &text[offsets[pair]];
        def.szAccessPath = &text[offsets[pair + 1]];
        def.bActive = TRUE;
        def.hClient = fieldsOf(*fresh[i]).clientHandle;
        def.dwBlobSize = 0;
        def.pBlob = nullptr;
        def.vtRequestedDataType = fieldsOf(*fresh[i]).requestedType;
        def.wReserved = 0;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = call([&] { return itemMgt_->AddItems(count, defs.data(), &results, &errors); });
    std::vector<OpcItem*> refused;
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
            refused.push_back(item);
        }
        if (results && results[i].pBlob) CoTaskMemFree(results[i].pBlob);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    tellRefused(refused);
}

void GroupConnection::tellRefused(const std::vector<OpcItem*>& refused) {
    // A lost server's items hear of the loss instead, when it is dropped.
    if (refused.empty() || (server_ && server_->dead())) return;
    DeliveryBatch batch;
    for (OpcItem* item : refused) item->updateUnavailable(fieldsOf(*item).addResult, kQualityConfigError);
}

void GroupConnection::bindPublicItems(std::vector<OpcItem*>& fresh) {
    struct Found {
        OPCHANDLE server;
        VARTYPE type;
        DWORD rights;
    };
    std::map<std::wstring, Found> byId;
    ComPtr<IEnumOPCItemAttributes> attributes;
    HRESULT hr = call([&] {
        return itemMgt_->CreateEnumerator(IID_IEnumOPCItemAttributes, reinterpret_cast<LPUNKNOWN*>(attributes.putVoid()));
    });
    if (hr == S_OK && attributes) {
        for (;;) {
            OPCITEMATTRIBUTES* batch = nullptr;
            ULONG fetched = 0;
            hr = call([&] { return attributes->Next(256, &batch, &fetched); });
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
    server_->release(attributes);
    std::vector<OPCHANDLE> serverHandles;
    std::vector<OPCHANDLE> clientHandles;
    std::vector<OpcItem*> refused;
    for (OpcItem* item : fresh) {
        auto it = byId.find(widen(fieldsOf(*item).itemId));
        if (it == byId.end()) {
            fieldsOf(*item).canonicalType = VT_EMPTY;
            fieldsOf(*item).accessRights = 0;
            fieldsOf(*item).added = false;
            fieldsOf(*item).addResult = FAILED(hr) ? hr : OPC_E_UNKNOWNITEMID;
            refused.push_back(item);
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
    tellRefused(refused);
    if (serverHandles.empty()) return;
    // Our client handles let callbacks find the items in the table.
    HRESULT* errors = nullptr;
    call([&] {
        return itemMgt_->SetClientHandles(static_cast<DWORD>(serverHandles.size()), serverHandles.data(),
                                          clientHandles.data(), &errors);
    });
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
    if (FAILED(call([&] { return deadbands.queryFrom(itemMgt_.get(), IID_IOPCItemDeadbandMgt); }))) return;
    HRESULT* errors = nullptr;
    call([&] {
        return deadbands->SetItemDeadband(static_cast<DWORD>(handles.size()), handles.data(), percents.data(),
                                          &errors);
    });
    CoTaskMemFree(errors);
    server_->release(deadbands);
}

void GroupConnection::setActive(bool active) {
    if (!stateMgt_) return;
    DWORD revised = 0;
    BOOL flag = active ? TRUE : FALSE;
    call([&] { return stateMgt_->SetState(nullptr, &revised, &flag, nullptr, nullptr, nullptr, nullptr); });
}

// Refused items share the table but not the group's state: they stay disconnected while the group
// runs.
void GroupConnection::setItemStates(int state) {
    ItemTable* table = table_.load();
    if (!table) return;
    for (OpcItem* item : table->items) ObjectStates::setState(item, fieldsOf(*item).added ? state : kStateDisconnected);
}

void GroupConnection::closeSink() {
    if (!sink_) return;
    DataSink* sink = sink_;
    sink_ = nullptr;
    sink->close();  // no callback is inside it after this
    if (server_ && server_->dead()) sink->disconnectFromDeadServer();
    sink->Release();
}

void GroupConnection::disconnect(bool callServer, HRESULT lost) {
    const bool processExit = currentTeardownMode() == kTeardownProcessExit;
    auto calling = [&] { return callServer && !processExit && server_ && !server_->dead(); };
    if (sink_) {
        if (calling() && dataPoint_) call([&] { return dataPoint_->Unadvise(dataCookie_); });
        if (processExit) {
            sink_ = nullptr;
        } else if (server_) {
            // A callback still inside waits for the server's thread to come
            // back out of the library: as long as a call, and as bounded.
            server_->worker().calls().enter();
            closeSink();
            server_->worker().calls().leave();
        } else {
            closeSink();
        }
    }
    // After the sink's close, so no late data change of the dead server
    // overwrites what the items are told.
    if (FAILED(lost) && !processExit) failItems(lost, true);
    auto release = [&](auto& pointer) {
        if (server_) {
            server_->release(pointer);
        } else {
            drop(pointer);
        }
    };
    release(dataPoint_);
    ItemTable* table = table_.load();
    if (calling() && itemMgt_ && !isPublic_ && table) {
        std::vector<OPCHANDLE> handles;
        for (OpcItem* item : table->items) {
            if (fieldsOf(*item).added) handles.push_back(fieldsOf(*item).serverHandle);
        }
        if (!handles.empty()) {
            HRESULT* errors = nullptr;
            call([&] { return itemMgt_->RemoveItems(static_cast<DWORD>(handles.size()), handles.data(), &errors); });
            CoTaskMemFree(errors);
        }
    }
    release(asyncIo3_);
    release(asyncIo_);
    release(syncIo2_);
    release(syncIo_);
    release(stateMgt_);
    release(itemMgt_);
    // The group's interfaces are released first, so the server can delete it.
    if (calling() && !isPublic_ && serverGroup_) {
        call([&] { return server_->server()->RemoveGroup(serverGroup_, FALSE); });
    }
    serverGroup_ = 0;
    connected_.store(false);
    ObjectStates::setState(owner_, kStateDisconnected);
    dropTable(true);
    cyclicHandles_.clear();
    cyclicIndex_.clear();
    polledForCallbacks_ = false;
    keepAliveMs_ = 0;
}

void GroupConnection::releaseAbandoned() {
    // On the abandoned worker once its call returned, or in the destructor
    // afterwards: the server is not called (but for releases), and neither
    // the group nor the items' connection bookkeeping (which a newer
    // connection owns) is touched.
    if (sink_) {
        DataSink* sink = sink_;
        sink_ = nullptr;
        sink->close();
        sink->disconnectFromDeadServer();
        sink->Release();
    }
    letGoOfInterfaces();
    serverGroup_ = 0;
    connected_.store(false);
    dropTable(false);
    cyclicHandles_.clear();
    cyclicIndex_.clear();
}

void GroupConnection::dropTable(bool touchItems) {
    ItemTable* table = table_.exchange(nullptr);
    if (table) {
        for (OpcItem* item : table->items) {
            if (touchItems) {
                fieldsOf(*item).added = false;
                fieldsOf(*item).bound = false;
                ObjectStates::setState(item, kStateDisconnected);
            }
            item->release();
        }
        delete table;
    }
    for (ItemTable* old : retired_) delete old;
    retired_.clear();
}

void GroupConnection::onDataChange(DWORD count, const OPCHANDLE* handles, const VARIANT* values,
                                   const WORD* qualities, const FILETIME* timestamps, const HRESULT* errors) {
    lastCallback_.store(GetTickCount(), std::memory_order_relaxed);
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table || !handles) return;
    OpcItem* const* items = table->items.data();
    const size_t size = table->items.size();
    deliverInChunks(count, [&](unsigned long i) {
        // Under the delivery lock: an abandoned connection's items have been
        // told already, and nothing of it may overwrite that.
        if (server_ && server_->abandoned()) return;
        const OPCHANDLE handle = handles[i];
        if (handle >= size) return;  // not ours (a public group's other items)
        items[handle]->updateCache(errors ? errors[i] : S_OK, values ? &values[i] : nullptr,
                                   qualities ? qualities[i] : 0, timestamps ? &timestamps[i] : nullptr);
    });
}

void GroupConnection::onWriteComplete(DWORD count, const OPCHANDLE* handles, const HRESULT* errors) {
    lastCallback_.store(GetTickCount(), std::memory_order_relaxed);
    const ItemTable* table = table_.load(std::memory_order_acquire);
    if (!table || !handles) return;
    const size_t size = table->items.size();
    DeliveryBatch batch;
    if (server_ && server_->abandoned()) return;
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] >= size) continue;
        table->items[handles[i]]->completeWrite(errors ? errors[i] : S_OK);
    }
}

DWORD GroupConnection::cyclicTick(DWORD now) {
    const bool cyclic = ownerFields().retrievalMode == 2 || polledForCallbacks_;
    if (!connected_.load() || !cyclic || owner_->getObjectState() != kStateStarted || !syncIo_ ||
        cyclicHandles_.empty() || !server_ || server_->dead()) {
        return INFINITE;
    }
    const DWORD period = ownerFields().updateRate < kFastestCycleMs ? kFastestCycleMs : ownerFields().updateRate;
    const LONG early = static_cast<LONG>(nextCycle_ - now);
    if (early > 0) return static_cast<DWORD>(early);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const DWORD count = static_cast<DWORD>(cyclicHandles_.size());
    const HRESULT hr =
        call([&] { return syncIo_->Read(OPC_DS_CACHE, count, cyclicHandles_.data(), &states, &errors); });
    if (SUCCEEDED(hr) && states && errors) {
        const ItemTable* table = table_.load();
        deliverInChunks(count, [&](unsigned long i) {
            // An abandonment's failures, told meanwhile, are not overwritten.
            if (!server_->abandoned()) {
                OpcItem* item = table->items[cyclicIndex_[i]];
                item->updateCache(errors[i], &states[i].vDataValue, states[i].wQuality, &states[i].ftTimeStamp);
            }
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
