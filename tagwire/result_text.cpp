/*
 * Turns an HRESULT into one line of text, trying three sources in a fixed order. A table of
 * constants, each with its name and a short meaning, is searched first. A failure code that is not
 * in it goes to Windows' message lookup, whose UTF-16 text is then narrowed to the caller's code
 * page. Whatever is still without a text is written as its hexadecimal number. The table is
 * constant and the functions keep no state between calls, so they need no lock.
 */
#include "tagwire/result_text.h"

#include <olectl.h>

#include <string>

#include "opc/opc_com_types.h"
#include "toolkit/codepage.h"

namespace {

// The name is the constant's own, spelled once.
#define TW_NAMED(code, meaning) {code, #code, meaning}
// RPC's codes are Win32 errors: their HRESULT form carries the same name.
constexpr HRESULT kRpcServerUnavailable = static_cast<HRESULT>(0x800706BAUL);
// Win32 error 1726 (0x6BE) in HRESULT form: 0x8007 in the upper half marks a failure of the Win32
// facility, the lower half holds the error number.
constexpr HRESULT kRpcCallFailed = static_cast<HRESULT>(0x800706BEUL);
constexpr HRESULT kRpcCallFailedDne = static_cast<HRESULT>(0x800706BFUL);

// The search runs from the top and stops at the first match, so a second row with the same code
// would never be found. The three RPC_S_ rows are written out because the headers define those
// names as bare Win32 numbers: TW_NAMED would store 1722, which never equals 0x800706BA. Success
// codes get words only from here, since formatResultText asks Windows about failures alone.
const NamedResult kNamedResults[] = {
    TW_NAMED(S_OK, "success"),
    TW_NAMED(S_FALSE, "done, with errors for some items"),
    // OPC DA: success codes first, then the failures.
    TW_NAMED(OPC_S_UNSUPPORTEDRATE, "the server does not support the requested update rate and uses the closest "
                                    "one it does"),
    TW_NAMED(OPC_S_CLAMP, "the value written was accepted but clamped to the item's limits"),
    TW_NAMED(OPC_S_INUSE, "the object is still referenced and was not yet removed"),
    TW_NAMED(OPC_S_DATAQUEUEOVERFLOW, "not every change was returned: the server's buffer for the item overflowed"),
    TW_NAMED(OPCCPX_S_FILTER_NO_DATA, "the filter left no data"),
    TW_NAMED(OPC_E_INVALIDHANDLE, "the server does not know the handle it was given for the item or group"),
    TW_NAMED(OPC_E_BADTYPE, "the server cannot convert between the requested and the item's own data type"),
    TW_NAMED(OPC_E_PUBLIC, "not allowed on a public group"),
    TW_NAMED(OPC_E_BADRIGHTS, "the item's access rights do not allow the operation"),
    TW_NAMED(OPC_E_UNKNOWNITEMID, "the item ID is not in the server's address space"),
    TW_NAMED(OPC_E_INVALIDITEMID, "the item ID does not conform to the server's syntax"),
    TW_NAMED(OPC_E_INVALIDFILTER, "the filter string is not valid"),
    TW_NAMED(OPC_E_UNKNOWNPATH, "the access path is not known to the server"),
    TW_NAMED(OPC_E_RANGE, "the value is out of the item's range"),
    TW_NAMED(OPC_E_DUPLICATENAME, "duplicate name not allowed"),
    TW_NAMED(OPC_E_INVALIDCONFIGFILE, "the server's configuration file is not valid"),
    TW_NAMED(OPC_E_NOTFOUND, "the requested object, for example a public group, was not found"),
    TW_NAMED(OPC_E_INVALID_PID, "the property ID is not valid for the item"),
    TW_NAMED(OPC_E_DEADBANDNOTSET, "the item has no dead band set"),
    TW_NAMED(OPC_E_DEADBANDNOTSUPPORTED, "the item does not support a dead band"),
    TW_NAMED(OPC_E_NOBUFFERING, "the server does not buffer samples for the item"),
    TW_NAMED(OPC_E_INVALIDCONTINUATIONPOINT, "the continuation point is not valid"),
    TW_NAMED(OPC_E_RATENOTSET, "the item has no sampling rate set"),
    TW_NAMED(OPC_E_NOTSUPPORTED, "the server does not support writing quality or timestamp"),
    TW_NAMED(OPCCPX_E_TYPE_CHANGED, "the complex data type has changed"),
    TW_NAMED(OPCCPX_E_FILTER_DUPLICATE, "duplicate filter item"),
    TW_NAMED(OPCCPX_E_FILTER_INVALID, "the filter syntax is not valid"),
    TW_NAMED(OPCCPX_E_FILTER_ERROR, "the filter failed"),
    TW_NAMED(OPC_E_PRIVATE_ACTIVE, "a session with private credentials is active already"),
    TW_NAMED(OPC_E_LOW_IMPERS_LEVEL, "the server needs a higher impersonation level"),
    TW_NAMED(OPC_S_LOW_AUTHN_LEVEL, "the server needs a higher authentication level"),
    // COM: creating and reaching a server.
    TW_NAMED(E_NOTIMPL, "the server does not implement the operation"),
    TW_NAMED(E_NOINTERFACE, "the server's object does not offer the interface asked for; for a server in another "
                            "process: no OPC proxy is registered for programs of this bitness"),
    TW_NAMED(E_POINTER, "a required pointer was null"),
    TW_NAMED(E_ABORT, "the operation was aborted"),
    TW_NAMED(E_FAIL, "unspecified failure, for example the item's group is not connected"),
    TW_NAMED(E_UNEXPECTED, "unexpected failure"),
    TW_NAMED(E_ACCESSDENIED, "access denied: DCOM or the server refused this user"),
    TW_NAMED(E_HANDLE, "the handle is not valid"),
    TW_NAMED(E_OUTOFMEMORY, "out of memory"),
    TW_NAMED(E_INVALIDARG, "an argument is not valid"),
    TW_NAMED(REGDB_E_CLASSNOTREG, "the server's class is not registered on that computer"),
    TW_NAMED(CLASS_E_CLASSNOTAVAILABLE, "the server's program does not provide the class named"),
    TW_NAMED(CO_E_NOTINITIALIZED, "COM is not initialised on the calling thread"),
    TW_NAMED(CO_E_CLASSSTRING, "the class ID or ProgID is not valid"),
    TW_NAMED(CO_E_OBJNOTCONNECTED, "the server's object is no longer connected: the server went away"),
    TW_NAMED(CO_E_SERVER_EXEC_FAILURE, "the server's program could not be started"),
    TW_NAMED(CONNECT_E_NOCONNECTION, "the subscription does not exist"),
    TW_NAMED(CONNECT_E_ADVISELIMIT, "the server takes no more subscriptions"),
    TW_NAMED(CONNECT_E_CANNOTCONNECT, "the server refused the subscription to its data changes"),
    // RPC: calls that did not get through.
    TW_NAMED(RPC_E_CALL_REJECTED, "the server rejected the call"),
    TW_NAMED(RPC_E_SERVER_DIED, "the server's process ended while the call was under way"),
    TW_NAMED(RPC_E_SERVER_DIED_DNE, "the server's process ended before the call reached it"),
    TW_NAMED(RPC_E_DISCONNECTED, "the server went away: it shut down or let its clients go"),
    TW_NAMED(RPC_E_SERVERCALL_RETRYLATER, "the server is busy: try again later"),
    TW_NAMED(RPC_E_TIMEOUT, "the server did not answer within the library's answer time"),
    {kRpcServerUnavailable, "RPC_S_SERVER_UNAVAILABLE",
     "the server cannot be reached: its process ended, or its computer or DCOM service does not answer"},
    {kRpcCallFailed, "RPC_S_CALL_FAILED", "the call to the server failed on its way: the server's process ended, "
                                          "or the network failed"},
    {kRpcCallFailedDne, "RPC_S_CALL_FAILED_DNE", "the call did not reach the server"},
    // OLE Automation: a written text that the library refused before sending it.
    TW_NAMED(DISP_E_TYPEMISMATCH, "the text does not convert to the item's data type without changing its value"),
    TW_NAMED(DISP_E_OVERFLOW, "the number is beyond the range of the item's data type"),
    TW_NAMED(DISP_E_BADVARTYPE, "the value's type is not valid"),
};

#undef TW_NAMED

// Windows' message text for the code, without its line end; empty when
// Windows has none.
std::wstring systemText(DWORD code) {
    wchar_t* text = nullptr;
    // Without FORMAT_MESSAGE_IGNORE_INSERTS a message containing %1 would call for arguments, and
    // none are passed.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows allocates the text and stores its address
    // through this parameter, hence the cast of a pointer to the pointer. The size 0 is then only
    // a minimum. The result counts characters without the NUL and is 0 on failure.
    const DWORD length =
        FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out;
    if (length > 0 && text) out.assign(text, length);
    // The buffer comes from LocalAlloc inside FormatMessageW, so it goes back through LocalFree,
    // after the copy into out.
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\r' || out.back() == L'\n' || out.back() == L' ')) out.pop_back();
    return out;
}

}  // namespace

