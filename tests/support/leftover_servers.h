// simserver.exe left running in this Wine prefix by a test program that was
// ended from outside (CTest's time limit kills the program, not the server
// COM started for it): it keeps its class registered and the dead program's
// references, so it would serve the next program of the prefix and never end.
//
// Found by a Toolhelp snapshot: under Wine it lists the processes of this
// program's wineserver, and each prefix has a wineserver of its own, so a
// simserver.exe found there is this prefix's and no other's.
#pragma once

#include <string>

namespace simlink {

// Ends every simserver.exe of this prefix, waits (test deadline) until each
// ended and then restarts rpcss, which would keep a dead server's
// registration. The number ended, or -1 with the reason.
int endLeftoverServers(std::string* problem);

// The same, once per program: before the program's first server start
// (connect() calls it), when no server of its own can be running yet.
bool endLeftoverServersOnce(std::string* problem);

}  // namespace simlink
