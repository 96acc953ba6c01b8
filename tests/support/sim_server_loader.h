// simserver.dll loaded into the calling process and its classes registered,
// so that COM finds the simulation server in-process; its control functions
// are then bound by name.
#pragma once

#include <windows.h>

#include <string>

#include "tools/simserver/simserver_control.h"

// Loads simserver.dll (beside the program) and calls its DllRegisterServer.
// The module, or null with the reason in *problem.
HMODULE loadSimServer(std::string* problem);

// Binds the export `name` of `module` to `out`; false, with the reason added
// to *problem, when the module lacks it.
bool bindSimExport(HMODULE module, const char* name, void** out, std::string* problem);

template <class F>
bool bindSimExport(HMODULE module, const char* name, F& out, std::string* problem) {
    void* address = nullptr;
    const bool found = bindSimExport(module, name, &address, problem);
    out = reinterpret_cast<F>(address);
    return found;
}

// Every control function of the simulation server (simserver_control.h), named
// without the sim_ prefix: sim_add_item is addItem. A new control gets its
// member here and its line in simControls, so that every test can reach it.
struct SimControls {
    HMODULE module = nullptr;
    // The controls reach simserver.exe, in a process of its own (a test program
    // run with --sim-exe, see sim_exe_link.h); module is then null, and the
    // DLL's own controls (setUnloadWait, setHierarchicalBrowse) stay null.
    bool overExe = false;
    decltype(&sim_set_unload_wait) setUnloadWait = nullptr;
    decltype(&sim_reset) reset = nullptr;
    decltype(&sim_add_item) addItem = nullptr;
    decltype(&sim_remove_item) removeItem = nullptr;
    decltype(&sim_add_items_bulk) addItemsBulk = nullptr;
    decltype(&sim_set_value) setValue = nullptr;
    decltype(&sim_set_value_text) setValueText = nullptr;
    decltype(&sim_set_quality) setQuality = nullptr;
    decltype(&sim_set_timestamp) setTimestamp = nullptr;
    decltype(&sim_set_vqt) setVqt = nullptr;
    decltype(&sim_set_vqt_prefix) setVqtPrefix = nullptr;
    decltype(&sim_bump_prefix) bumpPrefix = nullptr;
    decltype(&sim_get_item) getItem = nullptr;
    decltype(&sim_set_analog_range) setAnalogRange = nullptr;
    decltype(&sim_fail_item_reads) failItemReads = nullptr;
    decltype(&sim_fail_item_writes) failItemWrites = nullptr;
    decltype(&sim_fail_call) failCall = nullptr;
    decltype(&sim_hold_call) holdCall = nullptr;
    decltype(&sim_wait_held_call) waitHeldCall = nullptr;
    decltype(&sim_release_call) releaseCall = nullptr;
    decltype(&sim_shutdown) shutdown = nullptr;
    decltype(&sim_set_server_state) setServerState = nullptr;
    decltype(&sim_run_simulation) runSimulation = nullptr;
    decltype(&sim_force_cycle) forceCycle = nullptr;
    decltype(&sim_set_async_delay) setAsyncDelay = nullptr;
    decltype(&sim_marshal_callbacks) marshalCallbacks = nullptr;
    decltype(&sim_set_hierarchical_browse) setHierarchicalBrowse = nullptr;
    decltype(&sim_record_clear) recordClear = nullptr;
    decltype(&sim_record_enable) recordEnable = nullptr;
    decltype(&sim_record_count) recordCount = nullptr;
    decltype(&sim_record_get) recordGet = nullptr;
    decltype(&sim_record_count_of) recordCountOf = nullptr;
    decltype(&sim_last_call_thread) lastCallThread = nullptr;
    decltype(&sim_last_logon_user) lastLogonUser = nullptr;
    decltype(&sim_live_servers) liveServers = nullptr;
    decltype(&sim_live_groups) liveGroups = nullptr;
    decltype(&sim_outstanding_refs) outstandingRefs = nullptr;
    decltype(&sim_advised_sinks) advisedSinks = nullptr;
    decltype(&sim_add_public_group) addPublicGroup = nullptr;
};

// Loads and registers simserver.dll and binds every control function, once
// per process (with --sim-exe: starts simserver.exe and binds its controls
// instead); null, with the reason in *problem, when it cannot.
SimControls* simControls(std::string* problem);
