// simserver.exe, the simulation server as a local server, reached from a test
// program: its registration (and the proxy's) for the run, its control object,
// and the control functions of simserver_control.h with the same signatures,
// carried to the server process, so test bodies written against the
// in-process server run against the EXE unchanged.
//
// One server process serves the whole test program: connect() starts it (its
// control object keeps it running), the program's tests share it (sim_reset
// between them), disconnect() releases the control object, waits until the
// server ended by itself and removes the registrations.
//
// A 64-bit program given --sim-exe32=FOLDER as well reaches the 32-bit
// simserver.exe of FOLDER instead of the one beside it: connect() registers
// FOLDER's 32-bit tagwire_opcproxy.dll through the 32-bit regsvr32 (the
// server's process marshals with it), its own 64-bit proxy as always, and the
// 32-bit EXE (which registers itself in the 32-bit registry view).
#pragma once

#include <windows.h>

#include <string>

#include "tools/simserver/simserver_control.h"

namespace simlink {

// Whether the program was started with --sim-exe: its tests then reach the
// simulation as simserver.exe instead of loading simserver.dll.
bool requested();

// The class ID text a test names for one of simserver.dll's classes, as the
// run reaches it: with --sim-exe the EXE's class of the same version.
const char* classIdText(const char* dllClassIdText);

// Registers tagwire_opcproxy.dll and simserver.exe (both beside the program)
// and creates the control object, which starts the server. The calling
// thread joins the multithreaded apartment. The program's first call ends
// any simserver.exe an earlier program left in this prefix
// (leftover_servers.h). False with the reason.
//
// The control object lives on a thread of the link's own, in a
// single-threaded apartment of its own, and every control call below is
// carried out there (the caller waits for it): so the control object's proxy
// never meets the proxies the library under test holds of the same server
// in the multithreaded apartment, which Wine 8.0 does not survive when
// threads unmarshal or release them at once (docs/developing.md, Tests).
// Control calls are therefore made one at a time.
bool connect(std::string* problem);

// Releases the control object and waits (test deadline) until the server
// process ended; then removes both registrations. False with the reason
// (the server is then still running, or ended with a failure code).
bool disconnect(std::string* problem);

// Releases the control object alone (the registrations stay): the server
// then runs on only while clients hold its objects. Gives the server's
// process ID (0 when not connected).
DWORD releaseControl();

// Forgets a server process that was killed: drops the control object's proxy
// (its release does not wait for the dead process) and keeps the
// registrations, so that connect() starts a new server.
void abandonKilledServer();

// True between connect() and disconnect(), releaseControl() or
// abandonKilledServer().
bool connected();

// The server's process ID (0 when not connected).
DWORD serverProcessId();

// The control functions, on the server process: every SIM_CONTROL of the
// control list (tools/simserver/sim_control_list.h), declared as
// simserver_control.h declares it. Each returns what the function of that
// name returns in process, or -1 (sim_last_call_thread: 0) when the call did
// not reach the server. (The list's SIM_DLL_CONTROLs are the in-process
// DLL's alone.)
#define SIM_CONTROL(name, ...) decltype(::sim_##name) sim_##name;
#include "tools/simserver/sim_control_list.h"

// Asks the server to stop: every client gets the shutdown request, no new
// client is taken, and the process ends once everything is released.
int stopServer(const wchar_t* reason);

}  // namespace simlink
