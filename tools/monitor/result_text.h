// Readable forms of the HRESULTs that reads and writes report.
#pragma once

#include <cstdint>
#include <string>

namespace monitor {

// The symbolic name of an OPC DA or common COM result code, or null when the
// code is not one of them.
const char* resultName(int32_t result);

// "0x%08X", then the name where one is known, then the system's message text
// where Windows has one (FormatMessage), e.g.
// "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)".
std::string describeResult(int32_t result);

}  // namespace monitor
