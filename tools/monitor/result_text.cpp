/*
 * Turns a 32-bit result code into readable text from two sources: a constant table of names with
 * optional explanations, and the message texts of Windows. Both public functions search the table
 * through the same lookup; one hands back just the name, the other joins hex digits, name and
 * explanation. The table's own explanation comes first, and Windows is asked only about failure
 * codes. The table is never written to, so calls may come in any order.
 */
#include "tools/monitor/result_text.h"

#include <windows.h>

#include <cstdio>

namespace monitor {

namespace {

struct KnownResult {
    // Unsigned because a value such as 0x80004005 does not fit int32_t, and the braces of the
    // table would refuse the narrowing.
    uint32_t code;
    const char* name;
    // Null leaves the explanation of a failure code to Windows; a success code with null here gets
    // none.
    const char* meaning;  // for the OPC codes, which have no system text
};

// The first match wins, so a code belongs here once; the order is otherwise free. The RPC_S_ rows
// hold Win32 errors in their HRESULT form: 0x800706BA is 0x80070000 plus 0x6BA (1722), so a bare
// 1722 finds nothing.
const KnownResult kKnownResults[] = {
    {0x00000000u, "S_OK", nullptr},
    {0x00000001u, "S_FALSE", "done, with errors for some items"},
    {0x80004001u, "E_NOTIMPL", nullptr},
    {0x80004002u, "E_NOINTERFACE", nullptr},
    {0x80004004u, "E_ABORT", nullptr},
    {0x80004005u, "E_FAIL", nullptr},
    {0x8000FFFFu, "E_UNEXPECTED", nullptr},
    {0x80070005u, "E_ACCESSDENIED", nullptr},
    {0x80070006u, "E_HANDLE", nullptr},
    {0x8007000Eu, "E_OUTOFMEMORY", nullptr},
    {0x80070057u, "E_INVALIDARG", nullptr},
    {0x80040154u, "REGDB_E_CLASSNOTREG", nullptr},
    {0x80040200u, "CONNECT_E_NOCONNECTION", nullptr},
    {0x80040201u, "CONNECT_E_ADVISELIMIT", nullptr},
    {0x80040202u, "CONNECT_E_CANNOTCONNECT", nullptr},
    {0x800706BAu, "RPC_S_SERVER_UNAVAILABLE", nullptr},
    {0x800706BEu, "RPC_S_CALL_FAILED", nullptr},
    {0x800706BFu, "RPC_S_CALL_FAILED_DNE", nullptr},
    {0x80010108u, "RPC_E_DISCONNECTED", nullptr},
    {0x80010007u, "RPC_E_SERVER_DIED", nullptr},
    {0x80010012u, "RPC_E_SERVER_DIED_DNE", nullptr},
    {0x800401FDu, "CO_E_OBJNOTCONNECTED", nullptr},
    {0x80020005u, "DISP_E_TYPEMISMATCH", nullptr},
    {0x8002000Au, "DISP_E_OVERFLOW", nullptr},
    {0xC0040001u, "OPC_E_INVALIDHANDLE", "the handle is not valid"},
    {0xC0040004u, "OPC_E_BADTYPE", "the server cannot convert between the requested and the item's own data type"},
    {0xC0040005u, "OPC_E_PUBLIC", "not allowed on a public group"},
    {0xC0040006u, "OPC_E_BADRIGHTS", "the item's access rights do not allow the operation"},
    {0xC0040007u, "OPC_E_UNKNOWNITEMID", "the item ID is not in the server's address space"},
    {0xC0040008u, "OPC_E_INVALIDITEMID", "the item ID does not conform to the server's syntax"},
    {0xC0040009u, "OPC_E_INVALIDFILTER", "the filter string is not valid"},
    {0xC004000Au, "OPC_E_UNKNOWNPATH", "the access path is not known to the server"},
    {0xC004000Bu, "OPC_E_RANGE", "the value is out of range"},
    {0xC004000Cu, "OPC_E_DUPLICATENAME", "duplicate name not allowed"},
    {0x0004000Du, "OPC_S_UNSUPPORTEDRATE", "the server does not support the requested rate and uses the closest one"},
    {0x0004000Eu, "OPC_S_CLAMP", "a value written was accepted but clamped"},
    {0x0004000Fu, "OPC_S_INUSE", "the object is still referenced and was not yet removed"},
    {0xC0040010u, "OPC_E_INVALIDCONFIGFILE", "the server's configuration file is not valid"},
    {0xC0040011u, "OPC_E_NOTFOUND", "the requested object (for example a public group) was not found"},
    {0xC0040203u, "OPC_E_INVALID_PID", "the property ID is not valid for the item"},
    {0xC0040400u, "OPC_E_DEADBANDNOTSET", "the item has no dead band set"},
    {0xC0040401u, "OPC_E_DEADBANDNOTSUPPORTED", "the item does not support a dead band"},
    {0xC0040402u, "OPC_E_NOBUFFERING", "the server does not buffer samples for the item"},
    {0xC0040403u, "OPC_E_INVALIDCONTINUATIONPOINT", "the continuation point is not valid"},
    {0x00040404u, "OPC_S_DATAQUEUEOVERFLOW", "not every detected change was returned: the server's buffer overflowed"},
    {0xC0040405u, "OPC_E_RATENOTSET", "the item has no sampling rate set"},
    {0xC0040406u, "OPC_E_NOTSUPPORTED", "the server does not support writing quality or timestamp"},
    {0xC0040407u, "OPCCPX_E_TYPE_CHANGED", "the complex data type has changed"},
    {0xC0040408u, "OPCCPX_E_FILTER_DUPLICATE", "duplicate filter item"},
    {0xC0040409u, "OPCCPX_E_FILTER_INVALID", "the filter syntax is not valid"},
    {0xC004040Au, "OPCCPX_E_FILTER_ERROR", "the filter failed"},
    {0x0004040Bu, "OPCCPX_S_FILTER_NO_DATA", "the filter left no data"},
    {0xC0040301u, "OPC_E_PRIVATE_ACTIVE", "a session with private credentials is active already"},
    {0xC0040302u, "OPC_E_LOW_IMPERS_LEVEL", "the server needs a higher impersonation level"},
    {0xC0040303u, "OPC_S_LOW_AUTHN_LEVEL", "the server needs a higher authentication level"},
};

// The pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const KnownResult* findKnown(int32_t result) {
    for (const KnownResult& known : kKnownResults) {
        // The cast keeps the bits: -1073479673 becomes 0xC0040007 and matches OPC_E_UNKNOWNITEMID.
        if (known.code == static_cast<uint32_t>(result)) return &known;
    }
    return nullptr;
}

// Gives an empty string when Windows has no message for the code, which the caller takes as "no
// explanation".
std::string systemText(int32_t result) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address in
    // `text`, hence the cast of a pointer to a pointer. IGNORE_INSERTS is needed because no
    // arguments are passed: placeholders such as %1 stay in the text as they are.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<char*>(&text), 0,
                                  nullptr);
    std::string out;
    if (length > 0 && text) {
        out.assign(text, length);
        // System messages end in a full stop and a line break, which would split the parenthesis
        // the caller puts around them: "Access is denied.\r\n" becomes "Access is denied".
        while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' ||
                                out.back() == '.')) {
            out.pop_back();
        }
    }
    // The buffer comes from the local heap and belongs to this function; `out` already has its own
    // copy.
    if (text) LocalFree(text);
    return out;
}

}  // namespace

const char* resultName(int32_t result) {
    const KnownResult* known = findKnown(result);
    return known ? known->name : nullptr;
}

// Traced for 0x80070005: the table gives the name but no meaning, the value is negative, so
// Windows supplies the text, and an English system yields "0x80070005 E_ACCESSDENIED (Access is
// denied)".
std::string describeResult(int32_t result) {
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    std::string out = hex;
    const KnownResult* known = findKnown(result);
    if (known) {
        out += ' ';
        out += known->name;
    }
    // Success needs no explanation, so 0 ends as "0x00000000 S_OK".
    if (result == 0) return out;
    // The system's texts for small numbers are those of Win32 errors: a success
    // code is explained by this table only.
    std::string meaning = known && known->meaning ? known->meaning : (result < 0 ? systemText(result) : "");
    // Without a meaning the parentheses are left out: an unlisted success code such as 2 comes out
    // as "0x00000002" alone.
    if (!meaning.empty()) out += " (" + meaning + ")";
    return out;
}

}  // namespace monitor
