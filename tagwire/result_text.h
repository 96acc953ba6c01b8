// Result codes put into words for the host (OPCgetResultText): the OPC DA
// codes and the COM, RPC and OLE Automation codes that servers and the
// library report as read and write results have a name and a meaning of the
// library's own; every other failure code gets Windows' own message text.
#pragma once

#include <windows.h>

#include <cstddef>

#include "toolkit/toolkit_text.h"

struct NamedResult {
    HRESULT code;
    const char* name;     // as in the OPC and Windows headers, e.g. "OPC_E_UNKNOWNITEMID"
    const char* meaning;  // one phrase for the person who reads the host's screen
};

// The library's one table of named result codes; `count` receives its length.
const NamedResult* namedResults(std::size_t& count);

// The table's entry of a code, or null.
const NamedResult* findNamedResult(HRESULT code);

// Writes the text of a result code into out, as 8-bit text in codePage:
// - a code of the table: "NAME: meaning";
// - any other failure code: Windows' own message text for it (language
//   neutral lookup, its line end removed), when Windows has one;
// - else the code as "0x%08X".
// Throws ToolkitError::outOfMemory.
void formatResultText(toolkit::ToolkitText& out, HRESULT result, UINT codePage);
