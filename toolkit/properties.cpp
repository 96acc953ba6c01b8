// Item properties: IOPCBrowse::GetProperties on a 3.0 server,
// IOPCItemProperties on a 2.0 server. The calls run on the server's worker.
#include <algorithm>

#include "toolkit/connections.h"

namespace toolkit {

namespace {

std::string narrow(const wchar_t* text) {
    ToolkitText out;
    narrowText(out, text);
    return std::string(out.c_str(), out.length());
}

// The server allocated all of this with the COM allocator and the client owns it. Freeing runs
// from the inside out, because the strings and values are reachable only through the arrays that
// hold them.
void freeItemProperties(OPCITEMPROPERTIES* list, DWORD count) {
    if (!list) return;
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMPROPERTY* props = list[i].pItemProperties;
        if (!props) continue;
        for (DWORD p = 0; p < list[i].dwNumProperties; ++p) {
            CoTaskMemFree(props[p].szItemID);
            CoTaskMemFree(props[p].szDescription);
            VariantClear(&props[p].vValue);
        }
        CoTaskMemFree(props);
    }
    CoTaskMemFree(list);
}

// 3.0: every property of the item (ids empty) or the listed ones, with or without values.
HRESULT browseProperties(ServerConnection& server, const std::wstring& itemId, bool withValues,
                         std::vector<ItemProperty>& properties, bool replaceList) {
    std::vector<DWORD> ids;
    if (!replaceList) {
        for (const ItemProperty& p : properties) ids.push_back(p.id);
    }
    DWORD none = 0;
    LPWSTR idText = const_cast<LPWSTR>(itemId.c_str());
    OPCITEMPROPERTIES* result = nullptr;
    HRESULT hr = server.call([&] {
        return server.browse()->GetProperties(1, &idText, withValues ? TRUE : FALSE, static_cast<DWORD>(ids.size()),
                                              ids.empty() ? &none : ids.data(), &result);
    });
    if (FAILED(hr)) return hr;
    if (!result) return E_FAIL;
    HRESULT itemHr = result[0].hrErrorID;
    if (FAILED(itemHr)) {
        freeItemProperties(result, 1);
        return itemHr;
    }
    try {
        const OPCITEMPROPERTY* props = result[0].pItemProperties;
        const DWORD count = props ? result[0].dwNumProperties : 0;
        if (replaceList) {
            properties.clear();
            properties.resize(count);
            for (DWORD i = 0; i < count; ++i) {
                properties[i].id = props[i].dwPropertyID;
                properties[i].dataType = props[i].vtDataType;
                properties[i].description = narrow(props[i].szDescription);
                properties[i].error = props[i].hrErrorID;
            }
        } else {
            for (ItemProperty& p : properties) {
                p.error = OPC_E_INVALID_PID;
                VariantClear(&p.value);
                for (DWORD i = 0; i < count; ++i) {
                    if (props[i].dwPropertyID != p.id) continue;
                    p.error = props[i].hrErrorID;
                    if (p.dataType == VT_EMPTY) p.dataType = props[i].vtDataType;
                    if (p.description.empty()) p.description = narrow(props[i].szDescription);
                    if (SUCCEEDED(p.error)) {
                        const HRESULT copied = VariantCopy(&p.value, const_cast<VARIANT*>(&props[i].vValue));
                        if (FAILED(copied)) p.error = copied;
                    }
                    break;
                }
            }
        }
    } catch (...) {
        freeItemProperties(result, 1);
        throw ToolkitError::outOfMemory();
    }
    freeItemProperties(result, 1);
    return hr;
}

HRESULT queryOnWorker(ServerConnection& server, const std::wstring& itemId, std::vector<ItemProperty>& properties) {
    if (server.version() >= 0x0300 && server.browse()) {
        return browseProperties(server, itemId, false, properties, true);
    }
    IOPCItemProperties* itemProperties = server.itemProperties();
    if (!itemProperties) return E_NOINTERFACE;
    DWORD count = 0;
    DWORD* ids = nullptr;
    LPWSTR* descriptions = nullptr;
    VARTYPE* types = nullptr;
    const HRESULT hr = server.call([&] {
        return itemProperties->QueryAvailableProperties(const_cast<LPWSTR>(itemId.c_str()), &count, &ids,
                                                        &descriptions, &types);
    });
    if (FAILED(hr)) return hr;
    HRESULT result = hr;
    try {
        properties.clear();
        properties.resize(count);
        for (DWORD i = 0; i < count; ++i) {
            properties[i].id = ids ? ids[i] : 0;
            properties[i].dataType = types ? types[i] : static_cast<VARTYPE>(VT_EMPTY);
            properties[i].description = narrow(descriptions ? descriptions[i] : nullptr);
        }
    } catch (...) {
        result = E_OUTOFMEMORY;
    }
    if (descriptions) {
        for (DWORD i = 0; i < count; ++i) CoTaskMemFree(descriptions[i]);
    }
    CoTaskMemFree(ids);
    CoTaskMemFree(descriptions);
    CoTaskMemFree(types);
    return result;
}

HRESULT readOnWorker(ServerConnection& server, const std::wstring& itemId, std::vector<ItemProperty>& properties) {
    if (properties.empty()) {
        // Nothing listed: every property the item has.
        const HRESULT hr = queryOnWorker(server, itemId, properties);
        if (FAILED(hr) || properties.empty()) return hr;
    }
    if (server.version() >= 0x0300 && server.browse()) {
        return browseProperties(server, itemId, true, properties, false);
    }
    IOPCItemProperties* itemProperties = server.itemProperties();
    if (!itemProperties) return E_NOINTERFACE;
    std::vector<DWORD> ids;
    for (const ItemProperty& p : properties) ids.push_back(p.id);
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = server.call([&] {
        return itemProperties->GetItemProperties(const_cast<LPWSTR>(itemId.c_str()), static_cast<DWORD>(ids.size()),
                                                 ids.data(), &values, &errors);
    });
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < properties.size(); ++i) {
        ItemProperty& p = properties[i];
        VariantClear(&p.value);
        p.error = errors ? errors[i] : E_FAIL;
        if (values) {
            if (SUCCEEDED(p.error)) {
                const HRESULT copied = VariantCopy(&p.value, &values[i]);
                if (FAILED(copied)) p.error = copied;
            }
            VariantClear(&values[i]);
        }
    }
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    return hr;
}

