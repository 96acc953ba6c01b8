/* simserver: an in-process OPC DA simulation server (simserver.dll) for
 * tests, the example host and users' own trials, and its test-control
 * interface.
 *
 * Classes (registered by DllRegisterServer / `regsvr32 simserver.dll`;
 * InprocServer32 = the DLL's own path, ThreadingModel "Both"):
 *
 *   ProgID              CLSID                                   answers
 *   TagwireSim.DA30.1   {0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}  DA 3.0 and 2.0 interfaces
 *   TagwireSim.DA20.1   {1F8FBFE1-5376-446D-9BE9-61A4B752E76E}  DA 2.0 interfaces only
 *   TagwireSim.DA10.1   {E90C9150-0E55-4B9C-A4B3-06BEEA022910}  DA 1.0 interfaces only
 *
 * simserver.exe is the same simulation as a local server, for clients in
 * other processes (they need an OPC proxy/stub: tagwire_opcproxy.dll).
 * `simserver.exe /RegServer` registers (and `/UnregServer` removes)
 *
 *   TagwireSimExe.DA30.1   {D9E638E5-FAA3-4C18-B24E-0352C4A58597}  DA 3.0 and 2.0 interfaces
 *   TagwireSimExe.DA20.1   {B7C93F30-238C-4409-9B0E-9480E661C609}  DA 2.0 interfaces only
 *   TagwireSimExe.DA10.1   {DFE046D9-A0BF-4D89-8056-EA6081636706}  DA 1.0 interfaces only
 *   (control object)       {C41C5684-F414-4B5E-8F4C-E71DE64549BF}  ISimControl
 *
 * with LocalServer32 = the EXE's full path (ProgID with OPC and CLSID
 * subkeys, the categories as the DLL's classes). All three classes share one
 * simulation. Started by COM (-Embedding) it
 * serves every client from one simulation in the multithreaded apartment
 * (REGCLS_MULTIPLEUSE) and ends when its last object is released: server
 * objects and everything they handed out, control objects, LockServer locks.
 * Its control object (ISimControl, opc/sim_control.idl.in) carries each control
 * function below to that process; ISimControl::Stop sends every client the
 * shutdown request and ends the process once the clients let go, as does a
 * console close or Ctrl+C. sim_set_unload_wait is the DLL's alone.
 *
 * Server object: IOPCServer, IOPCBrowseServerAddressSpace (flat, or
 * hierarchical by '.' with sim_set_hierarchical_browse) on every
 * class; from 2.0 also IOPCCommon, IOPCServerPublicGroups,
 * IOPCItemProperties, IOPCSecurityPrivate and IConnectionPointContainer
 * (IOPCShutdown); from 3.0 also IOPCBrowse and IOPCItemIO.
 * Group object: IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO on every class;
 * from 2.0 also IOPCAsyncIO2, IOPCPublicGroupStateMgt and
 * IConnectionPointContainer (IOPCDataCallback); from 3.0 also
 * IOPCGroupStateMgt2, IOPCSyncIO2, IOPCAsyncIO3 and IOPCItemDeadbandMgt.
 * Any other interface gives E_NOINTERFACE.
 *
 * One server thread (in the multithreaded apartment unless
 * sim_set_unload_wait is on; started by the first
 * server object or control call, then running until the process ends, which
 * keeps the DLL loaded) runs the simulation (a
 * step every 100 ms), sends data changes of every active, advised group at
 * its update rate (fastest 10 ms, slower rates honoured exactly), keep-alive
 * callbacks, and completes asynchronous reads and writes. Callbacks are
 * made from that thread, never while the server holds its lock, so a
 * callback may call the server again. Where a sink is called depends on the
 * apartment of the thread that advised it:
 *   - advised from the multithreaded apartment (or a thread in none): called
 *     directly on the server thread;
 *   - advised from a single-threaded apartment: called in that apartment, on
 *     its thread, through COM's marshaling (Advise marshals the sink there
 *     with CoMarshalInterThreadInterfaceInStream, the server thread calls the
 *     unmarshaled proxy, and the thread's message loop dispatches the call):
 *     a client there must pump messages to get its callbacks, as with an
 *     independent in-process server, and meanwhile the server thread waits.
 *     A sink that aggregates the free-threaded marshaler unmarshals to itself
 *     and is still called directly; one that cannot be marshaled (no
 *     proxy/stub registered for its interface in the process) makes Advise
 *     fail with CONNECT_E_CANNOTCONNECT;
 *   - with sim_marshal_callbacks: every sink in the server's own callback
 *     apartment (see there).
 * In simserver.exe every Advise arrives in the multithreaded apartment, and
 * COM's own marshaling takes each call to the client.
 *
 * Data changes: right after Advise, the next cycle sends every active item
 * (transaction 0); after that an item is sent when its quality changed or
 * its value changed (analog items: by more than the dead band, percent of
 * the EU range). Activating a group or item sends its items again. A read
 * by the client of an item already sent counts as sent (its value is not
 * sent again unless it changes once more). Removed address-space items are
 * sent once with quality BAD configuration error (0x04). Write-only items
 * are never sent. Per-item read failures apply to client reads, not to
 * data changes.
 *
 * Asynchronous calls: items with bad handles fail in the call and are left
 * out of the completion; every other per-item error (rights, types,
 * injected failures) comes in the completion. Cancel2 succeeds while the
 * transaction waits (see sim_set_async_delay); OnCancelComplete follows.
 *
 * IOPCBrowse::Browse treats '.' as the branch separator; its continuation
 * point is the index of the next element as text, and the string passed in
 * is never freed (it may not come from CoTaskMemAlloc): a new one is always
 * returned, L"" when the list is complete.
 *
 * Default address space (reset by sim_reset). Every item has the properties
 * 1 to 6, 7 (3.0 only) and 101 (description); analog items also 8, 102, 103.
 *
 *   Item ID            type          rights  behaviour
 *   Sim.Ramp           VT_R8         r       +1 each step, 0..99, analog 0..100
 *   Sim.Sine           VT_R8         r       50 + 50 sin(step/10), analog 0..100
 *   Sim.Random         VT_R8         r       pseudo-random 0..100 each step, analog 0..100
 *   Sim.Counter        VT_I4         rw      +1 each step (writes set it)
 *   Sim.Toggle         VT_BOOL       rw      flips each step
 *   Sim.Text           VT_BSTR       r       "Step <n>" each step
 *   Sim.Array.R8       VT_ARRAY|R8   r       5 elements, ramp + index
 *   Sim.FlakyQuality   VT_I4         r       +1 each step; quality BAD comm failure
 *                                            (0x18) every 10th step, else GOOD
 *   Sim.ReadOnly       VT_R8         r       static 1.5
 *   Sim.WriteOnly      VT_I4         w       static 0; reads fail OPC_E_BADRIGHTS
 *   Sim.Clamped        VT_R8         rw      static 50, analog 0..100; a write outside
 *                                            the range stores the nearest limit and
 *                                            is answered OPC_S_CLAMP
 *   Static.<T>         <T>           rw      static, T one of I1 UI1 I2 UI2 I4 UI4
 *                                            INT UINT I8 UI8 R4 R8 CY DATE BSTR BOOL
 *                                            DECIMAL (Static.R8 is analog 0..100)
 *   Static.Array.<T>   VT_ARRAY|<T>  rw      static 3 elements, T as above or VARIANT
 *
 * Static values: I1 -8, UI1 200, I2 -1234, UI2 54321, I4 -123456,
 * UI4 3000000000, INT -42, UINT 42, I8 -9000000000, UI8 18000000000,
 * R4 1.5, R8 3.25, CY 12.3456, DATE 45293.5 (2024-01-02 12:00), BSTR "Hello",
 * BOOL VARIANT_TRUE, DECIMAL 12.5. Arrays: numbers {1, 2, 3}, BSTR
 * {"a", "b", "c"}, BOOL {TRUE, FALSE, TRUE}, VARIANT {I4 1, R8 2.5,
 * BSTR "three"}. Initial quality GOOD (0xC0), timestamp = time of reset.
 *
 * Built-in public group "PublicSignals" (rate 100 ms): Sim.Ramp, Sim.Counter,
 * Static.I4. Its removal is refused with E_FAIL.
 *
 * Control interface: plain C, cdecl, exported by name. The server lives in
 * the caller's process, so a test loads simserver.dll (LoadLibrary, or links
 * its import library) and calls these directly; decltype(&sim_reset) gives
 * the pointer type for GetProcAddress. Results: 0 or more = success (a count
 * where stated), -1 = unknown item or bad argument. Item IDs are wide
 * strings, compared exactly. (In the source tree each function has its
 * entry in tools/simserver/sim_control_list.h, from which the export list and
 * simserver.exe's ISimControl are made.)
 */
