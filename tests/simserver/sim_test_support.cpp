// Shared pieces of the simulation-server tests.
#include "tests/simserver/sim_test_support.h"

#include <chrono>

namespace simtest {

// Loads and registers the server DLL once for the whole test program, then lets tests create a
// server, fill a group, connect a sink and turn values into text. A callback arrives on a thread
// of the server, is copied into a record by capture, and is appended under the sink's mutex, which
// wakes any test blocked in waitFor. The sink's destructor and the fixture's tear-down both force
// a server cycle before they check counts, so that work still in progress is not taken for a leak.
const CLSID kDa30 = SIMSERVER_CLSID_DA30;
const CLSID kDa20 = SIMSERVER_CLSID_DA20;
const CLSID kDa10 = SIMSERVER_CLSID_DA10;

namespace {

// COM for the whole program (multithreaded apartment) and the server
// registered in this prefix the way an installer would.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        HMODULE dll = LoadLibraryW(L"simserver.dll");
        ASSERT_NE(dll, nullptr);
        // The cast goes through void* because converting FARPROC straight to another function
        // pointer type draws a warning from some compilers.
        auto registerServer =
            reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
                reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
    }
    void TearDown() override { CoUninitialize(); }
};

// The initializer runs before main, so the environment is known before the tests start. The test
// framework takes ownership of the object and deletes it.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace

std::string narrow(const std::wstring& text) {
    std::string out;
    // Each wchar_t outside ASCII becomes one question mark, so a surrogate pair gives two.
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring textOf(const VARIANT& v) {
    if (V_VT(&v) & VT_ARRAY) {
        SAFEARRAY* sa = V_ARRAY(&v);
        std::wstring out = L"{";
        // These starting bounds make the loop run zero times if the bounds can't be read, which
        // gives "{}", the same text as for an empty array.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, 1, &lo);
        SafeArrayGetUBound(sa, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
            VARIANT element;
            VariantInit(&element);
            VARTYPE evt = V_VT(&v) & VT_TYPEMASK;
            if (evt == VT_VARIANT) {
                SafeArrayGetElement(sa, &i, &element);
            } else {
                // A DECIMAL fills the whole VARIANT and its reserved word overlaps the type field.
                // It therefore needs its own address here, and the type must be set after the
                // element is fetched, or the copy would overwrite it.
                if (evt == VT_DECIMAL) {
                    SafeArrayGetElement(sa, &i, &V_DECIMAL(&element));
                } else {
                    // The other types share one address, the start of the VARIANT's data union, so
                    // V_UI1 serves for any of them.
                    SafeArrayGetElement(sa, &i, &V_UI1(&element));
                }
                V_VT(&element) = evt;
            }
            if (i > lo) out += L",";
            out += textOf(element);
            VariantClear(&element);
        }
        return out + L"}";
    }
    VARIANT text;
    VariantInit(&text);
    // The locale is fixed rather than taken from the user's default, so that 7.5 comes out with a
    // point and can be compared with a literal.
    if (FAILED(VariantChangeTypeEx(&text, const_cast<VARIANT*>(&v), 0x0409, 0, VT_BSTR))) return L"<?>";
    std::wstring out(V_BSTR(&text), SysStringLen(V_BSTR(&text)));
    VariantClear(&text);
    return out;
}

unsigned long long nowMs() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Only differences between two
    // results have a meaning.
    return static_cast<unsigned long long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Sink::~Sink() {
    sim_force_cycle();
    // The count starts at 0, not 1, because the test itself holds no counted reference, so
    // balanced calls end at 0. EXPECT is used because ASSERT returns from the function, which a
    // destructor does not allow.
    EXPECT_EQ(refs_, 0) << "the server kept a reference to a callback sink";
}

HRESULT STDMETHODCALLTYPE Sink::QueryInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    // Both base interfaces derive from IUnknown, so one of them must answer for it. Using the same
    // one each time keeps the pointer identity that COM requires.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOPCDataCallback)) {
        *ppv = static_cast<IOPCDataCallback*>(this);
    } else if (IsEqualIID(riid, IID_IOPCShutdown)) {
        *ppv = static_cast<IOPCShutdown*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Copies everything out of the server's arrays, which belong to the caller and need not outlive
// the call. Values, qualities and times may be null and then stay empty; handles and errors are
// read whenever count is above 0.
static Callback capture(Callback::Kind kind, DWORD transid, OPCHANDLE hGroup, HRESULT q, HRESULT e, DWORD count,
                        OPCHANDLE* handles, VARIANT* values, WORD* qualities, FILETIME* times, HRESULT* errors) {
    Callback c;
    c.kind = kind;
    c.transid = transid;
    c.hGroup = hGroup;
    c.masterQuality = q;
    c.masterError = e;
    for (DWORD i = 0; i < count; ++i) {
        c.handles.push_back(handles[i]);
        if (values) c.values.emplace_back(values[i]);
        if (qualities) c.qualities.push_back(qualities[i]);
        if (times) c.times.push_back(times[i]);
        c.errors.push_back(errors[i]);
    }
    c.atMs = nowMs();
    c.threadId = GetCurrentThreadId();
    return c;
}

HRESULT STDMETHODCALLTYPE Sink::OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                             HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                             VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                             HRESULT* pErrors) {
    // The action is taken before the callback is recorded, so an action set
    // by a test that saw this callback waits for the next one.
    std::function<void()> action;
    {
        // The swap empties the member, so an action runs once. The lock ends before the action
        // runs, because the action may use the sink and the mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        action.swap(onDataChange);
    }
    add(capture(Callback::DataChange, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, phClientItems,
                pvValues, pwQualities, pftTimeStamps, pErrors));
    // The callback is already recorded here, so a waiting test can wake before the action has
    // finished.
    if (action) action();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Sink::OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                               HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                               VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                               HRESULT* pErrors) {
    add(capture(Callback::ReadComplete, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, phClientItems,
                pvValues, pwQualities, pftTimeStamps, pErrors));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Sink::OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                                                DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) {
    add(capture(Callback::WriteComplete, dwTransid, hGroup, S_OK, hrMastererr, dwCount, pClienthandles, nullptr,
                nullptr, nullptr, pErrors));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Sink::OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) {
    add(capture(Callback::CancelComplete, dwTransid, hGroup, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr,
                nullptr));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Sink::ShutdownRequest(LPCWSTR szReason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null reason gets a text of its own, so it can be told from the empty string that means no
    // request has come.
    reason_ = szReason ? szReason : L"(null)";
    changed_.notify_all();
    return S_OK;
}

void Sink::add(Callback c) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(std::move(c));
    changed_.notify_all();
}

