/*
 * Copies what the registry walk reports into a list, and pairs a description and program with an
 * entry of that list, using each entry once.
 */
#include "tools/monitor/server_registry.h"

#include "tagwire/registered_servers.h"

namespace monitor {

std::vector<RegisteredServer> findRegisteredServers() {
    std::vector<RegisteredServer> servers;
    tagwire::walkRegisteredServers(
        [&servers](const char* progId, const char* classId, const char* description, const char* executable) {
            servers.push_back({progId, classId, description, executable});
        });
    return servers;
}

const RegisteredServer* matchRegistered(const std::vector<RegisteredServer>& registered, std::vector<bool>& used,
                                        const std::string& description, const std::string& executable) {
    // Marks from earlier calls survive, so one vector, empty at first, serves a whole series of
    // calls.
    used.resize(registered.size(), false);
    for (size_t i = 0; i < registered.size(); ++i) {
        // Identical entries are told apart by order alone: the first call gets the first, the next
        // call the second.
        if (!used[i] && registered[i].description == description && registered[i].executable == executable) {
            used[i] = true;
            return &registered[i];
        }
    }
    return nullptr;
}

}  // namespace monitor