#ifndef SIMSERVER_CONTROL_H
#define SIMSERVER_CONTROL_H

#include <windows.h>
#include <oleauto.h>

#ifdef __cplusplus
#define SIMSERVER_API extern "C"
#else
#define SIMSERVER_API extern
#endif

#define SIMSERVER_PROGID_DA30 "TagwireSim.DA30.1"
#define SIMSERVER_PROGID_DA20 "TagwireSim.DA20.1"
#define SIMSERVER_PROGID_DA10 "TagwireSim.DA10.1"
#define SIMSERVER_CLSID_DA30_TEXT "{0D5659D1-A345-4FF0-AAFE-4CFF97BE50AB}"
#define SIMSERVER_CLSID_DA20_TEXT "{1F8FBFE1-5376-446D-9BE9-61A4B752E76E}"
#define SIMSERVER_CLSID_DA10_TEXT "{E90C9150-0E55-4B9C-A4B3-06BEEA022910}"
/* The local server simserver.exe (the same simulation in a process of its
 * own): its OPC class and the class of its test-control object
 * (ISimControl, opc/sim_control.idl.in). */
#define SIMSERVER_EXE_PROGID_DA30 "TagwireSimExe.DA30.1"
#define SIMSERVER_EXE_PROGID_DA20 "TagwireSimExe.DA20.1"
#define SIMSERVER_EXE_PROGID_DA10 "TagwireSimExe.DA10.1"
#define SIMSERVER_EXE_DESCRIPTION_DA30 "Tagwire Simulation Server DA 3.0 (local)"
#define SIMSERVER_EXE_DESCRIPTION_DA20 "Tagwire Simulation Server DA 2.0 (local)"
#define SIMSERVER_EXE_DESCRIPTION_DA10 "Tagwire Simulation Server DA 1.0 (local)"
#define SIMSERVER_EXE_CLSID_DA30_TEXT "{D9E638E5-FAA3-4C18-B24E-0352C4A58597}"
#define SIMSERVER_EXE_CLSID_DA20_TEXT "{B7C93F30-238C-4409-9B0E-9480E661C609}"
#define SIMSERVER_EXE_CLSID_DA10_TEXT "{DFE046D9-A0BF-4D89-8056-EA6081636706}"
#define SIMSERVER_EXE_CONTROL_CLSID_TEXT "{C41C5684-F414-4B5E-8F4C-E71DE64549BF}"
/* Initialisers for a GUID: static const GUID x = SIMSERVER_CLSID_DA30; */
#define SIMSERVER_CLSID_DA30 {0x0D5659D1, 0xA345, 0x4FF0, {0xAA, 0xFE, 0x4C, 0xFF, 0x97, 0xBE, 0x50, 0xAB}}
#define SIMSERVER_CLSID_DA20 {0x1F8FBFE1, 0x5376, 0x446D, {0x9B, 0xE9, 0x61, 0xA4, 0xB7, 0x52, 0xE7, 0x6E}}
#define SIMSERVER_CLSID_DA10 {0xE90C9150, 0x0E55, 0x4B9C, {0xA4, 0xB3, 0x06, 0xBE, 0xEA, 0x02, 0x29, 0x10}}
#define SIMSERVER_EXE_CLSID_DA30 {0xD9E638E5, 0xFAA3, 0x4C18, {0xB2, 0x4E, 0x03, 0x52, 0xC4, 0xA5, 0x85, 0x97}}
#define SIMSERVER_EXE_CLSID_DA20 {0xB7C93F30, 0x238C, 0x4409, {0x9B, 0x0E, 0x94, 0x80, 0xE6, 0x61, 0xC6, 0x09}}
#define SIMSERVER_EXE_CLSID_DA10 {0xDFE046D9, 0xA0BF, 0x4D89, {0x80, 0x56, 0xEA, 0x60, 0x81, 0x63, 0x67, 0x06}}
#define SIMSERVER_EXE_CONTROL_CLSID {0xC41C5684, 0xF414, 0x4B5E, {0x8F, 0x4C, 0xE7, 0x1D, 0xE6, 0x45, 0x49, 0xBF}}

