// What the configuration file says about its servers (class ID, node, which
// groups are public), read with osftool's reader: tagwire's exports give the
// item paths only, and a server that added no item needs these to say why.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace monitor {

struct ConfiguredServer {
    std::string name;
    std::string node;              // empty: this computer
    CLSID classId{};
    std::string classIdText;       // {XXXXXXXX-...}
    DWORD classContext = 0;
    std::set<std::string> publicGroups;
    // Groups that ask for callbacks, each with its update rate (ms).
    std::vector<std::pair<std::string, DWORD>> callbackGroups;
};

// The servers of the file, in file order; empty when the file cannot be read.
std::vector<ConfiguredServer> readConfiguredServers(const std::string& configPath);

// Creates the server's class as tagwire does (node, class context) and lets it
// go at once: the HRESULT tells an unregistered class, a node that does not
// answer or refused rights apart.
HRESULT tryCreateServer(const ConfiguredServer& server);

// Creates the server's OPC interface as tagwire does and adds an inactive
// group to it (removed at once): the first failure on that way (E_NOINTERFACE
// when no proxy carries IOPCServer out of the server's process), or S_OK.
HRESULT tryCreateGroup(const ConfiguredServer& server);

// Whether a group of the server offers data callbacks: it has a connection
// point for IOPCDataCallback (an OPC DA 1.0 server has none, and tagwire then
// reads its callback groups at their update rates). True also when the
// server cannot be asked.
bool offersDataCallbacks(const ConfiguredServer& server);

}  // namespace monitor
