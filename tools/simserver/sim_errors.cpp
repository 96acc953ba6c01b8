// Texts of the result codes the simulation server gives.
#include "tools/simserver/sim_server.h"

namespace sim {

// Turns an OPC result code into a fixed English sentence by a linear search through a static
// table, and gives an empty string for a code the table does not hold. The table mixes failures
// with success codes such as OPC_S_CLAMP, so a text does not by itself mean that a call failed.
// General COM codes such as E_INVALIDARG have no entry, so a caller must be ready for the empty
// result.
std::wstring errorText(HRESULT code) {
    struct Entry {
        HRESULT code;
        const wchar_t* text;
    };
    // Built once and shared by later calls, since nothing writes to it. The order of entries
    // matters only if a code appears twice, because the search stops at the first match.
    static const Entry kTexts[] = {
        {OPC_E_INVALIDHANDLE, L"The value of the handle is invalid."},
        {OPC_E_BADTYPE, L"The server cannot convert the data between the requested data type and the canonical data type."},
        {OPC_E_PUBLIC, L"The requested operation cannot be done on a public group."},
        {OPC_E_BADRIGHTS, L"The item's access rights do not allow the operation."},
        {OPC_E_UNKNOWNITEMID, L"The item is no longer available in the server address space."},
        {OPC_E_INVALIDITEMID, L"The item definition does not conform to the server's syntax."},
        {OPC_E_INVALIDFILTER, L"The filter string was not valid."},
        {OPC_E_UNKNOWNPATH, L"The item's access path is not known to the server."},
        {OPC_E_RANGE, L"The value was out of range."},
        {OPC_E_DUPLICATENAME, L"Duplicate name not allowed."},
        {OPC_S_UNSUPPORTEDRATE, L"The server does not support the requested data rate but will use the closest available rate."},
        {OPC_S_CLAMP, L"A value passed to write was accepted but the output was clamped."},
        {OPC_S_INUSE, L"The operation cannot be performed because the object is being referenced."},
        {OPC_E_INVALIDCONFIGFILE, L"The server's configuration file is an invalid format."},
        {OPC_E_NOTFOUND, L"The requested object (e.g. a public group) was not found."},
        {OPC_E_INVALID_PID, L"The specified property ID is not valid for the item."},
        {OPC_E_DEADBANDNOTSET, L"The item deadband has not been set for this item."},
        {OPC_E_DEADBANDNOTSUPPORTED, L"The item does not support deadband."},
        {OPC_E_NOBUFFERING, L"The server does not support buffering of data items that are collected at a faster rate than the group update rate."},
        {OPC_E_INVALIDCONTINUATIONPOINT, L"The continuation point is not valid."},
        {OPC_S_DATAQUEUEOVERFLOW, L"Not every detected change has been returned since the server's buffer reached its limit."},
        {OPC_E_RATENOTSET, L"There is no sampling rate set for the specified item."},
        {OPC_E_NOTSUPPORTED, L"The server does not support writing of quality and/or timestamp."},
        {OPC_E_PRIVATE_ACTIVE, L"OPC security: a session using private OPC credentials is already active."},
        {OPC_E_LOW_IMPERS_LEVEL, L"OPC security: the server requires a higher impersonation level."},
        {OPC_S_LOW_AUTHN_LEVEL, L"OPC security: the server expected a higher authentication level."},
    };
    // OPC_E_RANGE, for example, is found at the ninth entry and its text is copied into the
    // returned string.
    for (const Entry& e : kTexts) {
        if (e.code == code) return e.text;
    }
    // Reached only after the whole table was compared without a match.
    return std::wstring();
}

}  // namespace sim