/* ---- COM entry points --------------------------------------------------- */

/* Class objects of the three server classes (IClassFactory). */
SIMSERVER_API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
/* S_OK when no object of the DLL is alive; the DLL stays loaded anyway once
 * its server thread has started. With sim_set_unload_wait(1) it first waits
 * for a thread of its own. */
SIMSERVER_API HRESULT STDAPICALLTYPE DllCanUnloadNow(void);
/* Writes the keys listed above for all three classes, with the DLL's own
 * full path; SELFREG_E_CLASS on failure. */
SIMSERVER_API HRESULT STDAPICALLTYPE DllRegisterServer(void);
/* Removes the ProgID and CLSID keys of the three classes (the shared
 * Component Categories keys stay). */
SIMSERVER_API HRESULT STDAPICALLTYPE DllUnregisterServer(void);

/* ---- address space ---------------------------------------------------- */

/* Back to the default address space, public groups, no failures, no held
 * calls or callbacks (held ones go on), empty record, simulation running, no
 * asynchronous delay, sim_marshal_callbacks off, callbacks not silenced (and none
 * counted), no unload wait. Live server objects stay alive (and alive again
 * if they were shut down). Returns 0. */
SIMSERVER_API int sim_reset(void);

/* Adds an item or replaces one of that ID: canonical type vt, rights
 * (OPC_READABLE 1 | OPC_WRITEABLE 2), description (NULL = ""), value (NULL =
 * the empty value of vt; else coerced to vt). Quality GOOD, timestamp now.
 * A replaced item loses its simulation behaviour. 0, or -1 (bad ID, vt or
 * value not convertible to vt). */
