#include "real_text.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace toolkit {

namespace {

// A 128-bit unsigned number in two halves; 32-bit targets have no such type.
struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

Wide multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLow = static_cast<std::uint32_t>(a), aHigh = a >> 32;
    const std::uint64_t bLow = static_cast<std::uint32_t>(b), bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + static_cast<std::uint32_t>(lowHigh) + static_cast<std::uint32_t>(highLow);
    return Wide{highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
                (middle << 32) | static_cast<std::uint32_t>(lowLow)};
}

// The bits of n from bit `shift` up (0 < shift < 128); the caller knows they fit.
std::uint64_t shiftedRight(const Wide& n, int shift) {
    if (shift >= 64) return n.high >> (shift - 64);
    return (n.high << (64 - shift)) | (n.low >> shift);
}

bool bitAt(const Wide& n, int bit) { return ((bit < 64 ? n.low >> bit : n.high >> (bit - 64)) & 1u) != 0; }

// Whether any of the bits below `count` is set.
bool lowBitsSet(const Wide& n, int count) {
    if (count <= 0) return false;
    if (count < 64) return (n.low & ((std::uint64_t{1} << count) - 1)) != 0;
    if (n.low != 0) return true;
    return count > 64 && (n.high & ((std::uint64_t{1} << (count - 64)) - 1)) != 0;
}

constexpr std::uint64_t kPowersOfTen[] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull};

constexpr int kLargestScale = 20;
constexpr std::uint64_t kPowersOfFive[kLargestScale + 1] = {
    1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull, 1953125ull, 9765625ull,
    48828125ull, 244140625ull, 1220703125ull, 6103515625ull, 30517578125ull, 152587890625ull,
    762939453125ull, 3814697265625ull, 19073486328125ull, 95367431640625ull};

// floor(log10(2^magnitude)) for |magnitude| < 1000: the decimal exponent of the
// smallest number of that binary magnitude.
int decimalExponentOfPowerOfTwo(int magnitude) {
    // 78913 / 2^18 is log10(2) from below, close enough for this range; for a
    // negative magnitude the product is never a whole number.
    return magnitude >= 0 ? (magnitude * 78913) >> 18 : -(((-magnitude) * 78913) >> 18) - 1;
}

// Writes the `count` decimal digits of value (leading zeros included) at at.
void putDigits(char* at, std::uint64_t value, int count) {
    // One 64-bit division (a library call on 32-bit targets), then 32-bit ones.
    std::uint32_t low = static_cast<std::uint32_t>(value % 100000000u);
    std::uint32_t high = static_cast<std::uint32_t>(value / 100000000u);
    for (int i = count - 1; i >= 0; --i) {
        if (count - 1 - i < 8) {
            at[i] = static_cast<char>('0' + low % 10);
            low /= 10;
        } else {
            at[i] = static_cast<char>('0' + high % 10);
            high /= 10;
        }
    }
}

// The probes: values whose OLE texts show the decimal separator, the sign, the
// leading zero, rounding up and down and the largest plain texts.
constexpr double kProbeDoubles[] = {-0.25, 12345.678, 0.0001, 123456789012345.0, 0.1, 1.0 / 3, 2.0 / 3,
                                    -987654.321, 100000000000000.25, 0.00012345678901234567};
constexpr float kProbeFloats[] = {0.1f, -2.5f, 1234567.0f, 1.0f / 3, 0.0001f, 98765.43f};

// Whether OLE's text of v under lcid is exactly `text`.
bool oleGives(VARTYPE type, double value, LCID lcid, const char* text, size_t length) {
    VARIANT number, converted;
    VariantInit(&number);
    VariantInit(&converted);
    number.vt = type;
    if (type == VT_R4) {
        number.fltVal = static_cast<float>(value);
    } else {
        number.dblVal = value;
    }
    bool same = false;
    if (SUCCEEDED(VariantChangeTypeEx(&converted, &number, lcid, 0, VT_BSTR)) && converted.vt == VT_BSTR &&
        converted.bstrVal && SysStringLen(converted.bstrVal) == length) {
        same = true;
        for (size_t i = 0; i < length && same; ++i) same = converted.bstrVal[i] == static_cast<unsigned char>(text[i]);
    }
    VariantClear(&converted);
    return same;
}

// The separator of lcid when OLE writes every probe as fixedRealText does; '\0' otherwise.
char probedDecimalSeparator(LCID lcid) {
    wchar_t separator[8] = {};
    if (GetLocaleInfoW(lcid, LOCALE_SDECIMAL, separator, 8) != 2) return '\0';
    const wchar_t c = separator[0];
    if (c <= L' ' || c >= 0x7F || (c >= L'0' && c <= L'9') || c == L'-' || c == L'E' || c == L'e') return '\0';
    const char ascii = static_cast<char>(c);
    char text[kRealTextSize];
    for (double probe : kProbeDoubles) {
        const size_t length = fixedRealText(text, probe, 15, ascii);
        if (length == 0 || !oleGives(VT_R8, probe, lcid, text, length)) return '\0';
    }
    for (float probe : kProbeFloats) {
        const size_t length = fixedRealText(text, probe, 7, ascii);
        if (length == 0 || !oleGives(VT_R4, probe, lcid, text, length)) return '\0';
    }
    return ascii;
}

