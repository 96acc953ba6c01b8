#include "tools/monitor/value_compare.h"

#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace monitor {

namespace {

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWithAt(const std::string& text, size_t at, const std::string& part) {
    return !part.empty() && text.compare(at, part.size(), part) == 0;
}

// "[sign]0x<hex digits>", read without the C run time's locale.
bool asHexNumber(const std::string& text, double& out) {
    size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (text.compare(at, 2, "0x") != 0 && text.compare(at, 2, "0X") != 0) return false;
    at += 2;
    if (at >= text.size()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str() + at, &end, 16);
    if (errno != 0 || *end != '\0' || text.find_first_of(" \t+-", at) != std::string::npos) return false;
    out = text[0] == '-' ? -static_cast<double>(value) : static_cast<double>(value);
    return true;
}

// The whole text as the system reads a number: sign, digits (grouped by the
// thousands separator in threes, or not at all), the decimal separator and
// more digits, an exponent. Read digit by digit: the C run time's own
// reading follows whatever locale the process set (tagwire sets the user's).
bool asLocalNumber(const std::string& text, const NumberSeparators& separators, double& out) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    long double mantissa = 0;
    int digits = 0;
    int scale = 0;
    int group = 0;          // digits since the start or the last thousands separator
    bool grouped = false;   // a thousands separator was seen
    for (;;) {
        if (at < text.size() && isDigit(text[at])) {
            mantissa = mantissa * 10 + (text[at++] - '0');
            ++digits;
            ++group;
        } else if (startsWithAt(text, at, separators.thousands) && group > 0 && (grouped ? group == 3 : group <= 3)) {
            at += separators.thousands.size();
            grouped = true;
            group = 0;
        } else {
            break;
        }
    }
    if (grouped && group != 3) return false;
    if (startsWithAt(text, at, separators.decimal)) {
        at += separators.decimal.size();
        while (at < text.size() && isDigit(text[at])) {
            mantissa = mantissa * 10 + (text[at++] - '0');
            ++digits;
            --scale;
        }
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) negativeExponent = text[at++] == '-';
        int exponent = 0;
        int exponentDigits = 0;
        while (at < text.size() && isDigit(text[at]) && exponent < 100000) {
            exponent = exponent * 10 + (text[at++] - '0');
            ++exponentDigits;
        }
        if (exponentDigits == 0) return false;
        scale += negativeExponent ? -exponent : exponent;
    }
    if (at != text.size()) return false;
    const long double value = mantissa * std::pow(10.0L, scale);
    if (!std::isfinite(static_cast<double>(value))) return false;
    out = static_cast<double>(negative ? -value : value);
    return true;
}

bool asNumber(const std::string& text, const NumberSeparators& separators, double& out) {
    const std::string word = lowered(text);
    if (word == "true" || word == "false") {
        out = word == "true" ? 1.0 : 0.0;
        return true;
    }
    return asHexNumber(text, out) || asLocalNumber(text, separators, out);
}

std::string localeText(LCTYPE what, const char* fallback) {
    char text[16] = {};
    // The count includes the terminating NUL: 0 is a failure and 1 an empty separator.
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, what, text, sizeof text) <= 1) return fallback;
    return text;
}

}  // namespace

bool sameValue(const std::string& written, const std::string& readBack, const NumberSeparators& separators) {
    if (written == readBack) return true;
    double a = 0;
    double b = 0;
    if (!asNumber(written, separators, a) || !asNumber(readBack, separators, b)) return false;
    // Single-precision items give back about seven digits of what was written.
    return std::fabs(a - b) <= 1e-6 * std::fmax(std::fabs(a), std::fabs(b));
}

NumberSeparators systemNumberSeparators() { return {systemDecimalSeparator(), systemThousandsSeparator()}; }

std::string systemDecimalSeparator() { return localeText(LOCALE_SDECIMAL, "."); }

std::string systemThousandsSeparator() { return localeText(LOCALE_STHOUSAND, ","); }

}  // namespace monitor
