/*
 * Gives the test program one table of simulation control functions, filled on the first call of
 * simControls and kept for the rest of the process. simlink::requested() decides the source:
 * bindAll loads and registers simserver.dll and looks up its exports by name, while bindExe
 * connects to simserver.exe and takes the simlink functions. Both report through one failure text,
 * and a table counts as usable only when its module or its overExe flag is set. The outcome is
 * static, so a failed first attempt is not retried: later callers get null and the same reason.
 */
#include "tests/support/sim_server_loader.h"

#include "tests/support/sim_exe_link.h"

// Nothing here frees the module after success, because addresses taken from it are valid only
// while it stays loaded.
HMODULE loadSimServer(std::string* problem) {
    HMODULE module = LoadLibraryA("simserver.dll");
    if (module == nullptr) {
        if (problem) *problem = "LoadLibrary(simserver.dll) failed: " + std::to_string(GetLastError());
        return nullptr;
    }
    // The calling convention must match the export's: in a 32-bit process a mismatch would
    // unbalance the stack. The step through void* keeps compilers from warning about a cast
    // between unrelated function types.
    auto registerServer =
        reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    // The null test comes first, so a missing export is never called. FAILED looks at the sign of
    // the HRESULT, so S_FALSE still counts as registered.
    if (registerServer == nullptr || FAILED(registerServer())) {
        if (problem) *problem = "DllRegisterServer of simserver.dll failed";
        return nullptr;
    }
    return module;
}

// The template in the header ends up here, since &address is a temporary that cannot bind to its
// F& parameter. The reason is appended, not assigned, so a run of calls collects every missing
// name: "simserver.dll lacks sim_a; simserver.dll lacks sim_b; ". On failure *out is overwritten
// with null.
bool bindSimExport(HMODULE module, const char* name, void** out, std::string* problem) {
    *out = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (*out == nullptr && problem) *problem += std::string("simserver.dll lacks ") + name + "; ";
    return *out != nullptr;
}