// What was last found for one locale: bits 0-7 the separator ('\0': OLE
// only), bit 8 set once filled, bits 12-31 the locale. One word, so that a
// reader sees one finding whole.
constexpr std::uint32_t kFilled = 0x100;
constexpr LCID kLargestCachedLocale = 0xFFFFF;
constexpr DWORD kRecheckMilliseconds = 1000;

std::atomic<std::uint32_t> lastFinding{0};
std::atomic<DWORD> lastCheck{0};

}  // namespace

size_t fixedRealText(char (&text)[kRealTextSize], double value, int significantDigits, char decimalSeparator) {
    if (significantDigits < 1 || significantDigits > 15) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponentField == 0x7FF) return 0;  // NaN and the infinities
    if (exponentField == 0) {
        if (fraction != 0) return 0;  // subnormal: an exponent text
        text[0] = '0';                // -0 too
        return 1;
    }
    // value = mantissa * 2^(magnitude - 52), 2^magnitude <= |value| < 2^(magnitude + 1).
    const std::uint64_t mantissa = fraction | (std::uint64_t{1} << 52);
    const int magnitude = exponentField - 1023;
    // Below 2^-14 the text has an exponent (it needs 1E-04 at least), and at
    // 2^50 and above (beyond 10^15) too.
    if (magnitude < -14 || magnitude > 49) return 0;

    // Scale |value| by 10^scale into [10^(digits - 1), 10^digits), exactly:
    // mantissa * 5^scale * 2^(magnitude - 52 + scale), and keep the bits that
    // the shift drops for the rounding.
    int exponent = decimalExponentOfPowerOfTwo(magnitude);
    std::uint64_t digits = 0;
    Wide scaled{0, 0};
    int shift = 0;
    for (int tries = 0;; ++tries) {
        const int scale = significantDigits - 1 - exponent;
        if (scale < 0 || scale > kLargestScale || tries > 2) return 0;
        scaled = multiply(mantissa, kPowersOfFive[scale]);
        shift = 52 - magnitude - scale;
        if (shift <= 0 || shift >= 128) return 0;
        digits = shiftedRight(scaled, shift);
        if (digits < kPowersOfTen[significantDigits]) break;
        ++exponent;
    }
    if (digits < kPowersOfTen[significantDigits - 1]) return 0;
    // Round to nearest; exactly halfway is left to the platform's rule.
    if (bitAt(scaled, shift - 1)) {
        if (!lowBitsSet(scaled, shift - 1)) return 0;
        ++digits;
        if (digits == kPowersOfTen[significantDigits]) {
            digits = kPowersOfTen[significantDigits - 1];
            ++exponent;
        }
    }
    if (exponent < -4 || exponent >= significantDigits) return 0;  // "%G" writes an exponent

    char all[16];
    putDigits(all, digits, significantDigits);
    int count = significantDigits;
    while (count > 1 && all[count - 1] == '0') --count;  // "%G" drops trailing zeros
    char* at = text;
    if (negative) *at++ = '-';
    if (exponent >= 0) {
        const int whole = exponent + 1;
        for (int i = 0; i < whole; ++i) *at++ = i < count ? all[i] : '0';
        if (count > whole) {
            *at++ = decimalSeparator;
            for (int i = whole; i < count; ++i) *at++ = all[i];
        }
    } else {
        *at++ = '0';
        *at++ = decimalSeparator;
        for (int i = 0; i < -exponent - 1; ++i) *at++ = '0';
        for (int i = 0; i < count; ++i) *at++ = all[i];
    }
    return static_cast<size_t>(at - text);
}

char verifiedDecimalSeparator(LCID lcid) {
    if (lcid > kLargestCachedLocale) return probedDecimalSeparator(lcid);
    const DWORD now = GetTickCount();
    const std::uint32_t finding = lastFinding.load(std::memory_order_acquire);
    if ((finding & kFilled) && (finding >> 12) == lcid &&
        now - lastCheck.load(std::memory_order_relaxed) < kRecheckMilliseconds) {
        return static_cast<char>(finding & 0xFF);
    }
    const char separator = probedDecimalSeparator(lcid);
    lastFinding.store((static_cast<std::uint32_t>(lcid) << 12) | kFilled | static_cast<unsigned char>(separator),
                      std::memory_order_release);
    lastCheck.store(now, std::memory_order_relaxed);
    return separator;
}

size_t shortRealText(char (&text)[kRealTextSize], const VARIANT* v, LCID lcid) {
    if (v->vt != VT_R8 && v->vt != VT_R4) return 0;
    const char separator = verifiedDecimalSeparator(lcid);
    if (separator == '\0') return 0;
    return v->vt == VT_R8 ? fixedRealText(text, v->dblVal, 15, separator)
                          : fixedRealText(text, static_cast<double>(v->fltVal), 7, separator);
}

}  // namespace toolkit
