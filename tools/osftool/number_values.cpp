/*
 * Converts between description text and stored numbers, float bits and GUIDs. The integer parsers
 * share parseMagnitude, which knows neither sign nor limit; each caller strips the sign and checks
 * its own range. Signed values and floats travel as unsigned bit patterns, and hexadecimal text
 * gives those bits directly. The float formatter calls the float parser to prove that its text
 * reads back exactly.
 */
#include "number_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value_error.h"

namespace osftool {
namespace {

ValueError notANumber(const std::string& text) { return ValueError("not a number: \"" + text + "\""); }

// Parses an unsigned decimal or 0x-hex number with no sign; false if it is not one.
bool parseMagnitude(const std::string& text, uint64_t& out) {
    size_t i = 0;
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and fails at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // The clamp on the next line runs after every digit, so this product stays far below 64
        // bits. Without it 0x10000000000000001 would wrap round to 1 and pass as valid.
        v = v * base + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: out of every range
    }
    out = v;
    return true;
}

bool isHex(const std::string& text) { return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

}  // namespace

// Strips spaces and tabs only, not line ends; text made of nothing else gives an empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

uint32_t parseUnsigned(const std::string& text, uint32_t max) {
    uint64_t v;
    if (!parseMagnitude(text, v)) throw notANumber(text);
    if (v > max) throw ValueError("out of range 0 to " + std::to_string(max) + ": \"" + text + "\"");
    return static_cast<uint32_t>(v);
}

uint32_t parseSigned32(const std::string& text) {
    if (isHex(text)) return parseUnsigned(text, 0xFFFFFFFFu);
    bool negative = !text.empty() && text[0] == '-';
    uint64_t v;
    // The second test rejects a sign before hexadecimal, such as "-0x10", which parseMagnitude
    // alone would accept once the sign is removed.
    if (!parseMagnitude(negative ? text.substr(1) : text, v) || isHex(text.substr(negative ? 1 : 0)))
        throw notANumber(text);
    if ((negative && v > 0x80000000ull) || (!negative && v > 0x7FFFFFFFull))
        throw ValueError("out of range -2147483648 to 2147483647: \"" + text + "\"");
    // Negation is done in unsigned arithmetic, which wraps by definition: "-5" gives 0xFFFFFFFB,
    // and -2147483648 works without signed overflow.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
}

uint16_t parseVersion16(const std::string& text) {
    if (isHex(text)) return static_cast<uint16_t>(parseUnsigned(text, 0xFFFF));
    bool negative = !text.empty() && text[0] == '-';
    uint64_t v;
    if (!parseMagnitude(negative ? text.substr(1) : text, v) || isHex(text.substr(negative ? 1 : 0)))
        throw notANumber(text);
    if ((negative && v > 0x8000) || (!negative && v > 0xFFFF))
        throw ValueError("out of range -32768 to 65535: \"" + text + "\"");
    // "-1" becomes 0x10000 - 1 = 65535, so it is stored the same as "65535".
    return negative ? static_cast<uint16_t>(0x10000 - v) : static_cast<uint16_t>(v);
}

uint32_t parseFloatBits(const std::string& text) {
    if (isHex(text)) return parseUnsigned(text, 0xFFFFFFFFu);
    if (text.empty()) throw notANumber(text);
    // The C locale's decimal point is used whatever the user's settings.
    for (char c : text)
        if (!(std::strchr("0123456789+-.eE", c))) throw notANumber(text);
    errno = 0;
    char* end = nullptr;
    float f = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) throw notANumber(text);
    // ERANGE can also report a value too small for a float; that result is not infinite and is
    // accepted.
    if (errno == ERANGE && std::isinf(f)) throw ValueError("too large for a 32-bit float: \"" + text + "\"");
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::string formatFloatBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) {
        // Nine significant digits identify any finite float, so the loop ends with a match at the
        // latest there. 0.1 matches at one digit, while 16777216 needs eight, as seven give
        // 1.677722e+07, a different float.
        for (int precision = 1; precision <= 9; ++precision) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
            try {
                if (parseFloatBits(buf) == bits) return buf;
            } catch (const ValueError&) {
            }
        }
    }
    // Infinities and NaNs have no decimal form here, so their bits are written, such as
    // 0x7F800000.
    return formatHex(bits, 8);
}

Guid parseGuid(const std::string& text) {
    // {8-4-4-4-12}
    static const char pattern[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    auto bad = [&] { return ValueError("not a GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: \"" + text + "\""); };
    if (text.size() != sizeof pattern - 1) throw bad();
    std::string hex;
    // The length already matches, so text and pattern can be walked together. Afterwards hex holds
    // exactly 32 digits, without braces or hyphens.
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == 'X') {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) throw bad();
            hex.push_back(text[i]);
        } else if (text[i] != pattern[i]) {
            throw bad();
        }
    }
    auto field = [&](size_t at, size_t n) { return static_cast<uint32_t>(std::strtoul(hex.substr(at, n).c_str(), nullptr, 16)); };
    Guid g;
    g.data1 = field(0, 8);
    g.data2 = static_cast<uint16_t>(field(8, 4));
    g.data3 = static_cast<uint16_t>(field(12, 4));
    // Byte k takes two digits from offset 16 + 2k, the last pair being at 30.
    for (int k = 0; k < 8; ++k) g.data4[k] = static_cast<uint8_t>(field(16 + 2 * k, 2));
    return g;
}

std::string formatGuid(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// The digit count is a minimum: 0x409 with 4 gives 0x0409, and a larger value is not cut.
std::string formatHex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*lX", digits, static_cast<unsigned long>(value));
    return buf;
}

}  // namespace osftool