SIMSERVER_API int sim_add_item(const wchar_t* item_id, VARTYPE vt, DWORD rights, const wchar_t* description,
                               const VARIANT* value);

/* Removes an item from the address space; groups that hold it then read it
 * with OPC_E_UNKNOWNITEMID. 0 or -1. */
SIMSERVER_API int sim_remove_item(const wchar_t* item_id);

/* Adds `count` items "<prefix><n>" (n = 0 .. count-1, no padding) of type vt,
 * read/write, value 0. Returns count or -1. For benchmarks. */
SIMSERVER_API int sim_add_items_bulk(const wchar_t* prefix, int count, VARTYPE vt);

/* Sets the value (coerced to the canonical type), keeps quality, timestamp =
 * now. 0 or -1. */
SIMSERVER_API int sim_set_value(const wchar_t* item_id, const VARIANT* value);

/* Same with a value given as text, converted with the system locale. */
SIMSERVER_API int sim_set_value_text(const wchar_t* item_id, const wchar_t* text);

/* Sets the quality word. 0 or -1. */
SIMSERVER_API int sim_set_quality(const wchar_t* item_id, WORD quality);

/* Sets the timestamp exactly (FILETIME as 64 bits, UTC). 0 or -1. */
SIMSERVER_API int sim_set_timestamp(const wchar_t* item_id, unsigned long long filetime);

/* Sets value, quality and timestamp at once. 0 or -1. */
SIMSERVER_API int sim_set_vqt(const wchar_t* item_id, const VARIANT* value, WORD quality,
                              unsigned long long filetime);

/* Sets value (coerced to each item's canonical type), quality and timestamp
 * of every item whose ID starts with prefix, all in one step under the
 * server's lock, so no client read or data change sees some items (or some
 * fields) changed and others not. Items whose type the value does not
 * convert to are left alone. Returns the number changed, or -1. For
 * benchmarks that check what a client reads against the server's state. */
