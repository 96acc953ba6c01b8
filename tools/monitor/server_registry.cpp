#include "tools/monitor/server_registry.h"

#include <windows.h>

namespace monitor {

namespace {

// The default value of `subkey` under `key` (empty subkey: the key's own).
bool defaultValue(HKEY key, const char* subkey, std::string& out) {
    LONG size = 0;
    if (RegQueryValueA(key, subkey, nullptr, &size) != ERROR_SUCCESS) return false;
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    if (RegQueryValueA(key, subkey, &text[0], &size) != ERROR_SUCCESS) return false;
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    out = text;
    return true;
}

}  // namespace

std::vector<RegisteredServer> findRegisteredServers() {
    std::vector<RegisteredServer> servers;
    char name[MAX_PATH + 1];
    for (DWORD index = 0; RegEnumKeyA(HKEY_CLASSES_ROOT, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_CLASSES_ROOT, name, &key) != ERROR_SUCCESS) continue;
        RegisteredServer server;
        std::string marker;
        if (defaultValue(key, "OPC", marker) && defaultValue(key, "CLSID", server.classId)) {
            defaultValue(key, nullptr, server.description);
            HKEY classKey = nullptr;
            const std::string classPath = "Software\\CLASSES\\CLSID\\" + server.classId;
            if (RegOpenKeyA(HKEY_LOCAL_MACHINE, classPath.c_str(), &classKey) == ERROR_SUCCESS) {
                if (defaultValue(classKey, "LocalServer32", server.executable)) {
                    server.progId = name;
                    servers.push_back(server);
                }
                RegCloseKey(classKey);
            }
        }
        RegCloseKey(key);
    }
    return servers;
}

const RegisteredServer* matchRegistered(const std::vector<RegisteredServer>& registered, std::vector<bool>& used,
                                        const std::string& description, const std::string& executable) {
    used.resize(registered.size(), false);
    for (size_t i = 0; i < registered.size(); ++i) {
        if (!used[i] && registered[i].description == description && registered[i].executable == executable) {
            used[i] = true;
            return &registered[i];
        }
    }
    return nullptr;
}

}  // namespace monitor