const NamedResult* namedResults(std::size_t& count) {
    // Taken from the array itself, so a row added to the table is counted without further change.
    count = sizeof kNamedResults / sizeof kNamedResults[0];
    return kNamedResults;
}

const NamedResult* findNamedResult(HRESULT code) {
    for (const NamedResult& named : kNamedResults) {
        // All 32 bits must match: 0x800706BA finds its row, the bare error number 1722 does not.
        // The pointer leads into the static table, so the caller must not free it.
        if (named.code == code) return &named;
    }
    return nullptr;
}

void formatResultText(toolkit::ToolkitText& out, HRESULT result, UINT codePage) {
    // The table comes first so that its wording wins where Windows has a message too, as for
    // E_ACCESSDENIED.
    if (const NamedResult* named = findNamedResult(result)) {
        // Names and meanings are plain ASCII, so codePage plays no part here. S_OK gives "S_OK:
        // success".
        out.format("%s: %s", named->name, named->meaning);
        return;
    }
    // A success code is not a Win32 error of the same number, whose text
    // Windows would give for it.
    std::wstring text;
    // FAILED tests the sign bit. A result of 5 therefore skips both lookups and ends as
    // "0x00000005", not as the text of Win32 error 5.
    if (FAILED(result)) {
        text = systemText(static_cast<DWORD>(result));
        // Some systems know a Win32 error only by its own number.
        if (text.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32) {
            // HRESULT_CODE keeps the low 16 bits: 0x80070002 is looked up again as 2. The facility
            // check matters because in other facilities those bits are not a Win32 error number.
            text = systemText(static_cast<DWORD>(HRESULT_CODE(result)));
        }
    }
    if (!text.empty()) toolkit::narrowText(out, text.c_str(), codePage);
    // An empty out covers a conversion that produced nothing. The test of text is needed as well:
    // without a Windows text nothing was written to out, so what it holds may be from before the
    // call. The cast gives %X the unsigned value it expects.
    if (out.empty() || text.empty()) out.format("0x%08X", static_cast<unsigned>(result));
}
