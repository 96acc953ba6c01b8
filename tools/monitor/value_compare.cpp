/*
 * Compares value texts and fetches the system's number separators. sameValue tries the plain texts
 * first, then converts both with asNumber and allows a small relative difference, so a text that
 * is no number can match only an identical one.
 */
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

// The whole text as a number, its decimal separator taken as a point; a
// thousands separator or any other character makes it no number.
bool asNumber(const std::string& text, const std::string& decimalSeparator, double& out) {
    const std::string word = lowered(text);
    if (word == "true" || word == "false") {
        out = word == "true" ? 1.0 : 0.0;
        return true;
    }
    std::string plain = text;
    if (!decimalSeparator.empty() && decimalSeparator != ".") {
        // With "," as the separator, "1.5" is refused here instead of being read as one and a
        // half.
        if (plain.find('.') != std::string::npos) return false;
        const size_t at = plain.find(decimalSeparator);
        // Only the first separator is replaced: "1,2,3" becomes "1.2,3", where strtod stops early
        // and the text is refused.
        if (at != std::string::npos) plain.replace(at, decimalSeparator.size(), ".");
    }
    // strtod skips leading blanks by itself and turns an empty text into 0, so both must be
    // refused beforehand.
    if (plain.empty() || plain.find_first_of(" \t") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(plain.c_str(), &end);
    // errno catches an overflow such as "1e999"; isfinite refuses "inf" and "nan", which strtod
    // accepts.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string localeText(LCTYPE what, const char* fallback) {
    char text[16] = {};
    // The count includes the terminating NUL: 0 is a failure and 1 an empty separator.
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, what, text, sizeof text) <= 1) return fallback;
    return text;
}

}  // namespace

bool sameValue(const std::string& written, const std::string& readBack, const std::string& decimalSeparator) {
    if (written == readBack) return true;
    double a = 0;
    double b = 0;
    if (!asNumber(written, decimalSeparator, a) || !asNumber(readBack, decimalSeparator, b)) return false;
    // Single-precision items give back about seven digits of what was written.
    return std::fabs(a - b) <= 1e-6 * std::fmax(std::fabs(a), std::fabs(b));
}

std::string systemDecimalSeparator() { return localeText(LOCALE_SDECIMAL, "."); }

std::string systemThousandsSeparator() { return localeText(LOCALE_STHOUSAND, ","); }

}  // namespace monitor
