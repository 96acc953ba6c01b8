// Requested data types by name: a base type (EMPTY, I1, UI1, I2, UI2, I4, UI4,
// INT, UINT, I8, UI8, R4, R8, CY, DATE, BSTR, BOOL, DECIMAL, VARIANT, ERROR,
// NULL, ...; an optional VT_ prefix; any case) with optional |ARRAY, |BYREF or
// |VECTOR, or a raw number such as 0x4005.
#pragma once

#include <cstdint>
#include <string>

namespace osftool {

// Throws ValueError for an unknown name or a number above max.
uint32_t parseVarType(const std::string& text, uint32_t max);

// The name form when the value has a known base type, else 0x hexadecimal.
std::string formatVarType(uint32_t type);

}  // namespace osftool
