#include "tools/monitor/session.h"

#include <windows.h>

#include <cstdio>

#include "tools/host_support/message_box_catcher.h"
#include "tools/monitor/configured_servers.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/stop_request.h"
#include "tools/monitor/value_compare.h"

namespace monitor {

namespace {

// A directory of that name counts as missing, so connect then reports "not found" rather than
// "faulty".
bool fileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Exact case and no dot required: "plantosf" passes, "plant.OSF" does not.
bool endsWithOsf(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "osf") == 0;
}

}  // namespace

std::string defaultConfigPath() {
    char module[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string path(module, length);
    size_t slash = path.find_last_of("\\/");
    // Keeps the separator: "C:\tools\monitor.exe" gives "C:\tools\" and so
    // "C:\tools\monitor-example.osf". Without a separator the bare file name is left, which
    // Windows resolves against the current directory.
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "monitor-example.osf";
}

Session::Session(const TagwireApi& api, const Options& options)
    : api_(api),
      options_(options),
      printer_(options.format,
               options.csvSeparator != 0 ? options.csvSeparator : defaultCsvSeparator(systemDecimalSeparator())) {}

Session::~Session() {
    if (connected_) api_.disconnect();
}

int Session::connect(const std::string& configPath) {
    int result;
    // Declared outside the block so that the texts outlive the catcher, which exists only around
    // the connect call; they are printed once it is gone.
    std::vector<CaughtBox> boxes;
    {
        MessageBoxCatcher catcher;
        result = api_.connect(configPath.c_str());
        boxes = catcher.boxes();
    }
    for (const CaughtBox& box : boxes) {
        warn("monitor: tagwire reported \"%s\" (message box \"%s\", answered)\n", box.text.c_str(),
                     box.caption.c_str());
    }
    // Result 1 returns with connected_ still false, so the destructor does not disconnect.
    if (result == 1) {
        if (!fileExists(configPath)) {
            warn("monitor: configuration file not found: %s\n", configPath.c_str());
        } else {
            warn(
                         "monitor: configuration file is faulty: %s\n"
                         "  (make it with osftool; names ending in \"osf\" must hold the library's own format,\n"
                         "  other names a toolkit archive)\n",
                         configPath.c_str());
            if (!endsWithOsf(configPath)) {
                warn("  note: the name does not end in lower-case \"osf\", so it was read as a "
                                     "toolkit archive\n");
            }
        }
        return kExitConfiguration;
    }
    // Set before the remaining results are examined: after a failed server start or an unexpected
    // result the destructor still has to disconnect.
    connected_ = true;
    configPath_ = configPath;
    if (result == 2) {
        warn("monitor: the configuration %s was loaded, but starting its servers failed\n",
                     configPath.c_str());
        return kExitServer;
    }
    if (result != 0) {
        warn("monitor: OPCconnect returned the unexpected result %d\n", result);
        return kExitServer;
    }
    items_ = fetchItemList(api_, false);
    return kExitOk;
}

// "Plant/Boiler/Temp" has delimiters at 5 and 12, so 12 - 5 - 1 = 6 characters from position 6
// give "Boiler". Later delimiters stay part of the item name; with only one delimiter, everything
// after it is returned.
std::string Session::groupOf(const std::string& path) const {
    const char delimiter = static_cast<char>(options_.delimiter);
    const size_t first = path.find(delimiter);
    if (first == std::string::npos) return std::string();
    const size_t second = path.find(delimiter, first + 1);
    return path.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string Session::serverOf(const std::string& path) const {
    size_t cut = path.find(static_cast<char>(options_.delimiter));
    return cut == std::string::npos ? path : path.substr(0, cut);
}

// Meaningful after checkServers has filled the map; a name that is not in it counts as
// unreachable.
bool Session::serverReachable(const std::string& server) const {
    auto found = serverAnswered_.find(server);
    return found != serverAnswered_.end() && found->second;
}

namespace {

// An item the server never added keeps type EMPTY and no access rights.
bool neverAdded(const ItemEntry& item) { return item.typeCode == '0' && item.access == 'u'; }

// The result points into `servers` and is valid only as long as that vector is unchanged.
const ConfiguredServer* configuredServer(const std::vector<ConfiguredServer>& servers, const std::string& name) {
    for (const ConfiguredServer& server : servers) {
        if (server.name == name) return &server;
    }
    return nullptr;
}

// E_NOINTERFACE from a server in another process: COM carries the OPC
// interfaces out of it only through a proxy/stub registered for programs of
// the caller's bitness. The usual case: 32-bit LabVIEW (or this 32-bit
// monitor) on 64-bit Windows, with only a 64-bit OPC proxy registered.
void explainMissingProxy() {
#ifdef _WIN64
    warn("  No OPC proxy is registered for 64-bit programs on this computer, and a server in another process\n"
         "  is reached only through one. Where no OPC software installed one, register the 64-bit proxy:\n"
         "    regsvr32 bin\\x64\\tagwire_opcproxy.dll   (as administrator; see docs/opc-proxy.md)\n");
#else
    warn("  No OPC proxy is registered for 32-bit programs on this computer, and a server in another process\n"
         "  is reached only through one. Where no OPC software installed one, register the 32-bit proxy; on\n"
         "  64-bit Windows with the 32-bit regsvr32:\n"
         "    %%SystemRoot%%\\SysWOW64\\regsvr32.exe bin\\x86\\tagwire_opcproxy.dll   (as administrator; see docs/opc-proxy.md)\n");
#endif
}

// The quality tagwire gives each item of a server or group it could not
// create, with the reason as read result.
bool notConnected(const ChangeEntry& entry) { return entry.quality.compare(0, 19, "BAD (not connected)") == 0; }

// The results with which a server refuses one item rather than a group.
bool refusesTheItem(int32_t result) {
    switch (static_cast<uint32_t>(result)) {
    case 0xC0040004u:  // OPC_E_BADTYPE
    case 0xC0040007u:  // OPC_E_UNKNOWNITEMID
    case 0xC0040008u:  // OPC_E_INVALIDITEMID
    case 0xC004000Au:  // OPC_E_UNKNOWNPATH
    case 0xC0040006u:  // OPC_E_BADRIGHTS
        return true;
    default:
        return false;
    }
}

// Says why no item of a server was added. tagwire put the reason in the
// queue: `notCreated` when it could not create the server, `groupsRefused`
// when the server refused its groups; without either the monitor creates the
// class itself to find out.
void explainUnreachable(const std::string& name, int itemCount, const ConfiguredServer* server, HRESULT notCreated,
                        HRESULT groupsRefused) {
    if (server && SUCCEEDED(notCreated) && FAILED(groupsRefused)) {
        warn("monitor: server \"%s\" (class %s) can be created, but none of its %d item(s) was added:\n"
             "  its groups were not created on it: %s\n",
             name.c_str(), server->classIdText.c_str(), itemCount, describeResult(groupsRefused).c_str());
        if (groupsRefused == E_NOINTERFACE) explainMissingProxy();
        return;
    }
    const HRESULT created = FAILED(notCreated) ? notCreated : (server ? tryCreateServer(*server) : S_OK);
    const std::string where = server && !server->node.empty() ? "on node \"" + server->node + "\"" : "on this computer";
    if (!server) {
        warn("monitor: server \"%s\" is not reachable: none of its %d item(s) was added\n"
             "  (is the server installed and registered, are node name and class ID right, may this\n"
             "  user reach it through DCOM?)\n",
             name.c_str(), itemCount);
    } else if (created == REGDB_E_CLASSNOTREG) {
        warn("monitor: server \"%s\" is not reachable: its class ID %s is not registered %s\n"
             "  (%s)\n"
             "  Install the server, or register it: regsvr32 SERVER.dll for an in-process server, SERVER.exe\n"
             "  /RegServer for a local one. monitor --list-servers shows the ProgID and class ID of each\n"
             "  registered local server; the configuration must name one of those class IDs.\n",
             name.c_str(), server->classIdText.c_str(), where.c_str(), describeResult(created).c_str());
    } else if (FAILED(created)) {
        warn("monitor: server \"%s\" is not reachable: creating its class %s %s failed: %s\n"
             "  (are node name and class ID right, does the server start, may this user reach it through DCOM?)\n",
             name.c_str(), server->classIdText.c_str(), where.c_str(), describeResult(created).c_str());
        if (created == E_NOINTERFACE) explainMissingProxy();
    } else if (!server->publicGroups.empty()) {
        return;  // its groups are public: said per group
    } else {
        // What tagwire met on the way to a group: the server's interface
        // (which only a proxy carries out of its process) or the group itself.
        const HRESULT grouped = tryCreateGroup(*server);
        warn("monitor: server \"%s\" (class %s) can be created, but none of its %d item(s) was added:\n"
             "  its groups were not created on it%s%s\n",
             name.c_str(), server->classIdText.c_str(), itemCount, FAILED(grouped) ? ": " : "",
             FAILED(grouped) ? describeResult(grouped).c_str() : "");
        if (grouped == E_NOINTERFACE) explainMissingProxy();
    }
}

}  // namespace

bool Session::checkServers() {
    std::map<std::string, int> itemCount;
    for (const ItemEntry& item : items_) {
        const std::string server = serverOf(item.path);
        itemCount[server]++;
        serverAnswered_[server] = serverAnswered_[server] || !neverAdded(item);
    }
    // tagwire told each item it could not add why, in the queue: BAD not
    // connected with the reason its server could not be created
    // (REGDB_E_CLASSNOTREG, ...), or BAD config error with the server's refusal
    // of the item or its group (OPC_E_UNKNOWNITEMID, ...). The entries stay queued for the
    // watch. An item told neither way is read from the cache once: tagwire
    // answers that at once with the item's add result.
    std::map<std::string, int32_t> addResults;
    std::map<std::string, int32_t> notCreated;  // server -> why it could not be created
    for (const ItemEntry& item : items_) {
        if (!neverAdded(item)) continue;
        ChangeEntry entry;
        bool told = takeWaitingOf(item.path, entry);
        if (!told) {
            api_.readValue(item.path.c_str(), 1);
            told = takeWaitingOf(item.path, entry);
        }
        if (!told) continue;
        pending_.push_back(entry);
        if (entry.readResult >= 0) continue;
        if (notConnected(entry)) {
            notCreated.emplace(serverOf(item.path), entry.readResult);
        } else {
            addResults[item.path] = entry.readResult;
            serverAnswered_[serverOf(item.path)] = true;
        }
    }
    // A server whose every item was refused with one result that is no
    // item's own refused its groups (AddGroup failed): said once, for the server.
    std::map<std::string, int32_t> groupsRefused;
    for (const auto& server : serverAnswered_) {
        bool anyAddedHere = false;
        bool common = true;
        int32_t result = 0;
        int refused = 0;
        for (const ItemEntry& item : items_) {
            if (serverOf(item.path) != server.first) continue;
            if (!neverAdded(item)) anyAddedHere = true;
            auto added = addResults.find(item.path);
            if (added == addResults.end()) {
                common = false;
                continue;
            }
            if (refused++ > 0 && added->second != result) common = false;
            result = added->second;
        }
        if (!anyAddedHere && common && refused > 0 && !refusesTheItem(result)) groupsRefused[server.first] = result;
    }
    for (const auto& refused : groupsRefused) {
        serverAnswered_[refused.first] = false;
        for (const ItemEntry& item : items_) {
            if (serverOf(item.path) == refused.first) addResults.erase(item.path);
        }
    }
    const std::vector<ConfiguredServer> configured = readConfiguredServers(configPath_);
    bool anyAdded = false;
    allAnswered_ = true;
    for (const auto& server : serverAnswered_) {
        if (!server.second) {
            allAnswered_ = false;
            auto why = notCreated.find(server.first);
            auto refused = groupsRefused.find(server.first);
            explainUnreachable(server.first, itemCount[server.first], configuredServer(configured, server.first),
                               why == notCreated.end() ? S_OK : static_cast<HRESULT>(why->second),
                               refused == groupsRefused.end() ? S_OK : static_cast<HRESULT>(refused->second));
        }
    }
    std::map<std::string, int> publicGroupsMissing;  // "server" + delimiter + "group" -> items
    for (const ItemEntry& item : items_) {
        if (!neverAdded(item)) {
            anyAdded = true;
            continue;
        }
        const std::string server = serverOf(item.path);
        const ConfiguredServer* record = configuredServer(configured, server);
        const std::string group = groupOf(item.path);
        auto added = addResults.find(item.path);
        // A public group that is there but lacks the item refuses it as an
        // unknown item ID; any other refusal is the group's own.
        const bool publicGroup = record && record->publicGroups.count(group);
        if (publicGroup && (added == addResults.end() || static_cast<uint32_t>(added->second) != 0xC0040007u)) {
            publicGroupsMissing[group.empty() ? server : server + static_cast<char>(options_.delimiter) + group]++;
            continue;
        }
        if (added != addResults.end()) {
            warn("monitor: the server did not add item %s: %s\n", item.path.c_str(),
                 describeResult(added->second).c_str());
            continue;
        }
        if (serverReachable(server)) {
            warn("monitor: the server did not add item %s (its group was not created on the server)\n",
                 item.path.c_str());
        }
    }
    for (const auto& added : addResults) {
        const uint32_t code = static_cast<uint32_t>(added.second);
        if (code == 0xC0040007u || code == 0xC0040008u) {  // OPC_E_UNKNOWNITEMID, OPC_E_INVALIDITEMID
            warn("  (the server answered; check the item IDs of the configuration: they are compared exactly,\n"
                 "  case included, and --list-items --descriptions shows the items the server added)\n");
            break;
        }
    }
    // A server without data callbacks (OPC DA 1.0) gets its callback groups
    // read at their update rates: said once, so that nobody waits for callbacks.
    for (const ConfiguredServer& server : configured) {
        if (server.callbackGroups.empty() || !serverReachable(server.name) || offersDataCallbacks(server)) continue;
        std::string groups;
        for (const auto& group : server.callbackGroups) {
            groups += (groups.empty() ? "" : ", ") + group.first + " (every " + std::to_string(group.second) + " ms)";
        }
        warn("monitor: server \"%s\" sends no data changes (an OPC DA 1.0 server has no callbacks): its callback\n"
             "  groups are read at their update rates instead: %s\n",
             server.name.c_str(), groups.c_str());
    }
    for (const auto& missing : publicGroupsMissing) {
        warn("monitor: %s is a public group that the server does not offer (it has no public group of\n"
             "  that name, or no public groups at all, as OPC DA 1.0 servers): none of its %d item(s) was added\n",
             missing.first.c_str(), missing.second);
    }
    if (items_.empty()) {
        warn("monitor: the configuration holds no items\n");
    } else if (!anyAdded) {
        warn("monitor: no item of the configuration was added\n");
    }
    return anyAdded;
}

// The pointer leads into items_ and is valid until connect fills that list again.
const ItemEntry* Session::findItem(const std::string& path) const {
    for (const ItemEntry& item : items_) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

bool Session::takeWaitingOf(const std::string& path, ChangeEntry& entry) {
    bool found = false;
    std::deque<ChangeEntry> kept;
    // Separates the entries by path without reordering them. A later match overwrites an earlier
    // one, so `entry` ends up with the newest and is left untouched when nothing matches.
    auto sort = [&](const ChangeEntry& taken) {
        if (taken.path == path) {
            entry = taken;
            found = true;
        } else {
            kept.push_back(taken);
        }
    };
    // The parked entries were taken earlier, so they go first; otherwise an old entry could
    // replace a newer one, and the kept ones would lose their order.
    for (const ChangeEntry& waiting : pending_) sort(waiting);
    ChangeEntry taken;
    int remaining = 0;
    while (api_.checkQueue() > 0 && takeEntry(api_, taken, remaining)) sort(taken);
    pending_.swap(kept);
    return found;
}

bool Session::pump(double seconds, const std::function<bool(const ChangeEntry&)>& onEntry,
                   const std::function<bool()>& idle) {
    // Under load the queue may never run empty: the deadline and the idle
    // work (reconnect tries, read-back retries) come at least this often,
    // however fast entries keep arriving.
    constexpr ULONGLONG kRoundMs = 50;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (stopRequested()) return true;
        const ULONGLONG roundStart = GetTickCount64();
        auto roundLeft = [&] { return GetTickCount64() - roundStart < kRoundMs; };
        ChangeEntry entry;
        int remaining = 0;
        bool took = false;
        while (!pending_.empty() && roundLeft()) {
            entry = pending_.front();
            pending_.pop_front();
            took = true;
            if (onEntry(entry)) return true;
            if (stopRequested()) return true;
        }
        while (roundLeft() && api_.checkQueue() > 0 && takeEntry(api_, entry, remaining)) {
            took = true;
            if (onEntry(entry)) return true;
            if (stopRequested()) return true;
        }
        if (idle && idle()) return true;
        if (seconds >= 0 && static_cast<double>(GetTickCount64() - start) >= seconds * 1000.0) return false;
        if (!took) Sleep(20);
    }
}

}  // namespace monitor