SIMSERVER_API int sim_set_vqt_prefix(const wchar_t* prefix, const VARIANT* value, WORD quality,
                                     unsigned long long filetime);

/* Changes every item whose ID starts with prefix to a new value: numbers +1
 * (wrapping), BOOL flipped, BSTR "<n>", DATE + 1 day; timestamp now.
 * Returns the number changed. For benchmarks. */
SIMSERVER_API int sim_bump_prefix(const wchar_t* prefix);

/* Copies the current value (caller VariantClears it), quality and timestamp;
 * any output pointer may be NULL. 0 or -1. */
SIMSERVER_API int sim_get_item(const wchar_t* item_id, VARIANT* value, WORD* quality, unsigned long long* filetime);

/* Makes the item analog with this EU range (dead band applies) or, with
 * low == high, not analog. 0 or -1. */
SIMSERVER_API int sim_set_analog_range(const wchar_t* item_id, double low, double high);

/* ---- failures ---------------------------------------------------------- */

/* The next `count` reads (sync, async, max-age, refresh, item I/O,
 * property value) of the item fail with `hr` as its per-item error; count 0
 * clears, -1 = until cleared. A success code (severity bit clear, such as
 * OPC_S_DATAQUEUEOVERFLOW 0x00040404) is no failure: the read is done and
 * answered with that code as its per-item result. 0 or -1. */
SIMSERVER_API int sim_fail_item_reads(const wchar_t* item_id, int count, HRESULT hr);

/* Same for writes of the item; with a success code (such as OPC_S_CLAMP
 * 0x0004000E) the value is written and the write answered with that code. */
SIMSERVER_API int sim_fail_item_writes(const wchar_t* item_id, int count, HRESULT hr);

/* The next `count` calls of the named method return `hr` (a failure code:
 * all outputs NULL; a success code is returned as is after doing nothing,
 * so use failures). Names are "Interface::Method", e.g. "IOPCServer::AddGroup",
 * "IOPCItemMgt::AddItems", "IOPCSyncIO::Read", "IOPCAsyncIO2::Write",
 * "IConnectionPoint::Advise", "IClassFactory::CreateInstance".
 * IClassFactory::CreateInstance takes S_OK too: it then answers S_OK with a
 * null object (a factory that reports success and gives nothing); every
 * other method treats an injected S_OK as no injection.
 * count 0 clears, -1 = until cleared. 0 or -1. */
SIMSERVER_API int sim_fail_call(const char* method, int count, HRESULT hr);

/* Holds the next call of the named method (names as for sim_fail_call) where
 * it arrives, before it does anything, until sim_release_call: a test can so
 * keep a call open for as long as it needs. A name may start with the class
 * of the server object the call is made on and a colon ("DA20:IOPCSyncIO::Read"):
 * only a call on an object of that class (a server of it, or one of its groups)
 * is then held. The server's lock is not held
 * meanwhile; other calls, data changes and control calls go on. sim_reset
 * lets every held call go. 0, or -1 (empty name, or a hold of that method
 * armed already). */
SIMSERVER_API int sim_hold_call(const char* method);

/* Waits at most timeout_ms (-1 = without limit) until the held call of the
 * method has arrived: 1 when it is held now (or was, and has been let go),
 * 0 when none arrived in time, -1 when no hold of the method is armed. */
SIMSERVER_API int sim_wait_held_call(const char* method, int timeout_ms);

/* Lets the held call go on, or disarms a hold that no call has reached yet:
 * 1 when a call was held, 0 when none had arrived, -1 when no hold was
 * armed. */
SIMSERVER_API int sim_release_call(const char* method);

