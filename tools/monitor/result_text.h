// Readable forms of the HRESULTs that reads and writes report. The names and
// meanings come from tagwire.dll (OPCgetResultText), which knows them for
// every host; the monitor only lays them out.
#pragma once

#include <cstdint>
#include <string>

#include "tools/host_support/tagwire_binding.h"

namespace monitor {

// Takes the result texts from this DLL from now on (main and the tests call
// it once the DLL is bound). Until then results are shown as numbers only.
void useResultTexts(const TagwireApi& api);

// The symbolic name tagwire gives the code ("OPC_E_UNKNOWNITEMID"), or ""
// when it has none.
std::string resultName(int32_t result);

// "0x%08X", then the name where tagwire knows one, then in parentheses what
// it means (tagwire's phrase, or Windows' message text), e.g.
// "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)".
// S_OK is shown as "0x00000000 S_OK".
std::string describeResult(int32_t result);

}  // namespace monitor
