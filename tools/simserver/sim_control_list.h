/* The simulation server's control functions, one entry each: the one list
 * from which the build makes the DLL's export list (simserver.def), the
 * control interface of simserver.exe (ISimControl in opc/sim_control.idl.in)
 * and its control object, the tests' bindings (SimControls in
 * tests/support/sim_server_loader.h) and the same functions carried across
 * processes (tests/support/sim_exe_link.h); a compile-time check holds each
 * entry against its declaration in simserver_control.h, and a test against
 * docs/simserver.md.
 *
 * Adding a control: its entry here, its declaration with its documentation
 * in simserver_control.h, its implementation (sim_control.cpp or a file of
 * its own), its line in docs/simserver.md; sim_reset undoes it (a switch kept
 * in State::settings is undone by that alone).
 *
 * Entries (the parameter shapes are those of sim_control_shapes.h):
 *   SIM_CONTROL(name, member, Method, R, shapes...)
 *       sim_<name>, exported and reached across processes as the ISimControl
 *       method Method; SimControls::member in the tests; R the result.
 *   SIM_DLL_CONTROL(name, member, R, shapes...)
 *       sim_<name>, in the DLL alone (SimControls::member stays null for a
 *       test run against simserver.exe).
 *   SIM_PROCESS_METHOD(Method, R, shapes...)
 *       an ISimControl method of the server process itself, without a control
 *       function (written by hand in the EXE's control object).
 * The ISimControl methods come in the order of the entries: a new one goes
 * at the end, so that the methods already there keep their places.
 *
 * The includer defines the kinds it needs; the others are nothing, and all
 * three are undefined again at the end.
 */
#ifndef SIM_CONTROL
#define SIM_CONTROL(name, member, Method, R, ...)
#endif
#ifndef SIM_DLL_CONTROL
#define SIM_DLL_CONTROL(name, member, R, ...)
#endif
#ifndef SIM_PROCESS_METHOD
#define SIM_PROCESS_METHOD(Method, R, ...)
#endif

/* ---- address space */
SIM_CONTROL(reset, reset, Reset, int)
SIM_CONTROL(add_item, addItem, AddItem, int, WSTR_IN(item_id), VAL_IN(VARTYPE, vt), VAL_IN(DWORD, rights), WSTR_OR_EMPTY(description), VARIANT_OR_NULL(value))
SIM_CONTROL(remove_item, removeItem, RemoveItem, int, WSTR_IN(item_id))
SIM_CONTROL(add_items_bulk, addItemsBulk, AddItemsBulk, int, WSTR_IN(prefix), VAL_IN(int, count), VAL_IN(VARTYPE, vt))
SIM_CONTROL(set_value, setValue, SetValue, int, WSTR_IN(item_id), VARIANT_IN(value))
SIM_CONTROL(set_value_text, setValueText, SetValueText, int, WSTR_IN(item_id), WSTR_IN(text))
SIM_CONTROL(set_quality, setQuality, SetQuality, int, WSTR_IN(item_id), VAL_IN(WORD, quality))
SIM_CONTROL(set_timestamp, setTimestamp, SetTimestamp, int, WSTR_IN(item_id), VAL_IN(ULONGLONG, filetime))
SIM_CONTROL(set_vqt, setVqt, SetVqt, int, WSTR_IN(item_id), VARIANT_IN(value), VAL_IN(WORD, quality), VAL_IN(ULONGLONG, filetime))
SIM_CONTROL(set_vqt_prefix, setVqtPrefix, SetVqtPrefix, int, WSTR_IN(prefix), VARIANT_IN(value), VAL_IN(WORD, quality), VAL_IN(ULONGLONG, filetime))
SIM_CONTROL(bump_prefix, bumpPrefix, BumpPrefix, int, WSTR_IN(prefix))
SIM_CONTROL(get_item, getItem, GetItem, int, WSTR_IN(item_id), VAL_OUT(VARIANT, value), VAL_OUT(WORD, quality), VAL_OUT(ULONGLONG, filetime))
SIM_CONTROL(set_analog_range, setAnalogRange, SetAnalogRange, int, WSTR_IN(item_id), VAL_IN(double, low), VAL_IN(double, high))
SIM_CONTROL(add_public_group, addPublicGroup, AddPublicGroup, int, WSTR_IN(name), VAL_IN(DWORD, update_rate), WSTR_LIST_IN(item_ids, count))

