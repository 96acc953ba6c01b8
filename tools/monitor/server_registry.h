// The registry entries behind tagwire's server list: its lines give a
// server's description and program, while a configuration needs its class ID
// (and a user knows it by its ProgID), which the list leaves out.
#pragma once

#include <string>
#include <vector>

namespace monitor {

struct RegisteredServer {
    std::string progId;
    std::string classId;
    std::string description;
    std::string executable;
};

// Every server that tagwire's server list takes, found by the same walk of
// the registry (tagwire/registered_servers.h).
std::vector<RegisteredServer> findRegisteredServers();

// The entry of `registered` with this description and program that is not
// in `used` yet (marked used), or null.
const RegisteredServer* matchRegistered(const std::vector<RegisteredServer>& registered, std::vector<bool>& used,
                                        const std::string& description, const std::string& executable);

}  // namespace monitor
