#include "tagwire/number_grouping.h"

#include <algorithm>

namespace tagwire {

namespace {

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool startsAt(const wchar_t* text, size_t length, size_t at, const std::wstring& piece) {
    return !piece.empty() && piece.size() <= length - at && std::equal(piece.begin(), piece.end(), text + at);
}

// Length of the thousands separator that starts at text[at]; 0 for none.
size_t separatorAt(const wchar_t* text, size_t length, size_t at, const NumberGrouping& grouping) {
    for (const std::wstring& separator : grouping.separators) {
        if (startsAt(text, length, at, separator)) return separator.size();
    }
    return 0;
}

std::wstring localeText(LCID lcid, LCTYPE what) {
    wchar_t text[32] = {};
    const int written = GetLocaleInfoW(lcid, what, text, static_cast<int>(sizeof text / sizeof text[0]));
    return written > 1 ? std::wstring(text, static_cast<size_t>(written - 1)) : std::wstring();
}

// The size the locale wants for the group at position (0 = nearest the decimal
// point); 0 where it puts no separator any more.
unsigned groupSizeAt(const NumberGrouping& grouping, size_t position) {
    if (position < grouping.groupSizes.size()) return grouping.groupSizes[position];
    if (grouping.lastRepeats && !grouping.groupSizes.empty()) return grouping.groupSizes.back();
    return 0;
}

}  // namespace

NumberGrouping makeNumberGrouping(const std::wstring& decimal, const std::wstring& thousands,
                                  const std::wstring& monetaryThousands, const std::wstring& currency,
                                  const std::wstring& grouping) {
    NumberGrouping result;
    for (const std::wstring* separator : {&thousands, &monetaryThousands}) {
        if (separator->empty() || *separator == decimal) continue;
        if (std::find(result.separators.begin(), result.separators.end(), *separator) != result.separators.end())
            continue;
        result.separators.push_back(*separator);
    }
    result.currency = currency;
    // "3;2;0": sizes separated by ';'; a closing 0 repeats the size before it.
    unsigned size = 0;
    bool digits = false;
    for (size_t i = 0; i <= grouping.size(); ++i) {
        const wchar_t c = i < grouping.size() ? grouping[i] : L';';
        if (isDigit(c)) {
            size = size * 10 + static_cast<unsigned>(c - L'0');
            digits = true;
            continue;
        }
        if (c != L';' || !digits) break;
        if (size == 0) {
            result.lastRepeats = !result.groupSizes.empty();
            break;
        }
        result.groupSizes.push_back(size);
        size = 0;
        digits = false;
    }
    return result;
}

NumberGrouping numberGroupingOf(LCID lcid) {
    return makeNumberGrouping(localeText(lcid, LOCALE_SDECIMAL), localeText(lcid, LOCALE_STHOUSAND),
                              localeText(lcid, LOCALE_SMONTHOUSANDSEP), localeText(lcid, LOCALE_SCURRENCY),
                              localeText(lcid, LOCALE_SGROUPING));
}

bool separatorsAtGroupPositions(const wchar_t* text, size_t length, const NumberGrouping& grouping) {
    if (grouping.separators.empty()) return true;
    enum class Part { beforeDigits, integerDigits, rest } part = Part::beforeDigits;
    std::vector<size_t> groups;  // digit counts of the integer part's groups, left to right
    bool separatorSeen = false;
    bool radixPrefix = false;
    wchar_t firstDigit = 0;
    size_t at = 0;
    while (at < length) {
        if (startsAt(text, length, at, grouping.currency)) {
            if (part == Part::integerDigits) part = Part::rest;
            at += grouping.currency.size();
            continue;
        }
        if (const size_t separator = separatorAt(text, length, at, grouping)) {
            separatorSeen = true;
            if (part != Part::integerDigits || groups.back() == 0) return false;
            groups.push_back(0);
            at += separator;
            continue;
        }
        const wchar_t c = text[at++];
        if (isDigit(c)) {
            if (part == Part::beforeDigits) {
                part = Part::integerDigits;
                firstDigit = c;
                groups.push_back(0);
            }
            if (part == Part::integerDigits) ++groups.back();
            continue;
        }
        if (c == L'&') radixPrefix = true;
        if (part == Part::integerDigits) part = Part::rest;
    }
    if (!separatorSeen) return true;
    // Separators only ever follow a digit, so groups holds at least two entries.
    if (radixPrefix || firstDigit == L'0' || groups.back() == 0) return false;
    const size_t last = groups.size() - 1;
    for (size_t position = 0; position < last; ++position) {
        const unsigned wanted = groupSizeAt(grouping, position);
        if (wanted == 0 || groups[last - position] != wanted) return false;
    }
    const unsigned leftmostLimit = groupSizeAt(grouping, last);
    return leftmostLimit == 0 || groups[0] <= leftmostLimit;
}

}  // namespace tagwire