// The predicate runs with the mutex held. It must look only at the vector it is given, since
// calling callbacks() or clear() from it would lock the mutex a second time.
bool Sink::waitFor(const std::function<bool(const std::vector<Callback>&)>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(callbacks_); });
}

std::vector<Callback> Sink::callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

void Sink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.clear();
}

std::wstring Sink::shutdownReason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

HRESULT createServer(const CLSID& clsid, Ptr<IOPCServer>& out) {
    MULTI_QI qi = {&IID_IOPCServer, nullptr, S_OK};
    HRESULT hr = CoCreateInstanceEx(clsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &qi);
    // The result for the one requested interface is reported separately from that of the call as a
    // whole, so both must succeed.
    if (SUCCEEDED(hr)) hr = qi.hr;
    *out.put() = static_cast<IOPCServer*>(qi.pItf);
    return hr;
}

void addGroup(IOPCServer* server, const wchar_t* name, DWORD rate, const std::vector<std::wstring>& itemIds,
              TestGroup& out, BOOL active, VARTYPE requested) {
    // 77 is the client's group handle, which the tests expect back as hGroup in callbacks.
    HRESULT hr = server->AddGroup(name, active, rate, 77, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &out.hServerGroup,
                                  &out.revisedRate, IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(out.items.put()));
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    if (itemIds.empty()) return;
    std::vector<OPCITEMDEF> defs(itemIds.size());
    for (size_t i = 0; i < itemIds.size(); ++i) {
        defs[i].szAccessPath = const_cast<LPWSTR>(L"");
        defs[i].szItemID = const_cast<LPWSTR>(itemIds[i].c_str());
        defs[i].bActive = TRUE;
        // Client handles are the item's index plus 1, so the second item is reported as handle 2.
        defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        defs[i].vtRequestedDataType = requested;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    hr = out.items->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    // S_OK, unlike S_FALSE, means that no item was refused, so each result holds a usable server
    // handle.
    ASSERT_EQ(hr, S_OK);
    for (size_t i = 0; i < defs.size(); ++i) out.handles.push_back(results[i].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
}

DWORD advise(IUnknown* object, IUnknown* sink, Ptr<IConnectionPoint>& point, REFIID callback) {
    Ptr<IConnectionPointContainer> container;
    // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
    // cookie is 0.
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.putVoid()), S_OK);
    if (!container) return 0;
    EXPECT_EQ(container->FindConnectionPoint(callback, point.put()), S_OK);
    if (!point) return 0;
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

void SimServerTest::SetUp() {
    ASSERT_EQ(sim_reset(), 0);
}

void SimServerTest::TearDown() {
    // Whatever a test created must be gone once it released its interfaces
    // (and the server's thread has finished what it was delivering).
    sim_force_cycle();
    EXPECT_EQ(sim_live_servers(), 0);
    EXPECT_EQ(sim_live_groups(), 0);
    EXPECT_EQ(sim_outstanding_refs(), 0);
    EXPECT_EQ(sim_advised_sinks(), 0);
}

std::string lastRequest(const char* method) {
    char line[4096];
    // The search runs from the newest record back, so the first match is the latest request.
    for (int i = sim_record_count() - 1; i >= 0; --i) {
        if (sim_record_get(i, line, sizeof line) < 0) continue;
        std::string text = line;
        // The tabs on both sides make the whole field match: "Read" does not find a "ReadMaxAge"
        // request.
        if (text.find(std::string("\tcall=") + method + "\t") != std::string::npos) return text;
    }
    return std::string();
}

}  // namespace simtest
