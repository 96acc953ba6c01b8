#include "tools/monitor/configured_servers.h"

#include <objbase.h>

#include "binary_format.h"
#include "file_io.h"
#include "number_values.h"
#include "opc/opc_com.h"
#include "toolkit/codepage.h"

namespace monitor {

namespace {

// In-process, local and remote: what servers of early record versions get.
constexpr DWORD kDefaultClassContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

std::vector<ConfiguredServer> readConfiguredServers(const std::string& configPath) {
    std::vector<ConfiguredServer> servers;
    std::string bytes;
    std::string reason;
    if (!osftool::readWholeFile(configPath, bytes, reason)) return servers;
    try {
        const osftool::ConfigFile file = osftool::readBinary(bytes, osftool::formatForName(configPath));
        for (const osftool::ServerRecord& record : file.servers) {
            ConfiguredServer server;
            server.name = record.name.bytes;
            server.node = record.node.bytes;
            server.classId.Data1 = record.classId.data1;
            server.classId.Data2 = record.classId.data2;
            server.classId.Data3 = record.classId.data3;
            for (int i = 0; i < 8; ++i) server.classId.Data4[i] = record.classId.data4[i];
            server.classIdText = osftool::formatGuid(record.classId);
            server.classContext = file.format == osftool::FileFormat::own && !osftool::serverHasClassContext(record.version)
                                      ? kDefaultClassContext
                                      : record.classContext;
            for (const osftool::GroupRecord& group : record.groups) {
                if (group.kind == 2) server.publicGroups.insert(group.name.bytes);
                if (group.kind == 1 && group.retrieval == 1) {
                    server.callbackGroups.emplace_back(group.name.bytes, group.updateRate);
                }
            }
            servers.push_back(server);
        }
    } catch (const std::exception&) {
        servers.clear();  // tagwire loaded it; a file changed since is not worth more
    }
    return servers;
}

HRESULT tryCreateServer(const ConfiguredServer& server) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring node = toolkit::widen(server.node);
    COSERVERINFO info{};
    info.pwszName = const_cast<LPWSTR>(node.c_str());
    MULTI_QI query{&IID_IUnknown, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(server.classId, nullptr, server.classContext, node.empty() ? nullptr : &info, 1,
                                    &query);
    if (SUCCEEDED(hr) && FAILED(query.hr)) hr = query.hr;
    if (query.pItf) query.pItf->Release();
    if (SUCCEEDED(joined)) CoUninitialize();
    return hr;
}

HRESULT tryCreateGroup(const ConfiguredServer& server) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring node = toolkit::widen(server.node);
    COSERVERINFO info{};
    info.pwszName = const_cast<LPWSTR>(node.c_str());
    MULTI_QI query{&IID_IOPCServer, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(server.classId, nullptr, server.classContext, node.empty() ? nullptr : &info, 1,
                                    &query);
    if (SUCCEEDED(hr) && FAILED(query.hr)) hr = query.hr;
    if (SUCCEEDED(hr) && !query.pItf) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        IOPCServer* opcServer = static_cast<IOPCServer*>(query.pItf);
        OPCHANDLE group = 0;
        DWORD revisedRate = 0;
        IUnknown* items = nullptr;
        hr = opcServer->AddGroup(L"", FALSE, 1000, 0, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &group, &revisedRate,
                                 IID_IOPCItemMgt, &items);
        if (items) items->Release();
        if (SUCCEEDED(hr)) opcServer->RemoveGroup(group, TRUE);
    }
    if (query.pItf) query.pItf->Release();
    if (SUCCEEDED(joined)) CoUninitialize();
    return FAILED(hr) ? hr : S_OK;
}

bool offersDataCallbacks(const ConfiguredServer& server) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring node = toolkit::widen(server.node);
    COSERVERINFO info{};
    info.pwszName = const_cast<LPWSTR>(node.c_str());
    MULTI_QI query{&IID_IOPCServer, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(server.classId, nullptr, server.classContext, node.empty() ? nullptr : &info, 1,
                                    &query);
    bool offers = true;
    if (SUCCEEDED(hr) && SUCCEEDED(query.hr) && query.pItf) {
        IOPCServer* opcServer = static_cast<IOPCServer*>(query.pItf);
        OPCHANDLE group = 0;
        DWORD revisedRate = 0;
        IUnknown* items = nullptr;
        if (SUCCEEDED(opcServer->AddGroup(L"", FALSE, 1000, 0, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &group,
                                          &revisedRate, IID_IOPCItemMgt, &items)) &&
            items) {
            IConnectionPointContainer* container = nullptr;
            IConnectionPoint* point = nullptr;
            // The same question the library asks: a container, and its data point.
            offers = SUCCEEDED(items->QueryInterface(IID_IConnectionPointContainer,
                                                     reinterpret_cast<void**>(&container))) &&
                     container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) && point;
            if (point) point->Release();
            if (container) container->Release();
            items->Release();
            opcServer->RemoveGroup(group, TRUE);
        }
    }
    if (query.pItf) query.pItf->Release();
    if (SUCCEEDED(joined)) CoUninitialize();
    return offers;
}

}  // namespace monitor
