// Whether a value read back is the value that was written, and what the
// system's number separators make of a written number.
#pragma once

#include <string>

namespace monitor {

// True when `readBack` shows the value of `written`: the same text, or two
// numbers of equal value written differently ("12.50" and "12.5", "0x10" and
// "16"; "true" and "false" count as 1 and 0). `decimalSeparator` is the one
// the value texts use (the system locale's).
bool sameValue(const std::string& written, const std::string& readBack, const std::string& decimalSeparator);

// The system locale's decimal and thousands separators, which tagwire's
// conversion of written text follows.
std::string systemDecimalSeparator();
std::string systemThousandsSeparator();

}  // namespace monitor
