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

namespace {

// Creates the server's class as tagwire does (node, class context) for one
// interface; on success *object holds it. The calling thread is in the
// multithreaded apartment meanwhile (InApartment).
HRESULT createFor(const ConfiguredServer& server, REFIID iid, IUnknown** object) {
    *object = nullptr;
    const std::wstring node = toolkit::widen(server.node);
    COSERVERINFO info{};
    info.pwszName = const_cast<LPWSTR>(node.c_str());
    MULTI_QI query{&iid, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(server.classId, nullptr, server.classContext, node.empty() ? nullptr : &info, 1,
                                    &query);
    if (SUCCEEDED(hr) && FAILED(query.hr)) hr = query.hr;
    if (SUCCEEDED(hr) && !query.pItf) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        if (query.pItf) query.pItf->Release();
        return hr;
    }
    *object = query.pItf;
    return S_OK;
}

// The monitor's own thread joins the multithreaded apartment for the length
// of one question to a server.
struct InApartment {
    HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~InApartment() {
        if (SUCCEEDED(joined)) CoUninitialize();
    }
};

// Adds an inactive group to the server and hands its IOPCItemMgt to use(),
// then removes it; the first failure on that way, or S_OK.
template <class Use>
HRESULT withTrialGroup(const ConfiguredServer& server, Use use) {
    IUnknown* object = nullptr;
    HRESULT hr = createFor(server, IID_IOPCServer, &object);
    if (FAILED(hr)) return hr;
    IOPCServer* opcServer = static_cast<IOPCServer*>(object);
    OPCHANDLE group = 0;
    DWORD revisedRate = 0;
    IUnknown* items = nullptr;
    hr = opcServer->AddGroup(L"", FALSE, 1000, 0, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &group, &revisedRate,
                             IID_IOPCItemMgt, &items);
    if (SUCCEEDED(hr) && items) use(items);
    if (items) items->Release();
    if (SUCCEEDED(hr)) opcServer->RemoveGroup(group, TRUE);
    opcServer->Release();
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT tryCreateServer(const ConfiguredServer& server) {
    const InApartment apartment;
    IUnknown* object = nullptr;
    const HRESULT hr = createFor(server, IID_IUnknown, &object);
    if (object) object->Release();
    return hr;
}

HRESULT tryCreateGroup(const ConfiguredServer& server) {
    const InApartment apartment;
    return withTrialGroup(server, [](IUnknown*) {});
}

bool offersDataCallbacks(const ConfiguredServer& server) {
    const InApartment apartment;
    bool offers = true;
    withTrialGroup(server, [&offers](IUnknown* items) {
        // The same question the library asks: a container, and its data point.
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        offers = SUCCEEDED(items->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) &&
                 container && SUCCEEDED(container->FindConnectionPoint(IID_IOPCDataCallback, &point)) && point;
        if (point) point->Release();
        if (container) container->Release();
    });
    return offers;
}

}  // namespace monitor