/* Holds a client's callback inside the client (simserver.dll only): the next
 * data change (OnDataChange of a subscription) that sends the item carries
 * for it, instead of its value, a VT_UNKNOWN value of a small object of the
 * server; the first AddRef or QueryInterface the client makes on that object
 * while its OnDataChange runs (VariantCopy or VariantChangeType of the value,
 * say) waits there until sim_release_callback. The client's callback is so
 * held mid-call in the client's own code (no lock of the server held), to
 * close or tear down the client meanwhile. Arming makes every group that
 * holds the item send it at its next update, changed or not; one hold at a
 * time. A sink called through marshaling (sim_marshal_callbacks, a client in
 * a single-threaded apartment) is held inside COM's marshaling instead, and
 * a sink that never touches the value is not held at all. The server thread
 * waits meanwhile (sim_force_cycle waits for it too: call it from another
 * thread than the one that releases). sim_reset lets a held callback go.
 * 0, or -1 (unknown item, or a hold armed already). */
SIMSERVER_API int sim_hold_callback(const wchar_t* item_id);

/* Waits at most timeout_ms (-1 = without limit) until a callback is held: 1
 * when one is held now (or was, and has been let go), 0 when none arrived in
 * time, -1 when no hold is armed. */
SIMSERVER_API int sim_wait_held_callback(int timeout_ms);

/* Lets the held callback go on, or disarms a hold that no callback reached
 * yet: 1 when a callback was held, 0 when none had arrived, -1 when no hold
 * was armed. */
SIMSERVER_API int sim_release_callback(void);

/* Every server object alive now calls its advised IOPCShutdown sink with
 * `reason` (NULL = "Simulation shutdown"), then behaves as a dead server:
 * callbacks stop, sinks are released, and every later call on it, its
 * groups and their enumerators returns RPC_E_DISCONNECTED. Server objects
 * created afterwards are alive. Returns the number of servers shut down. */
SIMSERVER_API int sim_shutdown(const wchar_t* reason);

/* Server state reported by GetStatus (OPC_STATUS_RUNNING by default). 0 or -1. */
SIMSERVER_API int sim_set_server_state(int state);

/* Unload wait (1 = on): DllCanUnloadNow starts a thread that does not join
 * COM and waits for it to end before it answers, as a server does that waits
 * for a worker of its own there; and the server thread leaves the
 * multithreaded apartment (and stays out while the switch is on), so that it
 * does not keep that apartment alive. COM asks DllCanUnloadNow when the
 * apartment ends: if that happens inside a DLL's detach notification (under
 * the loader lock, which the thread's start and end need), FreeLibrary
 * deadlocks. Set it before anything else joins the server to the apartment.
 * Off by default and after sim_reset (the server thread then joins the
 * apartment again). Returns the previous setting, -1 on failure. */
SIMSERVER_API int sim_set_unload_wait(int on);

/* ---- simulation thread ------------------------------------------------- */

/* Stops (0) or restarts (1) the simulation steps; data changes, keep-alive
 * and asynchronous completions go on. Returns the previous setting. */
SIMSERVER_API int sim_run_simulation(int run);

/* Runs one data-change cycle of every active group now on the server
 * thread, regardless of update rates, and returns when it is done (after the
 * callbacks returned). Returns the number of OnDataChange calls made
 * (silenced ones are not made). */
SIMSERVER_API int sim_force_cycle(void);

/* Delays every asynchronous completion by `ms` milliseconds (so Cancel2 can
 * be tested). Returns the previous delay. */
SIMSERVER_API int sim_set_async_delay(int ms);

/* Callbacks through COM's marshaling into an apartment of the server's own
 * (1), or as the advising thread's apartment asks (0, the default: see the
 * server thread above). With 1 each later Advise (data and shutdown) marshals
 * the client's sink
 * with CoMarshalInterThreadInterfaceInStream into a single-threaded
 * apartment of the server's own and calls it only through the unmarshaled
 * pointer, on that apartment's thread, as servers do that keep client sinks
 * in an apartment of their own. A sink that cannot be marshaled (no
 * proxy/stub registered for its interface, and no free-threaded marshaler
 * of its own) makes Advise fail with CONNECT_E_CANNOTCONNECT. Sinks advised
 * before keep the way they were advised with. Returns the previous setting. */
SIMSERVER_API int sim_marshal_callbacks(int on);

