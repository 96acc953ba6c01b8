// Numbers, floats and GUIDs as a description file writes them. Parsers throw
// ValueError with a message such as: not a number: "1o00".
#pragma once

#include <cstdint>
#include <string>

#include "config_model.h"

namespace osftool {

std::string trim(const std::string& s);

// Decimal or 0x hexadecimal, 0 to max.
uint32_t parseUnsigned(const std::string& text, uint32_t max);

// Decimal from -2147483648 to 2147483647, or 0x hexadecimal for the raw bits.
uint32_t parseSigned32(const std::string& text);

// Signed 16-bit decimal (-32768 to 65535, negatives stored as their bits) or hex.
uint16_t parseVersion16(const std::string& text);

// A decimal number stored as a 32-bit float, or 0x hexadecimal for the raw bits.
uint32_t parseFloatBits(const std::string& text);

// The shortest text that parseFloatBits reads back as the same bits.
std::string formatFloatBits(uint32_t bits);

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
Guid parseGuid(const std::string& text);
std::string formatGuid(const Guid& guid);

std::string formatHex(uint32_t value, int digits);

}  // namespace osftool
