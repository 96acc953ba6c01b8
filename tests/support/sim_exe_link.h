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

struct ISimControl;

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

// The control object (null when not connected); +0.
ISimControl* control();

// The control functions, on the server process. Each returns what the
// function of that name returns in process, or -1 when the call did not
// reach the server. (sim_set_unload_wait is the in-process DLL's alone.)
int sim_reset(void);
int sim_add_item(const wchar_t* item_id, VARTYPE vt, DWORD rights, const wchar_t* description, const VARIANT* value);
int sim_remove_item(const wchar_t* item_id);
int sim_add_items_bulk(const wchar_t* prefix, int count, VARTYPE vt);
int sim_set_value(const wchar_t* item_id, const VARIANT* value);
int sim_set_value_text(const wchar_t* item_id, const wchar_t* text);
int sim_set_quality(const wchar_t* item_id, WORD quality);
int sim_set_timestamp(const wchar_t* item_id, unsigned long long filetime);
int sim_set_vqt(const wchar_t* item_id, const VARIANT* value, WORD quality, unsigned long long filetime);
int sim_set_vqt_prefix(const wchar_t* prefix, const VARIANT* value, WORD quality, unsigned long long filetime);
int sim_bump_prefix(const wchar_t* prefix);
int sim_get_item(const wchar_t* item_id, VARIANT* value, WORD* quality, unsigned long long* filetime);
int sim_set_analog_range(const wchar_t* item_id, double low, double high);
int sim_add_public_group(const wchar_t* name, DWORD update_rate, const wchar_t* const* item_ids, int count);
int sim_fail_item_reads(const wchar_t* item_id, int count, HRESULT hr);
int sim_fail_item_writes(const wchar_t* item_id, int count, HRESULT hr);
int sim_fail_call(const char* method, int count, HRESULT hr);
int sim_hold_call(const char* method);
int sim_wait_held_call(const char* method, int timeout_ms);
int sim_release_call(const char* method);
int sim_shutdown(const wchar_t* reason);
int sim_set_server_state(int state);
int sim_run_simulation(int run);
int sim_force_cycle(void);
int sim_set_async_delay(int ms);
int sim_marshal_callbacks(int on);
int sim_record_clear(void);
int sim_record_enable(int on);
int sim_record_count(void);
int sim_record_get(int index, char* buffer, int size);
int sim_record_count_of(const char* method);
unsigned long sim_last_call_thread(const char* method);
int sim_last_logon_user(char* buffer, int size);
int sim_live_servers(void);
int sim_live_groups(void);
int sim_outstanding_refs(void);
int sim_advised_sinks(void);

// Asks the server to stop: every client gets the shutdown request, no new
// client is taken, and the process ends once everything is released.
int stopServer(const wchar_t* reason);

}  // namespace simlink
