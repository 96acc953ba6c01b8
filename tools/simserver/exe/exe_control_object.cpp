/*
 * Exposes the simulation's control functions as a COM object, so that another process can drive
 * the simulation and inspect it. Most methods adapt their arguments and run one sim_ function
 * through answer(), which keeps exceptions inside and splits the reply in two: the HRESULT tells
 * whether the call ran, and *result carries what the function returned. The object reports its own
 * creation and destruction to the lifetime code, which keeps the process running while a control
 * object exists. createControlObject is the way in and hands out the first reference.
 */
#include "tools/simserver/exe/exe_control_object.h"

#include "sim_control.h"
#include "tools/simserver/exe/exe_lifetime.h"
#include "tools/simserver/simserver_control.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace simexe {
namespace {

// Runs the body; no exception leaves a method.
template <class Body>
HRESULT answer(int* result, Body body) {
    // Checked before the body runs, so a call with nowhere to put its answer changes nothing in
    // the simulation.
    if (result == nullptr) return E_POINTER;
    try {
        *result = body();
        // S_OK covers failures the sim_ function reports through its return value too; callers
        // must look at *result as well.
        return S_OK;
    } catch (...) {
        *result = -1;
        return E_FAIL;
    }
}

// Makes a BSTR that the receiver must free, or null when memory runs out. The length -1 makes the
// count include the terminator: "abc" gives n = 4, so 3 characters are allocated.
// SysAllocStringLen adds room for a terminator itself, which is why the second conversion may
// write all 4. Text that cannot be measured becomes an empty string.
BSTR wideFromUtf8(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return SysAllocString(L"");
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    if (out != nullptr) MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n);
    return out;
}

