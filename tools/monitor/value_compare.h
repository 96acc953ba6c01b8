// Whether a value read back is the value that was written, and what the
// system's number separators make of a written number.
#pragma once

#include <string>

namespace monitor {

// The separators tagwire's conversion of written text follows (the system
// locale's), and that its value texts use.
struct NumberSeparators {
    std::string decimal = ".";
    std::string thousands = ",";
};

// True when `readBack` shows the value of `written`: the same text, or two
// numbers of equal value written differently. Numbers are read as the system
// reads them: with its decimal separator and, before it, thousands
// separators that group three digits each ("1.234,5" under a German locale
// is 1234.5, as is "1,234.5" under an English one); a separator elsewhere
// makes the text no number of that value ("12,5" under an English locale,
// which tagwire stores as 125). Also "0x10" is 16, and "true" and "false"
// count as 1 and 0.
bool sameValue(const std::string& written, const std::string& readBack, const NumberSeparators& separators);

// The system locale's separators.
NumberSeparators systemNumberSeparators();
std::string systemDecimalSeparator();
std::string systemThousandsSeparator();

}  // namespace monitor
