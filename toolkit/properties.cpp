// Item properties: IOPCBrowse::GetProperties on a 3.0 server,
// IOPCItemProperties on a 2.0 server. The calls run on the server's worker.
#include "toolkit/connections.h"

namespace toolkit {

namespace {

std::string narrow(const wchar_t* text) {
    ToolkitText out;
    narrowText(out, text);
    return std::string(out.c_str(), out.length());
}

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

}  // namespace

HRESULT OpcServer::queryAvailableProperties(const char* itemId, std::vector<ItemProperty>& properties) {
    return runOnWorker(connectionOf(*this), itemId, properties, &queryOnWorker);
}

HRESULT OpcServer::readProperties(const char* itemId, std::vector<ItemProperty>& properties) {
    return runOnWorker(connectionOf(*this), itemId, properties, &readOnWorker);
}

}  // namespace toolkit