class ControlObject : public ISimControl {
public:
    // The constructor and destructor form a pair: a missed call would either keep the process
    // alive for good or let it end under a client.
    ControlObject() { controlObjectMade(); }
    virtual ~ControlObject() { controlObjectGone(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // *ppv is already null here, as COM requires when an interface is refused.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ISimControl)) return E_NOINTERFACE;
        *ppv = static_cast<ISimControl*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists after delete.
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE Reset(int* result) override { return answer(result, [] { return sim_reset(); }); }
    // A VARIANT passed by value cannot be null, so hasValue says whether there is one; without it
    // the simulation gets a null pointer. The VARIANT's own type cannot serve for this, since
    // VT_EMPTY could be meant as a value.
    HRESULT STDMETHODCALLTYPE AddItem(LPCWSTR itemId, VARTYPE vt, DWORD rights, LPCWSTR description, BOOL hasValue,
                                      VARIANT value, int* result) override {
        return answer(result, [&] { return sim_add_item(itemId, vt, rights, description, hasValue ? &value : nullptr); });
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(LPCWSTR itemId, int* result) override {
        return answer(result, [&] { return sim_remove_item(itemId); });
    }
    HRESULT STDMETHODCALLTYPE AddItemsBulk(LPCWSTR prefix, int count, VARTYPE vt, int* result) override {
        return answer(result, [&] { return sim_add_items_bulk(prefix, count, vt); });
    }
    // The pointer handed on refers to this call's own parameter and is good only until the method
    // returns. SetVqt and SetVqtPrefix do the same.
    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR itemId, VARIANT value, int* result) override {
        return answer(result, [&] { return sim_set_value(itemId, &value); });
    }
    HRESULT STDMETHODCALLTYPE SetValueText(LPCWSTR itemId, LPCWSTR text, int* result) override {
        return answer(result, [&] { return sim_set_value_text(itemId, text); });
    }
    HRESULT STDMETHODCALLTYPE SetQuality(LPCWSTR itemId, WORD quality, int* result) override {
        return answer(result, [&] { return sim_set_quality(itemId, quality); });
    }
    HRESULT STDMETHODCALLTYPE SetTimestamp(LPCWSTR itemId, ULONGLONG filetime, int* result) override {
        return answer(result, [&] { return sim_set_timestamp(itemId, filetime); });
    }
    HRESULT STDMETHODCALLTYPE SetVqt(LPCWSTR itemId, VARIANT value, WORD quality, ULONGLONG filetime,
                                     int* result) override {
        return answer(result, [&] { return sim_set_vqt(itemId, &value, quality, filetime); });
    }
    HRESULT STDMETHODCALLTYPE SetVqtPrefix(LPCWSTR prefix, VARIANT value, WORD quality, ULONGLONG filetime,
                                           int* result) override {
        return answer(result, [&] { return sim_set_vqt_prefix(prefix, &value, quality, filetime); });
    }
    HRESULT STDMETHODCALLTYPE BumpPrefix(LPCWSTR prefix, int* result) override {
        return answer(result, [&] { return sim_bump_prefix(prefix); });
    }
    HRESULT STDMETHODCALLTYPE GetItem(LPCWSTR itemId, VARIANT* value, WORD* quality, ULONGLONG* filetime,
                                      int* result) override {
        // All outputs are checked and then set to empty values before the simulation runs, so they
        // are defined even when the item cannot be read. VariantInit does not free earlier
        // contents; a caller that reuses a VARIANT must clear it first.
        if (value == nullptr || quality == nullptr || filetime == nullptr) return E_POINTER;
        VariantInit(value);
        *quality = 0;
        *filetime = 0;
        return answer(result, [&] { return sim_get_item(itemId, value, quality, filetime); });
    }
    HRESULT STDMETHODCALLTYPE SetAnalogRange(LPCWSTR itemId, double low, double high, int* result) override {
        return answer(result, [&] { return sim_set_analog_range(itemId, low, high); });
    }
    // Takes the item ids as an array of BSTR, or VT_EMPTY for a group without a list. Other types,
    // such as an array of VARIANT or a BYREF array, give -1 in *result, with S_OK as the HRESULT.
    HRESULT STDMETHODCALLTYPE AddPublicGroup(LPCWSTR name, DWORD updateRate, VARIANT itemIds, int* result) override {
        return answer(result, [&] {
            std::vector<const wchar_t*> ids;
            if (V_VT(&itemIds) == (VT_ARRAY | VT_BSTR) && V_ARRAY(&itemIds) != nullptr) {
                SAFEARRAY* array = V_ARRAY(&itemIds);
                // These starting bounds describe an empty array, so if the bounds cannot be read
                // the loop below adds nothing.
                LONG low = 0, high = -1;
                SafeArrayGetLBound(array, 1, &low);
                SafeArrayGetUBound(array, 1, &high);
                BSTR* data = nullptr;
                if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) return -1;
                // The data pointer counts from 0 whatever the lower bound is: bounds 1 to 3 give i
                // = 0, 1, 2. A null BSTR stands for an empty string by COM convention, so it is
                // replaced before it goes out as a plain wide string.
                for (LONG i = 0; i <= high - low; ++i) ids.push_back(data[i] ? data[i] : L"");
                // ids holds pointers into the array's strings, not copies, so the array stays
                // locked until the simulation has returned.
                const int rc = sim_add_public_group(name, updateRate, ids.data(), static_cast<int>(ids.size()));
                SafeArrayUnaccessData(array);
                return rc;
            }
            // Also reached by a BSTR array whose pointer is null, which is refused here.
            if (V_VT(&itemIds) != VT_EMPTY) return -1;
            return sim_add_public_group(name, updateRate, nullptr, 0);
        });
    }

    // The failure code is an argument for the simulation to use; it does not become this method's
    // own HRESULT. The same holds for FailItemWrites and FailCall.
    HRESULT STDMETHODCALLTYPE FailItemReads(LPCWSTR itemId, int count, HRESULT failure, int* result) override {
        return answer(result, [&] { return sim_fail_item_reads(itemId, count, failure); });
    }
    HRESULT STDMETHODCALLTYPE FailItemWrites(LPCWSTR itemId, int count, HRESULT failure, int* result) override {
        return answer(result, [&] { return sim_fail_item_writes(itemId, count, failure); });
    }
    HRESULT STDMETHODCALLTYPE FailCall(LPCSTR method, int count, HRESULT failure, int* result) override {
        return answer(result, [&] { return sim_fail_call(method, count, failure); });
    }
    HRESULT STDMETHODCALLTYPE HoldCall(LPCSTR method, int* result) override {
        return answer(result, [&] { return sim_hold_call(method); });
    }
    HRESULT STDMETHODCALLTYPE WaitHeldCall(LPCSTR method, int timeoutMs, int* result) override {
        return answer(result, [&] { return sim_wait_held_call(method, timeoutMs); });
    }
    HRESULT STDMETHODCALLTYPE ReleaseCall(LPCSTR method, int* result) override {
        return answer(result, [&] { return sim_release_call(method); });
    }
    // hasReason keeps "no reason" (null) apart from an empty reason text. Stop uses the same pair.
    HRESULT STDMETHODCALLTYPE Shutdown(BOOL hasReason, LPCWSTR reason, int* result) override {
        return answer(result, [&] { return sim_shutdown(hasReason ? reason : nullptr); });
    }
    HRESULT STDMETHODCALLTYPE SetServerState(int serverState, int* result) override {
        return answer(result, [&] { return sim_set_server_state(serverState); });
    }

    HRESULT STDMETHODCALLTYPE RunSimulation(int run, int* result) override {
        return answer(result, [&] { return sim_run_simulation(run); });
    }
    HRESULT STDMETHODCALLTYPE ForceCycle(int* result) override { return answer(result, [] { return sim_force_cycle(); }); }
    HRESULT STDMETHODCALLTYPE SetAsyncDelay(int ms, int* result) override {
        return answer(result, [&] { return sim_set_async_delay(ms); });
    }
    HRESULT STDMETHODCALLTYPE MarshalCallbacks(int on, int* result) override {
        return answer(result, [&] { return sim_marshal_callbacks(on); });
    }

    HRESULT STDMETHODCALLTYPE RecordClear(int* result) override { return answer(result, [] { return sim_record_clear(); }); }
    HRESULT STDMETHODCALLTYPE RecordEnable(int on, int* result) override {
        return answer(result, [&] { return sim_record_enable(on); });
    }
    HRESULT STDMETHODCALLTYPE RecordCount(int* result) override { return answer(result, [] { return sim_record_count(); }); }
    // The line is set to null first, so the caller never frees a stray pointer when the body
    // throws. A negative rc gives an empty string, and the buffer is then not read.
    HRESULT STDMETHODCALLTYPE RecordGet(int index, BSTR* line, int* result) override {
        if (line == nullptr) return E_POINTER;
        *line = nullptr;
        return answer(result, [&] {
            // 1 << 20 is 1,048,576 bytes, too much to put on a thread's stack, hence the vector.
            // It starts zeroed.
            std::vector<char> buffer(1 << 20);
            const int rc = sim_record_get(index, buffer.data(), static_cast<int>(buffer.size()));
            *line = wideFromUtf8(rc >= 0 ? buffer.data() : "");
            return rc;
        });
    }
    HRESULT STDMETHODCALLTYPE RecordCountOf(LPCSTR method, int* result) override {
        return answer(result, [&] { return sim_record_count_of(method); });
    }
    // Has no separate result code: the thread id is the whole answer, so this bypasses answer().
    HRESULT STDMETHODCALLTYPE LastCallThread(LPCSTR method, DWORD* threadId) override {
        if (threadId == nullptr) return E_POINTER;
        *threadId = sim_last_call_thread(method);
        return S_OK;
    }
    // Follows the pattern of RecordGet: null first, then the text, or an empty string when rc is
    // negative.
    HRESULT STDMETHODCALLTYPE LastLogonUser(BSTR* user, int* result) override {
        if (user == nullptr) return E_POINTER;
        *user = nullptr;
        return answer(result, [&] {
            std::vector<char> buffer(4096);
            const int rc = sim_last_logon_user(buffer.data(), static_cast<int>(buffer.size()));
            *user = wideFromUtf8(rc >= 0 ? buffer.data() : "");
            return rc;
        });
    }

    HRESULT STDMETHODCALLTYPE LiveServers(int* result) override { return answer(result, [] { return sim_live_servers(); }); }
    HRESULT STDMETHODCALLTYPE LiveGroups(int* result) override { return answer(result, [] { return sim_live_groups(); }); }
    HRESULT STDMETHODCALLTYPE OutstandingRefs(int* result) override {
        return answer(result, [] { return sim_outstanding_refs(); });
    }
    HRESULT STDMETHODCALLTYPE AdvisedSinks(int* result) override {
        return answer(result, [] { return sim_advised_sinks(); });
    }

    // Gives the process this object lives in, so a client in another process gets the server's id
    // and not its own.
    HRESULT STDMETHODCALLTYPE ProcessId(DWORD* processId) override {
        if (processId == nullptr) return E_POINTER;
        *processId = GetCurrentProcessId();
        return S_OK;
    }
    // Clients are told of the shutdown before the main thread is woken. requestStop only sets an
    // event, so this call still returns normally, and the process stays until the caller and the
    // other clients have released their references. The result is what sim_shutdown returned.
    HRESULT STDMETHODCALLTYPE Stop(BOOL hasReason, LPCWSTR reason, int* result) override {
        return answer(result, [&] {
            const int servers = sim_shutdown(hasReason ? reason : nullptr);
            requestStop();
            return servers;
        });
    }

private:
    // Starts at 0, so whoever creates the object must call AddRef before anything can call
    // Release.
    std::atomic<long> refs_{0};
};

}  // namespace

HRESULT createControlObject(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The nothrow form turns lack of memory into an HRESULT instead of an exception.
    auto* object = new (std::nothrow) ControlObject();
    if (object == nullptr) return E_OUTOFMEMORY;
    // This temporary reference holds the object during the query. On success the count goes 1, 2,
    // 1 and the caller owns the last one; if riid is refused it goes 1, 0 and Release deletes the
    // object.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace simexe
