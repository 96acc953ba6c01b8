// The library's own text of R4 and R8 values against OLE's (VariantChangeTypeEx
// to VT_BSTR under the system default locale, narrowed): byte for byte the
// same wherever the library writes it, over a table of edge values and a
// million values of a fixed seed. This program runs under an English and under
// a German locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tagwire/text.h"
#include "toolkit/format.h"
#include "toolkit/real_text.h"
#include "variant_fixtures.h"

using toolkit::ToolkitText;

namespace {

constexpr LCID kLocale = LOCALE_SYSTEM_DEFAULT;

double doubleOf(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float floatOf(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

VARIANT real(VARTYPE type, double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    if (type == VT_R4) {
        v.fltVal = static_cast<float>(value);
    } else {
        v.dblVal = value;
    }
    return v;
}

std::string oleText(const VARIANT& v) {
    ToolkitText text;
    toolkit::appendOleNumber(text, &v, kLocale);
    return text.c_str();
}

std::string describe(const VARIANT& v) {
    char text[64];
    std::uint64_t bits = 0;
    if (v.vt == VT_R4) {
        std::memcpy(&bits, &v.fltVal, sizeof v.fltVal);
        std::snprintf(text, sizeof text, "R4 %.9g (0x%08lX)", static_cast<double>(v.fltVal),
                      static_cast<unsigned long>(bits));
    } else {
        std::memcpy(&bits, &v.dblVal, sizeof v.dblVal);
        std::snprintf(text, sizeof text, "R8 %.17g (0x%016llX)", v.dblVal, static_cast<unsigned long long>(bits));
    }
    return text;
}

// Counts of one comparison run.
struct Tally {
    size_t values = 0;
    size_t own = 0;  // written by the library itself
    size_t mismatches = 0;
};

// Compares the library's own text (where it writes one) and the value text
// with OLE's text of v. withValueText: also formatValue and formatVariant
// (which call OLE a second time where the library leaves the value to it).
void compare(const VARIANT& v, char separator, bool withValueText, Tally& tally) {
    ++tally.values;
    const std::string ole = oleText(v);
    char own[toolkit::kRealTextSize];
    const size_t length = v.vt == VT_R4 ? toolkit::fixedRealText(own, v.fltVal, 7, separator)
                                        : toolkit::fixedRealText(own, v.dblVal, 15, separator);
    if (length != 0) {
        ++tally.own;
        if (std::string(own, length) != ole) {
            if (++tally.mismatches <= 20) {
                ADD_FAILURE() << describe(v) << ": own text " << std::string(own, length) << ", OLE " << ole;
            }
        }
    }
    if (withValueText) {
        ToolkitText value, property;
        EXPECT_EQ(ole, formatValue(value, &v, kLocale)) << describe(v);
        EXPECT_EQ(ole, toolkit::formatVariant(property, &v, kLocale)) << describe(v);
    }
}

char localeSeparator() {
    char separator[8] = {};
    GetLocaleInfoA(kLocale, LOCALE_SDECIMAL, separator, sizeof separator);
    return separator[0];
}

TEST(RealText, TheSystemLocaleIsVerified) {
    // Under the English and the German locale the library writes the texts
    // itself; were this not so, the comparisons below would prove nothing.
    const char separator = localeSeparator();
    ASSERT_TRUE(separator == '.' || separator == ',');
    EXPECT_EQ(separator, toolkit::verifiedDecimalSeparator(kLocale));
    EXPECT_EQ(separator, toolkit::verifiedDecimalSeparator(kLocale)) << "the finding is kept";
}

// Edge values of each class: the own text where it holds, OLE where not.
TEST(RealText, EdgeValuesGiveOlesText) {
    const char separator = toolkit::verifiedDecimalSeparator(kLocale);
    ASSERT_NE('\0', separator);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> doubles = {
        0.0, -0.0, 1.0, -1.0, 2.5, -0.25, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 0.30000000000000004,
        // exact integers, up to the largest plain text and past it
        7.0, 1234567.0, 999999999999999.0, 123456789012345.0, 1e15, 1e15 + 2, 9007199254740991.0, 1e16,
        // the smallest plain texts and the largest exponent ones below them
        0.0001, 0.00010000000000000002, 9.9999999999999995e-5, 9.99999999999999e-5, 0.000099999999999999991,
        1e-5, 1.5e-7,
        // halfway at the 15th digit (exact ties) and just beside them
        123456789012344.5, 123456789012345.5, 100000000000000.5, 1234567890123.125, 999999999999999.5,
        // the extremes, subnormals, NaN and the infinities
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(), 1e-310, inf, -inf, std::nan(""), -std::nan(""),
        doubleOf(0x7FF0000000000001ull), doubleOf(0xFFF8000000000001ull),
    };
    for (double tie : {123456789012344.5, 1234567890123.125, 0.5}) {
        doubles.push_back(std::nextafter(tie, inf));
        doubles.push_back(std::nextafter(tie, -inf));
    }
    // powers of ten and their neighbours, across the plain range and beyond
    for (int e = -8; e <= 17; ++e) {
        const double p = std::pow(10.0, e);
        for (double d : {p, std::nextafter(p, inf), std::nextafter(p, 0.0), -p}) doubles.push_back(d);
    }
    std::vector<float> floats = {
        0.0f, -0.0f, 0.1f, -2.5f, 1.0f / 3, 2.0f / 3, 1234567.0f, 9999999.0f, 10000000.0f, 16777216.0f,
        0.0001f, 9.99999975e-5f, 1e-5f, 1234567.5f, 1048576.5f, 123456.25f, 8388607.5f,
        std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
        1e-40f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::nanf(""),
    };
    for (int e = -6; e <= 8; ++e) {
        const float p = static_cast<float>(std::pow(10.0, e));
        for (float f : {p, std::nextafter(p, 1e30f), std::nextafter(p, 0.0f), -p}) floats.push_back(f);
    }
    Tally tally;
    for (double d : doubles) compare(real(VT_R8, d), separator, true, tally);
    for (float f : floats) compare(real(VT_R4, f), separator, true, tally);
    EXPECT_EQ(0u, tally.mismatches);

    // Which classes the library writes itself.
    char text[toolkit::kRealTextSize];
    struct Covered {
        double value;
        int digits;
        bool own;
    } const covered[] = {
        {2.5, 15, true},           {-0.0, 15, true},           {0.0001, 15, true},
        {1e-5, 15, false},         {999999999999999.0, 15, true}, {1e15, 15, false},
        {123456789012344.5, 15, false},  // exactly halfway
        {std::nextafter(123456789012344.5, inf), 15, true},
        {1e-310, 15, false},       {inf, 15, false},           {std::nan(""), 15, false},
        {1234567.0, 7, true},      {10000000.0, 7, false},     {1048576.5, 7, false},
    };
    for (const Covered& c : covered) {
        EXPECT_EQ(c.own, toolkit::fixedRealText(text, c.value, c.digits, separator) != 0)
            << c.value << " to " << c.digits << " digits";
    }
}

// A million values of a fixed seed, for R8 and for R4: raw bit patterns (every
// class, mostly exponent texts), values of every binary magnitude around the
// plain range, and values of few decimal digits as measurements have them.
TEST(RealText, AMillionValuesOfAFixedSeedGiveOlesText) {
    const char separator = toolkit::verifiedDecimalSeparator(kLocale);
    ASSERT_NE('\0', separator);
    std::mt19937_64 random(20240515u);
    const auto below = [&random](std::uint64_t bound) { return random() % bound; };
    const double kTenTo[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10,
                             1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};
    constexpr size_t kValues = 1000000;
    Tally doubles, floats;
    size_t plainRangeValues = 0, plainRangeOwn = 0;
    for (size_t i = 0; i < kValues; ++i) {
        const bool r4 = i % 2 == 1;
        const std::uint64_t kind = below(4);
        double value;
        if (kind == 0) {
            value = r4 ? static_cast<double>(floatOf(static_cast<std::uint32_t>(random()))) : doubleOf(random());
        } else if (kind == 1) {
            // a random mantissa at a magnitude from 2^-16 to 2^51
            const int magnitude = static_cast<int>(below(r4 ? 42 : 68)) - 16;
            const std::uint64_t mantissa = random() & ((std::uint64_t{1} << 52) - 1);
            value = doubleOf((static_cast<std::uint64_t>(magnitude + 1023) << 52) | mantissa);
            if (r4) value = static_cast<float>(value);
            if (random() & 1) value = -value;
        } else {
            // n / 10^f with n of 1 to 17 (R4: 1 to 8) digits
            const int digits = 1 + static_cast<int>(below(r4 ? 8 : 17));
            const double n = static_cast<double>(below(static_cast<std::uint64_t>(kTenTo[digits])));
            value = n / kTenTo[below(21)];
            if (r4) value = static_cast<float>(value);
            if (random() & 1) value = -value;
        }
        const VARIANT v = real(r4 ? VT_R4 : VT_R8, value);
        Tally& tally = r4 ? floats : doubles;
        const size_t ownBefore = tally.own;
        compare(v, separator, i % 64 == 0, tally);
        const double magnitude = std::fabs(value);
        if (magnitude >= 0.001 && magnitude < (r4 ? 1e6 : 1e14)) {
            ++plainRangeValues;
            if (tally.own > ownBefore) ++plainRangeOwn;
        }
    }
    EXPECT_EQ(0u, doubles.mismatches);
    EXPECT_EQ(0u, floats.mismatches);
    // The comparison proves something only where the library writes the text:
    // nearly every value of the plain range (all but the exact halves, which
    // R4 values of few digits often are), and a good part of each type.
    EXPECT_GT(plainRangeOwn, plainRangeValues - plainRangeValues / 100)
        << plainRangeOwn << " of " << plainRangeValues << " values of the plain range";
    EXPECT_GT(doubles.own, doubles.values * 2 / 5) << doubles.own << " of " << doubles.values;
    EXPECT_GT(floats.own, floats.values * 2 / 5) << floats.own << " of " << floats.values;
}

// The value text of arrays takes the same texts for its elements.
TEST(RealText, ArrayElementsGiveOlesText) {
    fixtures::Variant v;
    fixtures::setArray<double>(v.get(), VT_R8, 0, {2.5, 1e-7, -0.0, 1.0 / 3});
    std::string expected = "[0,3] (";
    for (double d : {2.5, 1e-7, -0.0, 1.0 / 3}) expected += oleText(real(VT_R8, d)) + (d == 1.0 / 3 ? ")" : ", ");
    ToolkitText text;
    EXPECT_EQ(expected, formatValue(text, v.get(), kLocale));
}

}  // namespace