/* ---- failures and holds */
SIM_CONTROL(fail_item_reads, failItemReads, FailItemReads, int, WSTR_IN(item_id), VAL_IN(int, count), VAL_IN(HRESULT, failure))
SIM_CONTROL(fail_item_writes, failItemWrites, FailItemWrites, int, WSTR_IN(item_id), VAL_IN(int, count), VAL_IN(HRESULT, failure))
SIM_CONTROL(fail_call, failCall, FailCall, int, STR_IN(method), VAL_IN(int, count), VAL_IN(HRESULT, failure))
SIM_CONTROL(hold_call, holdCall, HoldCall, int, STR_IN(method))
SIM_CONTROL(wait_held_call, waitHeldCall, WaitHeldCall, int, STR_IN(method), VAL_IN(int, timeout_ms))
SIM_CONTROL(release_call, releaseCall, ReleaseCall, int, STR_IN(method))
SIM_CONTROL(shutdown, shutdown, Shutdown, int, WSTR_OR_NULL(reason))
SIM_CONTROL(set_server_state, setServerState, SetServerState, int, VAL_IN(int, server_state))

/* ---- simulation thread */
SIM_CONTROL(run_simulation, runSimulation, RunSimulation, int, VAL_IN(int, run))
SIM_CONTROL(force_cycle, forceCycle, ForceCycle, int)
SIM_CONTROL(set_async_delay, setAsyncDelay, SetAsyncDelay, int, VAL_IN(int, ms))
SIM_CONTROL(marshal_callbacks, marshalCallbacks, MarshalCallbacks, int, VAL_IN(int, on))

/* ---- request record */
SIM_CONTROL(record_clear, recordClear, RecordClear, int)
SIM_CONTROL(record_enable, recordEnable, RecordEnable, int, VAL_IN(int, on))
SIM_CONTROL(record_count, recordCount, RecordCount, int)
SIM_CONTROL(record_get, recordGet, RecordGet, int, VAL_IN(int, index), STR_OUT(buffer, size))
SIM_CONTROL(record_count_of, recordCountOf, RecordCountOf, int, STR_IN(method))
SIM_CONTROL(last_call_thread, lastCallThread, LastCallThread, DWORD, STR_IN(method))
SIM_CONTROL(last_logon_user, lastLogonUser, LastLogonUser, int, STR_OUT(buffer, size))

/* ---- object accounting */
SIM_CONTROL(live_servers, liveServers, LiveServers, int)
SIM_CONTROL(live_groups, liveGroups, LiveGroups, int)
SIM_CONTROL(outstanding_refs, outstandingRefs, OutstandingRefs, int)
SIM_CONTROL(advised_sinks, advisedSinks, AdvisedSinks, int)

/* ---- the server process: its ID (for a test that waits for its end); Stop
 * sends every client the shutdown request (as sim_shutdown), takes no new
 * clients and ends the process once the last reference is released. */
SIM_PROCESS_METHOD(ProcessId, DWORD)
SIM_PROCESS_METHOD(Stop, int, WSTR_OR_NULL(reason))

/* ---- added later (new ISimControl methods go at the end) */
SIM_CONTROL(set_hierarchical_browse, setHierarchicalBrowse, SetHierarchicalBrowse, int, VAL_IN(int, on))
SIM_CONTROL(silence_callbacks, silenceCallbacks, SilenceCallbacks, int, VAL_IN(int, on))
SIM_CONTROL(silenced_callbacks, silencedCallbacks, SilencedCallbacks, int)

/* ---- in the DLL alone */
SIM_DLL_CONTROL(set_unload_wait, setUnloadWait, int, VAL_IN(int, on))
SIM_DLL_CONTROL(hold_callback, holdCallback, int, WSTR_IN(item_id))
SIM_DLL_CONTROL(wait_held_callback, waitHeldCallback, int, VAL_IN(int, timeout_ms))
SIM_DLL_CONTROL(release_callback, releaseCallback, int)

#undef SIM_CONTROL
#undef SIM_DLL_CONTROL
#undef SIM_PROCESS_METHOD
