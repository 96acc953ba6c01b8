// The test host: tagwire.dll loaded with LoadLibrary and its exports bound by
// name, as LabVIEW binds them; the simulation server's control functions;
// configurations built with osftool; message boxes caught with a CBT hook.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "tagwire/tagwire.h"
#include "tests/support/queue_entry.h"
#include "tests/support/sim_server_loader.h"
#include "tools/host_support/message_box_catcher.h"
#include "tools/host_support/tagwire_binding.h"
#include "tools/simserver/simserver_control.h"

// Loads tagwire.dll and binds every export by its plain name, checking that the
// decorated name gives the same address. Empty text on success. The DLL is
// the one beside the program, or the one the option --tagwire-dll=PATH names
// (the clang-built one, tests/clang).
std::string loadTagwireHost(TagwireApi& api);

// Loads simserver.dll, registers its classes and binds its control functions
// (once per process; with --sim-exe: starts simserver.exe and binds its
// controls instead). Empty text on success.
std::string loadSimulation();
// The bound controls; every one null until loadSimulation succeeded.
SimControls& simServer();

// A folder of this test run's own, under the temporary folder; ends in '\'.
const std::string& scratchFolder();

// Builds a configuration file from an osftool description; the file's path,
// or "" (with the reason in *error) when osftool failed.
std::string buildConfiguration(const std::string& name, const std::string& description, std::string* error);

// A description of the simulation server "Sim" with one group "G" holding the
// given item IDs; classId "" = the simulation server's DA 3.0 class (with
// --sim-exe the EXE's).
std::string simDescription(const std::vector<std::string>& itemIds, const std::string& classId = "");

// Polls OPCcheckQueue until at least `count` entries wait or timeoutMs pass;
// gives the last count seen.
int waitForEntries(const TagwireApi& api, int count, DWORD timeoutMs);

// Takes every waiting entry.
std::vector<QueueEntry> drainQueue(const TagwireApi& api);

// Threads of this process now (Toolhelp32).
int processThreadCount();

// FILETIME as 64 bits for a UTC calendar time.
unsigned long long utcFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms);

// The item path "Sim<d>G<d>itemId" with the default delimiter.
std::string simPath(const std::string& itemId);