namespace {

// Expects an empty failure text on entry, because the text itself is the verdict at the end.
SimControls bindAll(std::string& failure) {
    SimControls bound;
    HMODULE module = loadSimServer(&failure);
    if (module == nullptr) return bound;
    // The results of these calls are ignored on purpose of the shared text: one run names all
    // missing exports. Each pointer type is deduced from the member, but the compiler cannot check
    // the quoted name against it, so a wrong name would bind a function with another signature.
    bindSimExport(module, "sim_set_unload_wait", bound.setUnloadWait, &failure);
    bindSimExport(module, "sim_reset", bound.reset, &failure);
    bindSimExport(module, "sim_add_item", bound.addItem, &failure);
    bindSimExport(module, "sim_remove_item", bound.removeItem, &failure);
    bindSimExport(module, "sim_add_items_bulk", bound.addItemsBulk, &failure);
    bindSimExport(module, "sim_set_value", bound.setValue, &failure);
    bindSimExport(module, "sim_set_value_text", bound.setValueText, &failure);
    bindSimExport(module, "sim_set_quality", bound.setQuality, &failure);
    bindSimExport(module, "sim_set_timestamp", bound.setTimestamp, &failure);
    bindSimExport(module, "sim_set_vqt", bound.setVqt, &failure);
    bindSimExport(module, "sim_set_vqt_prefix", bound.setVqtPrefix, &failure);
    bindSimExport(module, "sim_bump_prefix", bound.bumpPrefix, &failure);
    bindSimExport(module, "sim_get_item", bound.getItem, &failure);
    bindSimExport(module, "sim_set_analog_range", bound.setAnalogRange, &failure);
    bindSimExport(module, "sim_fail_item_reads", bound.failItemReads, &failure);
    bindSimExport(module, "sim_fail_item_writes", bound.failItemWrites, &failure);
    bindSimExport(module, "sim_fail_call", bound.failCall, &failure);
    bindSimExport(module, "sim_hold_call", bound.holdCall, &failure);
    bindSimExport(module, "sim_wait_held_call", bound.waitHeldCall, &failure);
    bindSimExport(module, "sim_release_call", bound.releaseCall, &failure);
    bindSimExport(module, "sim_shutdown", bound.shutdown, &failure);
    bindSimExport(module, "sim_set_server_state", bound.setServerState, &failure);
    bindSimExport(module, "sim_run_simulation", bound.runSimulation, &failure);
    bindSimExport(module, "sim_force_cycle", bound.forceCycle, &failure);
    bindSimExport(module, "sim_set_async_delay", bound.setAsyncDelay, &failure);
    bindSimExport(module, "sim_marshal_callbacks", bound.marshalCallbacks, &failure);
    bindSimExport(module, "sim_set_hierarchical_browse", bound.setHierarchicalBrowse, &failure);
    bindSimExport(module, "sim_record_clear", bound.recordClear, &failure);
    bindSimExport(module, "sim_record_enable", bound.recordEnable, &failure);
    bindSimExport(module, "sim_record_count", bound.recordCount, &failure);
    bindSimExport(module, "sim_record_get", bound.recordGet, &failure);
    bindSimExport(module, "sim_record_count_of", bound.recordCountOf, &failure);
    bindSimExport(module, "sim_last_call_thread", bound.lastCallThread, &failure);
    bindSimExport(module, "sim_last_logon_user", bound.lastLogonUser, &failure);
    bindSimExport(module, "sim_live_servers", bound.liveServers, &failure);
    bindSimExport(module, "sim_live_groups", bound.liveGroups, &failure);
    bindSimExport(module, "sim_outstanding_refs", bound.outstandingRefs, &failure);
    bindSimExport(module, "sim_advised_sinks", bound.advisedSinks, &failure);
    bindSimExport(module, "sim_add_public_group", bound.addPublicGroup, &failure);
    // A single missing export leaves module null, which makes simControls reject the whole table
    // even though other members are bound.
    if (failure.empty()) bound.module = module;
    return bound;
}

// The control functions of simserver.exe: the same signatures, carried to
// the server's process.
SimControls bindExe(std::string& failure) {
    SimControls bound;
    if (!simlink::connect(&failure)) return bound;
    // The simlink:: qualifier matters, since the plain names are the declarations of
    // simserver_control.h. Unlike the lookups by name, these assignments are checked by the
    // compiler, so a changed signature fails the build.
    bound.reset = simlink::sim_reset;
    bound.addItem = simlink::sim_add_item;
    bound.removeItem = simlink::sim_remove_item;
    bound.addItemsBulk = simlink::sim_add_items_bulk;
    bound.setValue = simlink::sim_set_value;
    bound.setValueText = simlink::sim_set_value_text;
    bound.setQuality = simlink::sim_set_quality;
    bound.setTimestamp = simlink::sim_set_timestamp;
    bound.setVqt = simlink::sim_set_vqt;
    bound.setVqtPrefix = simlink::sim_set_vqt_prefix;
    bound.bumpPrefix = simlink::sim_bump_prefix;
    bound.getItem = simlink::sim_get_item;
    bound.setAnalogRange = simlink::sim_set_analog_range;
    bound.failItemReads = simlink::sim_fail_item_reads;
    bound.failItemWrites = simlink::sim_fail_item_writes;
    bound.failCall = simlink::sim_fail_call;
    bound.holdCall = simlink::sim_hold_call;
    bound.waitHeldCall = simlink::sim_wait_held_call;
    bound.releaseCall = simlink::sim_release_call;
    bound.shutdown = simlink::sim_shutdown;
    bound.setServerState = simlink::sim_set_server_state;
    bound.runSimulation = simlink::sim_run_simulation;
    bound.forceCycle = simlink::sim_force_cycle;
    bound.setAsyncDelay = simlink::sim_set_async_delay;
    bound.marshalCallbacks = simlink::sim_marshal_callbacks;
    bound.recordClear = simlink::sim_record_clear;
    bound.recordEnable = simlink::sim_record_enable;
    bound.recordCount = simlink::sim_record_count;
    bound.recordGet = simlink::sim_record_get;
    bound.recordCountOf = simlink::sim_record_count_of;
    bound.lastCallThread = simlink::sim_last_call_thread;
    bound.lastLogonUser = simlink::sim_last_logon_user;
    bound.liveServers = simlink::sim_live_servers;
    bound.liveGroups = simlink::sim_live_groups;
    bound.outstandingRefs = simlink::sim_outstanding_refs;
    bound.advisedSinks = simlink::sim_advised_sinks;
    bound.addPublicGroup = simlink::sim_add_public_group;
    // Marks the table usable in place of module, which stays null here; it is set only after
    // connect() succeeded.
    bound.overExe = true;
    return bound;
}

}  // namespace

SimControls* simControls(std::string* problem) {
    // Must stand before controls, whose initializer writes into it. Initialization of a local
    // static runs once, and other threads calling meanwhile wait for it.
    static std::string failure;
    static SimControls controls = simlink::requested() ? bindExe(failure) : bindAll(failure);
    const bool ready = controls.module != nullptr || controls.overExe;
    if (!ready && problem) *problem = failure;
    // The table is shared and static: callers must not delete it, and a change to a member is seen
    // by every other caller.
    return ready ? &controls : nullptr;
}