/* A dead subscription on a live server: with 1 every callback into a client
 * is dropped instead of made (OnDataChange of subscriptions, keep-alive and
 * refreshes, OnReadComplete, OnWriteComplete, OnCancelComplete, and the
 * IOPCShutdown request), while every call of a client is answered as before.
 * The server goes on as if the callbacks had been made: items dropped in a
 * data change count as sent, asynchronous transactions as completed, a
 * server shut down as dead. 0 (the default, and after sim_reset) makes them
 * again from the next one on. Returns the previous setting. */
SIMSERVER_API int sim_silence_callbacks(int on);

/* The number of callbacks dropped while silenced since the last sim_reset. */
SIMSERVER_API int sim_silenced_callbacks(void);

/* The organization IOPCBrowseServerAddressSpace reports: hierarchical (1)
 * or flat (0, the default). Hierarchical, it treats '.' as the branch
 * separator like IOPCBrowse: each server object keeps its own browse
 * position (the root when created); ChangeBrowsePosition goes DOWN into a
 * child branch, UP to the parent (E_FAIL at the root) or TO a branch by its
 * ID (L"" = the root), E_INVALIDARG for a name or ID that is no branch;
 * BrowseOPCItemIDs lists the names of the child branches (OPC_BRANCH) or of
 * the items (OPC_LEAF) at the position, or the IDs of every item below it
 * (OPC_FLAT), the filter criteria matching those names or IDs; GetItemID
 * gives the ID of a child by its name (L"" = the position's own ID).
 * Positions are kept across changes of this setting. Returns the previous
 * setting. */
SIMSERVER_API int sim_set_hierarchical_browse(int on);

/* ---- request record ---------------------------------------------------- */

/* Empties the record of requests. Returns 0. */
SIMSERVER_API int sim_record_clear(void);

/* Turns recording on (1, the default) or off (0). Returns the previous setting. */
SIMSERVER_API int sim_record_enable(int on);

/* Number of requests recorded (at most 100000 are kept). */
SIMSERVER_API int sim_record_count(void);

/* Writes request `index` (0 = oldest) as one UTF-8 line without line feed,
 * tab-separated key=value fields in this order, absent ones left out:
 *   server=<n>  class=DA30|DA20|DA10  call=<Interface::Method>  group=<name>
 *   source=cache|device  maxage=<a>|<b>...  transid=<n>  user=<name>
 *   items=<id>|<id>...  result=0x<8 hex digits>
 * (server = serial number of the server object, from 1 after load; items in
 * the order given; passwords are never recorded). Returns the line length,
 * or -1 (no such entry or buffer too small; the buffer then holds "").
 */
SIMSERVER_API int sim_record_get(int index, char* buffer, int size);

/* Number of recorded requests of the named method ("IOPCSyncIO::Read"). */
SIMSERVER_API int sim_record_count_of(const char* method);

/* The thread (GetCurrentThreadId) on which the most recently recorded call
 * of the named method arrived; 0 when none is recorded (the record is
 * emptied by sim_record_clear and sim_reset, and holds nothing while
 * recording is off). */
SIMSERVER_API unsigned long sim_last_call_thread(const char* method);

/* The user name of the last successful IOPCSecurityPrivate::Logon (UTF-8),
 * "" if none. Returns its length or -1 if the buffer is too small. */
SIMSERVER_API int sim_last_logon_user(char* buffer, int size);

/* ---- object accounting -------------------------------------------------- */

/* Server objects alive. */
SIMSERVER_API int sim_live_servers(void);
/* Group objects alive (removed groups still referenced by a client count). */
SIMSERVER_API int sim_live_groups(void);
/* COM references held by clients on every object of the server (servers,
 * groups, enumerators, connection points) together. 0 = nothing left. */
SIMSERVER_API int sim_outstanding_refs(void);
/* Callback sinks currently advised (data and shutdown). */
SIMSERVER_API int sim_advised_sinks(void);

/* ---- public groups ------------------------------------------------------ */

/* Defines (or redefines) a public group with these items (active). 0 or -1. */
SIMSERVER_API int sim_add_public_group(const wchar_t* name, DWORD update_rate, const wchar_t* const* item_ids,
                                       int count);

#endif
