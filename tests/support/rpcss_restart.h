// Wine's rpcss keeps the class registration of a local server that was
// killed (the server never revoked it), so activation of that class keeps
// failing with RPC_S_SERVER_UNAVAILABLE, even from new processes, until rpcss
// itself restarts. Tests that kill a server end rpcss before they start the
// server again; COM starts a new rpcss on its next activation. (Windows
// cleans up after a dead server itself; there rpcss is never touched.)
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The ids of this Wine session's (this computer's, on Windows) processes
// whose executable has the name (case ignored).
std::vector<DWORD> processesNamed(const char* name);

// Ends this Wine session's rpcss.exe and waits (test deadline) until it has
// ended. True also when no rpcss runs (nothing to undo, e.g. on Windows where
// the process is not found by that name); false with the reason otherwise.
bool restartRpcss(std::string* problem);
