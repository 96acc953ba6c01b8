#include "tools/monitor/session.h"

#include <windows.h>

#include <cstdio>

#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/message_box_catcher.h"
#include "tools/monitor/stop_request.h"

namespace monitor {

namespace {

bool fileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool endsWithOsf(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "osf") == 0;
}

}  // namespace

std::string defaultConfigPath() {
    char module[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string path(module, length);
    size_t slash = path.find_last_of("\\/");
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "monitor-example.osf";
}

Session::~Session() {
    if (connected_) api_.disconnect();
}

int Session::connect(const std::string& configPath) {
    int result;
    std::vector<MessageBoxCatcher::Box> boxes;
    {
        MessageBoxCatcher catcher;
        result = api_.connect(configPath.c_str());
        boxes = catcher.boxes();
    }
    for (const MessageBoxCatcher::Box& box : boxes) {
        warn("monitor: tagwire reported \"%s\" (message box \"%s\", answered)\n", box.text.c_str(),
                     box.caption.c_str());
    }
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
    connected_ = true;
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

std::string Session::serverOf(const std::string& path) const {
    size_t cut = path.find(static_cast<char>(options_.delimiter));
    return cut == std::string::npos ? path : path.substr(0, cut);
}

bool Session::serverReachable(const std::string& server) const {
    auto found = serverAnswered_.find(server);
    return found != serverAnswered_.end() && found->second;
}

bool Session::checkServers() {
    // An item the server never added keeps type EMPTY and no access rights:
    // all of a server's items so means the server did not answer.
    std::map<std::string, int> itemCount;
    for (const ItemEntry& item : items_) {
        std::string server = serverOf(item.path);
        bool added = !(item.typeCode == '0' && item.access == 'u');
        itemCount[server]++;
        serverAnswered_[server] = serverAnswered_[server] || added;
    }
    bool any = false;
    for (const auto& server : serverAnswered_) {
        if (server.second) {
            any = true;
            continue;
        }
        warn(
                     "monitor: server \"%s\" is not reachable: none of its %d item(s) was added\n"
                     "  (is the server installed and registered, are node name and class ID right, may this\n"
                     "  user reach it through DCOM?)\n",
                     server.first.c_str(), itemCount[server.first]);
    }
    for (const ItemEntry& item : items_) {
        if (serverReachable(serverOf(item.path)) && item.typeCode == '0' && item.access == 'u') {
            warn("monitor: the server did not add item %s (unknown item ID?)\n", item.path.c_str());
        }
    }
    if (items_.empty()) warn("monitor: the configuration holds no items\n");
    return any;
}

const ItemEntry* Session::findItem(const std::string& path) const {
    for (const ItemEntry& item : items_) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

bool Session::takeWaitingOf(const std::string& path, ChangeEntry& entry) {
    bool found = false;
    std::deque<ChangeEntry> kept;
    auto sort = [&](const ChangeEntry& taken) {
        if (taken.path == path) {
            entry = taken;
            found = true;
        } else {
            kept.push_back(taken);
        }
    };
    for (const ChangeEntry& waiting : pending_) sort(waiting);
    ChangeEntry taken;
    int remaining = 0;
    while (api_.checkQueue() > 0 && takeEntry(api_, taken, remaining)) sort(taken);
    pending_.swap(kept);
    return found;
}

bool Session::pump(double seconds, const std::function<bool(const ChangeEntry&)>& onEntry,
                   const std::function<bool()>& idle) {
    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (stopRequested()) return true;
        ChangeEntry entry;
        int remaining = 0;
        bool took = false;
        while (!pending_.empty()) {
            entry = pending_.front();
            pending_.pop_front();
            took = true;
            if (onEntry(entry)) return true;
            if (stopRequested()) return true;
        }
        while (api_.checkQueue() > 0 && takeEntry(api_, entry, remaining)) {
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