using PropertyOperation = HRESULT (*)(ServerConnection&, const std::wstring&, std::vector<ItemProperty>&);

// What the worker works on: its own copy, so that a caller who stops waiting
// for a silent server leaves nothing of its own behind.
struct PropertyJob {
    std::shared_ptr<ServerConnection> server;
    std::wstring itemId;
    std::vector<ItemProperty> properties;
    PropertyOperation operation = nullptr;
    HRESULT hr = E_FAIL;
    bool thrown = false;
};

HRESULT runOnWorker(ServerConnection& server, const char* itemId, std::vector<ItemProperty>& properties,
                    PropertyOperation operation) {
    if (!server.usable()) return server.unavailableResult();
    try {
        auto job = std::make_shared<PropertyJob>();
        job->server = server.shared_from_this();
        job->itemId = widen(itemId ? itemId : "");
        job->properties = properties;
        job->operation = operation;
        const Worker::Outcome outcome = server.worker().request([job] {
            if (!job->server->usable()) {
                job->hr = job->server->unavailableResult();
                return;
            }
            try {
                job->hr = job->operation(*job->server, job->itemId, job->properties);
            } catch (const ServerAbandoned&) {
                throw;
            } catch (...) {
                job->thrown = true;
            }
        });
        if (outcome == Worker::Outcome::kSilent) return RPC_E_TIMEOUT;
        if (outcome == Worker::Outcome::kRefused) return server.unavailableResult();
        if (job->thrown) return E_OUTOFMEMORY;
        properties.swap(job->properties);
        return job->hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---------------------------------------------------------------------------
// One property of many items

// The run of the worker a job runs on. Each run of a worker makes its own
// count of the callback objects handed out in it (toolkit/worker.h), and a
// server is connected anew only in a new run: after a disconnect its worker
// has ended, and a server given up as silent gets a new connection.
ConnectionRun runOf(ServerConnection& server) {
    return ConnectionRun(std::weak_ptr<void>(server.worker().outstandingObjects()));
}

// Moves a value read from the server into a result, without copying it.
void takeValue(ItemProperty& to, VARIANT& from) {
    VariantClear(&to.value);
    to.value = from;
    VariantInit(&from);
}

// Up to kItemsPerPropertyRequest items of one request, as the worker works on
// them: its own copy, so that a caller who stops waiting for a silent server
// leaves nothing of its own behind.
struct PropertyChunk {
    std::shared_ptr<ServerConnection> server;
    DWORD propertyId = 0;
    std::vector<std::wstring> itemIds;
    std::vector<ItemProperty> results;
    ConnectionRun run;  // empty unless a connection answered
    bool ran = false;
    bool thrown = false;
};

void failAll(std::vector<ItemProperty>& results, HRESULT failure) {
    for (ItemProperty& r : results) r.error = failure;
}

// 3.0: one IOPCBrowse::GetProperties for every item of the chunk.
void browseChunk(ServerConnection& server, PropertyChunk& chunk) {
    std::vector<LPWSTR> ids;
    ids.reserve(chunk.itemIds.size());
    for (const std::wstring& id : chunk.itemIds) ids.push_back(const_cast<LPWSTR>(id.c_str()));
    const DWORD count = static_cast<DWORD>(ids.size());
    DWORD propertyId = chunk.propertyId;
    OPCITEMPROPERTIES* answer = nullptr;
    const HRESULT hr =
        server.call([&] { return server.browse()->GetProperties(count, ids.data(), TRUE, 1, &propertyId, &answer); });
    if (FAILED(hr) || !answer) {
        failAll(chunk.results, FAILED(hr) ? hr : E_FAIL);
        return;
    }
    for (DWORD i = 0; i < count; ++i) {
        OPCITEMPROPERTIES& item = answer[i];
        ItemProperty& result = chunk.results[i];
        result.error = FAILED(item.hrErrorID) ? item.hrErrorID : OPC_E_INVALID_PID;
        if (FAILED(item.hrErrorID) || !item.pItemProperties) continue;
        for (DWORD p = 0; p < item.dwNumProperties; ++p) {
            OPCITEMPROPERTY& property = item.pItemProperties[p];
            if (property.dwPropertyID != propertyId) continue;
            result.error = property.hrErrorID;
            result.dataType = property.vtDataType;
            if (SUCCEEDED(property.hrErrorID)) takeValue(result, property.vValue);
            break;
        }
    }
    freeItemProperties(answer, count);
}

// 2.0: IOPCItemProperties::GetItemProperties, item by item. Asked for the
// property directly, an item that lacks it answers OPC_E_INVALID_PID, so
// no QueryAvailableProperties is needed first.
void itemByItemChunk(ServerConnection& server, IOPCItemProperties* itemProperties, PropertyChunk& chunk) {
    for (std::size_t i = 0; i < chunk.itemIds.size(); ++i) {
        ItemProperty& result = chunk.results[i];
        if (server.dead()) {
            // Lost: every further call would fail the same way.
            result.error = server.unavailableResult();
            continue;
        }
        DWORD propertyId = chunk.propertyId;
        VARIANT* values = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = server.call([&] {
            return itemProperties->GetItemProperties(const_cast<LPWSTR>(chunk.itemIds[i].c_str()), 1, &propertyId,
                                                     &values, &errors);
        });
        result.error = FAILED(hr) ? hr : errors ? errors[0] : E_FAIL;
        if (values) {
            if (SUCCEEDED(result.error)) takeValue(result, values[0]);
            VariantClear(&values[0]);
        }
        CoTaskMemFree(values);
        CoTaskMemFree(errors);
    }
}

void readChunkOnWorker(PropertyChunk& chunk) {
    ServerConnection& server = *chunk.server;
    if (!server.usable()) {
        failAll(chunk.results, server.unavailableResult());
        return;
    }
    chunk.run = runOf(server);
    if (server.version() >= 0x0300 && server.browse()) {
        browseChunk(server, chunk);
    } else if (IOPCItemProperties* itemProperties = server.itemProperties()) {
        itemByItemChunk(server, itemProperties, chunk);
    } else {
        failAll(chunk.results, E_NOINTERFACE);
    }
}

// A chunk handed to its server's worker, and where its results go.
struct HandedChunk {
    std::size_t request;
    std::size_t first;
    std::shared_ptr<PropertyChunk> chunk;
    SharedSlot slot;  // null: it ran on the calling thread (the worker itself)
};

// Makes the chunk of request's items from `first` on and hands it over;
// false when it cannot be handed (the items then keep their failure).
bool handChunk(ServerConnection& connection, const ItemsPropertyRequest& request, std::size_t index,
               std::size_t first, std::vector<HandedChunk>& handed) {
    const std::size_t last = std::min(request.itemIds.size(), first + kItemsPerPropertyRequest);
    auto chunk = std::make_shared<PropertyChunk>();
    chunk->server = connection.shared_from_this();
    chunk->propertyId = request.propertyId;
    for (std::size_t i = first; i < last; ++i) chunk->itemIds.push_back(widen(request.itemIds[i]));
    chunk->results.resize(last - first);
    failAll(chunk->results, E_FAIL);
    Worker::Task task = [chunk] {
        try {
            readChunkOnWorker(*chunk);
        } catch (const ServerAbandoned&) {
            throw;
        } catch (...) {
            chunk->thrown = true;
        }
        chunk->ran = true;
    };
    // Room first: a chunk handed over is always collected.
    if (handed.size() == handed.capacity()) handed.reserve(2 * handed.size() + 8);
    if (connection.worker().onWorkerThread()) {
        task();
        handed.push_back(HandedChunk{index, first, std::move(chunk), nullptr});
        return true;
    }
    SharedSlot slot = std::make_shared<RequestSlot>();
    if (!connection.worker().post(std::move(task), slot)) return false;
    handed.push_back(HandedChunk{index, first, std::move(chunk), std::move(slot)});
    return true;
}

// Waits for a handed chunk (while its server answers) and moves what it
// read into its request. False when no connection answered it.
bool collectChunk(HandedChunk& h, ItemsPropertyRequest& request) {
    PropertyChunk& chunk = *h.chunk;
    const Worker::Outcome outcome = h.slot ? chunk.server->worker().await(h.slot, false) : Worker::Outcome::kDone;
    HRESULT failure = S_OK;
    if (outcome == Worker::Outcome::kSilent) {
        failure = RPC_E_TIMEOUT;
    } else if (!chunk.ran) {
        failure = chunk.server->unavailableResult();  // dropped: the worker stopped
    } else if (chunk.thrown) {
        failure = E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < chunk.results.size(); ++i) {
        ItemProperty& result = request.results[h.first + i];
        if (FAILED(failure)) {
            result.error = failure;
            continue;
        }
        result.error = chunk.results[i].error;
        result.dataType = chunk.results[i].dataType;
        takeValue(result, chunk.results[i].value);
    }
    return SUCCEEDED(failure) && !chunk.run.empty();
}

}  // namespace

void readPropertyOfItems(std::vector<ItemsPropertyRequest>& requests) {
    std::vector<HandedChunk> handed;
    // Per request: every chunk was answered, and by one run.
    std::vector<char> answered(requests.size(), 0);
    for (std::size_t r = 0; r < requests.size(); ++r) {
        ItemsPropertyRequest& request = requests[r];
        request.answeredBy = ConnectionRun();
        try {
            request.results.clear();
            request.results.resize(request.itemIds.size());
        } catch (...) {
            request.results.clear();
            continue;
        }
        failAll(request.results, E_FAIL);
        OpcServer* server = request.server;
        if (!server || !(server->getObjectState() & 1) || server->supportedVersion() < 0x0200) continue;
        ServerConnection& connection = connectionOf(*server);
        if (!connection.usable()) {
            failAll(request.results, connection.unavailableResult());
            continue;
        }
        answered[r] = 1;
        for (std::size_t first = 0; first < request.itemIds.size(); first += kItemsPerPropertyRequest) {
            bool handedOver = false;
            try {
                handedOver = handChunk(connection, request, r, first, handed);
            } catch (...) {
            }
            if (!handedOver) {
                for (std::size_t i = first; i < request.results.size(); ++i)
                    request.results[i].error = connection.unavailableResult();
                answered[r] = 0;
                break;
            }
        }
    }
    // Every server works on its chunks meanwhile: a silent one holds up the
    // others' results no longer than its own answer time.
    std::vector<char> runTaken(requests.size(), 0);
    for (HandedChunk& h : handed) {
        ItemsPropertyRequest& request = requests[h.request];
        // A chunk not answered, or answered by another connection of the
        // server than the first chunk (connected anew half-way), leaves the
        // request not fully answered.
        const bool ok = collectChunk(h, request);
        if (ok && !runTaken[h.request]) {
            request.answeredBy = h.chunk->run;
            runTaken[h.request] = 1;
        } else if (!ok || !request.answeredBy.sameAs(h.chunk->run)) {
            answered[h.request] = 0;
        }
    }
    for (std::size_t r = 0; r < requests.size(); ++r) {
        if (!answered[r]) requests[r].answeredBy = ConnectionRun();
    }
}

ConnectionRun OpcServer::connectionRun() {
    ServerConnection& server = connectionOf(*this);
    if (!server.usable()) return ConnectionRun();
    try {
        struct RunJob {
            std::shared_ptr<ServerConnection> server;
            ConnectionRun run;
        };
        auto job = std::make_shared<RunJob>();
        job->server = server.shared_from_this();
        const Worker::Outcome outcome = server.worker().request([job] {
            if (job->server->usable()) job->run = runOf(*job->server);
        });
        return outcome == Worker::Outcome::kDone ? job->run : ConnectionRun();
    } catch (...) {
        return ConnectionRun();
    }
}

HRESULT OpcServer::queryAvailableProperties(const char* itemId, std::vector<ItemProperty>& properties) {
    return runOnWorker(connectionOf(*this), itemId, properties, &queryOnWorker);
}

HRESULT OpcServer::readProperties(const char* itemId, std::vector<ItemProperty>& properties) {
    return runOnWorker(connectionOf(*this), itemId, properties, &readOnWorker);
}

}  // namespace toolkit
