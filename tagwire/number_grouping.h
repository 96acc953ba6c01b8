// Where a number text's thousands separators may stand. OLE's number reading
// skips a thousands separator wherever it is ("12,5" is 125 under an English
// locale, "1.2.3,4" is 123.4 under a German one), so a decimal separator
// typed in the other locale's way becomes a number ten or a thousand times
// too large. A write text is accepted only when its separators group digits
// as the locale itself would write them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tagwire {

// A locale's thousands separators and digit grouping, as the text check uses them.
struct NumberGrouping {
    // The separators that group digits (the locale's numeric and monetary
    // ones, without repeats); none: the locale groups nothing, or its
    // separator is also its decimal separator and cannot be told apart, and
    // then no text is judged.
    std::vector<std::wstring> separators;
    // The currency symbol: its characters are not separators ("kr." beside a
    // "." separator).
    std::wstring currency;
    // Group sizes from the decimal point leftwards; the last one repeats when
    // lastRepeats. "3;0" is {3} repeating (1,000,000), "3;2;0" is {3, 2}
    // repeating (10,00,000), "3" is {3} once (1000,000).
    std::vector<unsigned> groupSizes;
    bool lastRepeats = false;
};

// The grouping from a locale's texts: decimal separator, numeric and monetary
// thousands separators, currency symbol, and grouping in the form of
// LOCALE_SGROUPING ("3;0").
NumberGrouping makeNumberGrouping(const std::wstring& decimal, const std::wstring& thousands,
                                  const std::wstring& monetaryThousands, const std::wstring& currency,
                                  const std::wstring& grouping);

// The grouping of lcid (GetLocaleInfoW, with the user's overrides as OLE's
// number reading has them).
NumberGrouping numberGroupingOf(LCID lcid);

// True when every thousands separator in text stands between groups of the
// number's integer digits: the first group of 1 up to its size digits and not
// beginning with 0, each further group of exactly its size; no separator
// before the first digit, after the last integer digit (in a fraction, an
// exponent or after the number), in a hexadecimal or octal (&H, &O) number,
// or next to another one. A text without separators is always in order.
bool separatorsAtGroupPositions(const wchar_t* text, size_t length, const NumberGrouping& grouping);

}  // namespace tagwire
