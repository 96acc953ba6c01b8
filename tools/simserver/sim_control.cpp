// The exported test-control interface of the simulation server.
#include "tools/simserver/simserver_control.h"

#include "tools/simserver/sim_call_hold.h"
#include "tools/simserver/sim_callback_hold.h"
#include "tools/simserver/sim_engine.h"
#include "tools/simserver/sim_group.h"
#include "tools/simserver/sim_server.h"
#include "tools/simserver/sim_unload_wait.h"

#include <cstring>

using namespace sim;

namespace {

// Runs body, turning any exception into -1: nothing may leave an export.
// The server thread starts with the first control call, so the simulation
// runs even before a client creates a server object.
template <typename Body>
int guarded(Body body) {
    try {
        startEngine();
        return body();
    } catch (...) {
        return -1;
    }
}

// A null id and an unknown id both come back as null, so callers need one check. The caller holds
// the lock.
ItemPtr findItem(const wchar_t* id) {
    if (id == nullptr) return nullptr;
    return state().space.find(id);
}

// Gives the length without the terminator, or -1. A text is never cut short: "abcde" needs a size
// of 6 and then returns 5; with a size of 5 the buffer is emptied and -1 returned.
int copyText(const std::string& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    if (static_cast<int>(text.size()) >= size) {
        buffer[0] = 0;
        return -1;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Turns one switch of the settings on or off; its previous setting.
int switchSetting(bool Settings::*setting, int on) {
    return guarded([&] {
        Guard guard(lock());
        // Read and written under one lock, so the result is exactly the setting this call
        // replaced.
        const int previous = state().settings.*setting ? 1 : 0;
        state().settings.*setting = on != 0;
        return previous;
    });
}

// Replaces whatever failure was set before for this item and direction; reads and writes are kept
// apart. A count of -1 is accepted, anything below it refused.
int setFailure(const wchar_t* id, int count, HRESULT hr, bool reads) {
    if (count < -1) return -1;
    Guard guard(lock());
    ItemPtr item = findItem(id);
    if (!item) return -1;
    InjectedFailure& f = reads ? item->readFailure : item->writeFailure;
    f.remaining = count;
    f.hr = hr;
    return 0;
}

}  // namespace

SIMSERVER_API int sim_reset(void) {
    return guarded([] {
        // Held calls and callbacks are let go first, so no client thread stays stopped across the
        // reset.
        releaseAllHolds();
        dropCallbackHold();
        // setUnloadWait returns the previous setting, so the apartment is matched again only when
        // the switch had been on.
        if (setUnloadWait(false)) matchEngineApartment();
        resetState();
        Guard guard(lock());
        for (SimServer* s : state().servers) s->revive();
        return 0;
    });
}

SIMSERVER_API int sim_add_item(const wchar_t* item_id, VARTYPE vt, DWORD rights, const wchar_t* description,
                               const VARIANT* value) {
    return guarded([&] {
        if (item_id == nullptr) return -1;
        Guard guard(lock());
        HRESULT hr = S_OK;
        // The reason for a refusal stays in hr and is not passed on; the caller only sees -1.
        ItemPtr item = state().space.put(item_id, vt, rights, description ? description : L"", value, &hr);
        return item ? 0 : -1;
    });
}

SIMSERVER_API int sim_remove_item(const wchar_t* item_id) {
    return guarded([&] {
        if (item_id == nullptr) return -1;
        Guard guard(lock());
        return state().space.remove(item_id) ? 0 : -1;
    });
}

SIMSERVER_API int sim_add_items_bulk(const wchar_t* prefix, int count, VARTYPE vt) {
    return guarded([&] {
        if (prefix == nullptr || count < 0) return -1;
        Guard guard(lock());
        // With prefix "Bulk." and count 3 this makes Bulk.0, Bulk.1 and Bulk.2. The first refused
        // item ends the call with -1, and the items made before it stay.
        for (int i = 0; i < count; ++i) {
            HRESULT hr = S_OK;
            std::wstring id = std::wstring(prefix) + std::to_wstring(i);
            if (!state().space.put(id, vt, OPC_READABLE | OPC_WRITEABLE, L"Bulk item", nullptr, &hr)) return -1;
        }
        return count;
    });
}

SIMSERVER_API int sim_set_value(const wchar_t* item_id, const VARIANT* value) {
    return guarded([&] {
        if (value == nullptr) return -1;
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        return SUCCEEDED(AddressSpace::store(*item, *value, LOCALE_SYSTEM_DEFAULT)) ? 0 : -1;
    });
}

SIMSERVER_API int sim_set_value_text(const wchar_t* item_id, const wchar_t* text) {
    return guarded([&] {
        if (text == nullptr) return -1;
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocString(text);
        // Called without the lock, which sim_set_value takes itself. It also turns its own
        // exceptions into -1, so the VariantClear below is reached and frees the string.
        int rc = sim_set_value(item_id, &v);
        VariantClear(&v);
        return rc;
    });
}

SIMSERVER_API int sim_set_quality(const wchar_t* item_id, WORD quality) {
    return guarded([&] {
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        // Only the quality changes; value and timestamp stay as they were.
        item->quality = quality;
        return 0;
    });
}

SIMSERVER_API int sim_set_timestamp(const wchar_t* item_id, unsigned long long filetime) {
    return guarded([&] {
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        item->timestamp = fromUInt64(filetime);
        return 0;
    });
}

SIMSERVER_API int sim_set_vqt(const wchar_t* item_id, const VARIANT* value, WORD quality,
                              unsigned long long filetime) {
    return guarded([&] {
        if (value == nullptr) return -1;
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        // Converted into a temporary first, so a value that does not fit the item's type leaves
        // value, quality and timestamp untouched. All three then change under the one lock.
        Variant converted;
        if (FAILED(coerce(*converted.get(), *value, item->vt, LOCALE_SYSTEM_DEFAULT))) return -1;
        item->value = converted;
        item->quality = quality;
        item->timestamp = fromUInt64(filetime);
        return 0;
    });
}

SIMSERVER_API int sim_set_vqt_prefix(const wchar_t* prefix, const VARIANT* value, WORD quality,
                                     unsigned long long filetime) {
    return guarded([&] {
        if (prefix == nullptr || value == nullptr) return -1;
        const std::wstring p = prefix;
        const FILETIME stamp = fromUInt64(filetime);
        Guard guard(lock());
        int changed = 0;
        for (const auto& entry : state().space.items()) {
            // An id shorter than the prefix does not match, and an empty prefix matches every
            // item.
            if (entry.first.compare(0, p.size(), p) != 0) continue;
            Item& item = *entry.second;
            Variant converted;
            // An item whose type cannot take the value is passed over and not counted, so the
            // result can be lower than the number of matching items.
            if (FAILED(coerce(*converted.get(), *value, item.vt, LOCALE_SYSTEM_DEFAULT))) continue;
            item.value = converted;
            item.quality = quality;
            item.timestamp = stamp;
            ++changed;
        }
        return changed;
    });
}

SIMSERVER_API int sim_bump_prefix(const wchar_t* prefix) {
    return guarded([&] {
        if (prefix == nullptr) return -1;
        std::wstring p = prefix;
        Guard guard(lock());
        int changed = 0;
        // One timestamp for the whole call, so all items changed together carry the same time.
        FILETIME stamp = now();
        for (const auto& entry : state().space.items()) {
            if (entry.first.compare(0, p.size(), p) != 0) continue;
            Item& item = *entry.second;
            VARIANT* v = item.value.get();
            // Arrays are left alone, timestamp included, and are not counted.
            if (V_VT(v) & VT_ARRAY) continue;
            if (V_VT(v) == VT_BOOL) {
                V_BOOL(v) = V_BOOL(v) ? VARIANT_FALSE : VARIANT_TRUE;
            } else if (V_VT(v) == VT_BSTR) {
                // One counter for all string items and all calls, guarded by the lock: two string
                // items bumped by the first call become "1" and "2". sim_reset does not set it
                // back.
                static unsigned long counter = 0;
                std::wstring text = std::to_wstring(++counter);
                VARIANT t;
                VariantInit(&t);
                V_VT(&t) = VT_BSTR;
                V_BSTR(&t) = SysAllocString(text.c_str());
                item.value.take(t);
            } else {
                // value + 1 through VT_R8 and back; on overflow start again at 0.
                double number = 0.0;
                // Dates are let through even if numericValue does not take them; their number is
                // read directly, and adding 1 moves a date on by one day.
                if (!numericValue(*v, number) && V_VT(v) != VT_DATE) continue;
                if (V_VT(v) == VT_DATE) number = V_DATE(v);
                VARIANT r8;
                VariantInit(&r8);
                V_VT(&r8) = VT_R8;
                V_R8(&r8) = number + 1.0;
                Variant next;
                // A VT_UI1 item at 41 becomes 42. At 255 the conversion of 256 fails, so 0 is
                // converted instead. If even that fails, the item keeps its value and timestamp.
                if (FAILED(coerce(*next.get(), r8, V_VT(v), LOCALE_SYSTEM_DEFAULT))) {
                    V_R8(&r8) = 0.0;
                    if (FAILED(coerce(*next.get(), r8, V_VT(v), LOCALE_SYSTEM_DEFAULT))) continue;
                }
                item.value = next;
            }
            item.timestamp = stamp;
            ++changed;
        }
        return changed;
    });
}

SIMSERVER_API int sim_get_item(const wchar_t* item_id, VARIANT* value, WORD* quality, unsigned long long* filetime) {
    return guarded([&] {
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        if (value) {
            // VariantInit does not free what the variant held, so the caller passes an empty one
            // and must clear the copy afterwards. Each of the three out pointers may be null.
            VariantInit(value);
            if (FAILED(VariantCopy(value, item->value.get()))) return -1;
        }
        if (quality) *quality = item->quality;
        if (filetime) *filetime = toUInt64(item->timestamp);
        return 0;
    });
}

SIMSERVER_API int sim_set_analog_range(const wchar_t* item_id, double low, double high) {
    return guarded([&] {
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item) return -1;
        // Equal limits switch the range off: 0 and 100 make the item analog, while 5 and 5 make it
        // not analog and store 0 for both limits.
        item->analog = low != high;
        item->euLow = item->analog ? low : 0.0;
        item->euHigh = item->analog ? high : 0.0;
        return 0;
    });
}

SIMSERVER_API int sim_fail_item_reads(const wchar_t* item_id, int count, HRESULT hr) {
    return guarded([&] { return setFailure(item_id, count, hr, true); });
}

SIMSERVER_API int sim_fail_item_writes(const wchar_t* item_id, int count, HRESULT hr) {
    return guarded([&] { return setFailure(item_id, count, hr, false); });
}

SIMSERVER_API int sim_fail_call(const char* method, int count, HRESULT hr) {
    return guarded([&] {
        if (method == nullptr || *method == 0 || count < -1) return -1;
        Guard guard(lock());
        // A count of 0 removes the entry; any other replaces count and result of an earlier one.
        // The method name is not checked, so a misspelled one is accepted and matches no call.
        if (count == 0) {
            state().callFailures.erase(method);
        } else {
            InjectedFailure& f = state().callFailures[method];
            f.remaining = count;
            f.hr = hr;
        }
        return 0;
    });
}

SIMSERVER_API int sim_hold_call(const char* method) {
    return guarded([&] { return method == nullptr || *method == 0 ? -1 : armHold(method); });
}

SIMSERVER_API int sim_wait_held_call(const char* method, int timeout_ms) {
    return guarded([&] {
        if (method == nullptr || timeout_ms < -1) return -1;
        // Waits without the server lock: an arriving call needs that lock in its CallScope
        // constructor before it can reach the hold, so waiting under it would keep the call from
        // arriving. A timeout of -1 waits without limit.
        return waitHeld(method, timeout_ms == -1 ? INFINITE : static_cast<unsigned long>(timeout_ms));
    });
}

SIMSERVER_API int sim_release_call(const char* method) {
    return guarded([&] { return method == nullptr ? -1 : releaseHold(method); });
}

namespace {
struct ShutdownContext {
    std::wstring reason;
};
}  // namespace

SIMSERVER_API int sim_shutdown(const wchar_t* reason) {
    return guarded([&] {
        ShutdownContext context{reason ? reason : L"Simulation shutdown"};
        // The work runs on the server thread, and the context is passed by address from this stack
        // frame; the lambda captures nothing and gets the reason only through that pointer.
        return runOnEngine(
            [](void* p) {
                auto* ctx = static_cast<ShutdownContext*>(p);
                std::vector<SimServer*> servers;
                {
                    Guard guard(lock());
                    for (SimServer* s : state().servers) {
                        if (s->dead()) continue;
                        // The hold keeps the server alive once the lock is released, so shutdown()
                        // below can run without the lock. tryHold fails for a server that is
                        // already being destroyed, and that one is left out.
                        if (static_cast<ComObject*>(s)->tryHold()) servers.push_back(s);
                    }
                }
                for (SimServer* s : servers) {
                    s->shutdown(ctx->reason);
                    static_cast<ComObject*>(s)->unhold();
                }
                // The number of servers shut down by this call; those already dead are not
                // counted, so a second call in a row can give 0.
                return static_cast<int>(servers.size());
            },
            &context);
    });
}

SIMSERVER_API int sim_set_unload_wait(int on) {
    // Written without guarded(), which would start the server thread before the switch is set.
    try {
        // Set before the server thread starts, so that a thread started now
        // never joins the apartment while the switch is on.
        const bool previous = setUnloadWait(on != 0);
        startEngine();
        // Needed for a server thread that was running before this call, since startEngine alone
        // would not bring it in line with the new setting.
        matchEngineApartment();
        return previous ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

SIMSERVER_API int sim_set_server_state(int server_state) {
    return guarded([&] {
        // The OPC states are consecutive numbers from 1 (running) to 6 (communication fault), so a
        // range check is enough; both ends are accepted.
        if (server_state < OPC_STATUS_RUNNING || server_state > OPC_STATUS_COMM_FAULT) return -1;
        Guard guard(lock());
        state().settings.serverState = server_state;
        return 0;
    });
}

SIMSERVER_API int sim_run_simulation(int run) { return switchSetting(&Settings::simulationRunning, run); }

SIMSERVER_API int sim_force_cycle(void) {
    return guarded([] { return forceCycle(); });
}

SIMSERVER_API int sim_set_async_delay(int ms) {
    return guarded([&] {
        // Refusing negative delays keeps -1 free to mean failure, as the result is otherwise the
        // previous delay.
        if (ms < 0) return -1;
        Guard guard(lock());
        int previous = state().settings.asyncDelayMs;
        state().settings.asyncDelayMs = ms;
        return previous;
    });
}

SIMSERVER_API int sim_marshal_callbacks(int on) { return switchSetting(&Settings::marshalCallbacks, on); }

SIMSERVER_API int sim_set_hierarchical_browse(int on) { return switchSetting(&Settings::hierarchicalBrowse, on); }

SIMSERVER_API int sim_silence_callbacks(int on) { return switchSetting(&Settings::callbacksSilenced, on); }

SIMSERVER_API int sim_silenced_callbacks(void) {
    return guarded([] { return static_cast<int>(state().silencedCallbacks.load()); });
}

SIMSERVER_API int sim_hold_callback(const wchar_t* item_id) {
    return guarded([&] {
        // The lock spans arming and resending. takeHeldValue runs under the same lock, so no data
        // change can pick up the hold before every group has been told to send the item again. The
        // first data change to carry the item takes the held value; the others send the real one.
        Guard guard(lock());
        ItemPtr item = findItem(item_id);
        if (!item || armCallbackHold(item->id) != 0) return -1;
        for (SimGroup* g : state().groups) g->resendItem(item.get());
        return 0;
    });
}

SIMSERVER_API int sim_wait_held_callback(int timeout_ms) {
    return guarded([&] {
        if (timeout_ms < -1) return -1;
        // No server lock here either: the data change needs it to pick up the held value, so a
        // wait under the lock could not succeed.
        return waitHeldCallback(timeout_ms == -1 ? INFINITE : static_cast<unsigned long>(timeout_ms));
    });
}

SIMSERVER_API int sim_release_callback(void) {
    return guarded([] { return releaseHeldCallback(); });
}

SIMSERVER_API int sim_record_clear(void) {
    return guarded([] {
        Guard guard(lock());
        state().record.clear();
        return 0;
    });
}

SIMSERVER_API int sim_record_enable(int on) { return switchSetting(&Settings::recording, on); }

SIMSERVER_API int sim_record_count(void) {
    return guarded([] {
        Guard guard(lock());
        return static_cast<int>(state().record.size());
    });
}

SIMSERVER_API int sim_record_get(int index, char* buffer, int size) {
    return guarded([&] {
        std::string text;
        {
            // The text is built under the lock, because the record may grow or be cleared at any
            // moment; the copy to the caller's buffer needs only the local string.
            Guard guard(lock());
            if (index < 0 || index >= static_cast<int>(state().record.size())) {
                if (buffer && size > 0) buffer[0] = 0;
                return -1;
            }
            text = state().record[static_cast<size_t>(index)].text();
        }
        return copyText(text, buffer, size);
    });
}

SIMSERVER_API int sim_record_count_of(const char* method) {
    return guarded([&] {
        if (method == nullptr) return -1;
        Guard guard(lock());
        int n = 0;
        // Compares the whole name, interface included, so "AddItems" does not count calls recorded
        // as "IOPCItemMgt::AddItems".
        for (const Request& r : state().record) n += r.call == method ? 1 : 0;
        return n;
    });
}

SIMSERVER_API unsigned long sim_last_call_thread(const char* method) {
    // Has its own handler because the result is a thread id: 0 stands for no such call as well as
    // for a failure. Unlike guarded(), it does not start the server thread.
    try {
        if (method == nullptr) return 0;
        Guard guard(lock());
        const auto& record = state().record;
        // Calls are recorded in arrival order, so walking backwards finds the latest one first.
        for (auto it = record.rbegin(); it != record.rend(); ++it) {
            if (it->call == method) return it->thread;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

SIMSERVER_API int sim_last_logon_user(char* buffer, int size) {
    return guarded([&] {
        std::string user;
        {
            Guard guard(lock());
            // Converted to UTF-8, so the buffer size counts bytes: a name with non-ASCII letters
            // needs more room than it has characters.
            user = toUtf8(state().lastLogonUser);
        }
        return copyText(user, buffer, size);
    });
}

// This and the next three read atomic counters without the lock and without starting the server
// thread, so a test can call them at any time without changing what it measures.
SIMSERVER_API int sim_live_servers(void) { return static_cast<int>(state().liveServers.load()); }

SIMSERVER_API int sim_live_groups(void) { return static_cast<int>(state().liveGroups.load()); }

// Counts client references only; the server's own holds on its objects are not in it.
SIMSERVER_API int sim_outstanding_refs(void) { return static_cast<int>(state().outstandingRefs.load()); }

// Sinks of servers and of groups are counted together.
SIMSERVER_API int sim_advised_sinks(void) { return static_cast<int>(state().advisedSinks.load()); }

SIMSERVER_API int sim_add_public_group(const wchar_t* name, DWORD update_rate, const wchar_t* const* item_ids,
                                       int count) {
    return guarded([&] {
        if (name == nullptr || *name == 0 || count < 0 || (count > 0 && item_ids == nullptr)) return -1;
        Guard guard(lock());
        auto& defs = state().publicGroups;
        for (auto it = defs.begin(); it != defs.end(); ++it) {
            if (it->name == name) {
                // A definition of the same name is replaced, but a built-in one is refused. The
                // loop must end after the erase, which makes the iterator invalid.
                if (it->builtIn) return -1;
                defs.erase(it);
                break;
            }
        }
        PublicGroupDef def;
        def.name = name;
        def.updateRate = update_rate;
        for (int i = 0; i < count; ++i) {
            if (item_ids[i] == nullptr) return -1;
            // Ids are stored as text without a look into the address space, so a definition may
            // name items that do not exist.
            def.itemIds.push_back(item_ids[i]);
        }
        defs.push_back(def);
        return 0;
    });
}
