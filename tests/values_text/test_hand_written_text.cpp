// The integer, timestamp and quality texts are written by hand; these tables
// pin them against what printf and FileTimeToSystemTime give for the same
// inputs, edge values first and then a fixed pseudo-random sweep.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tagwire/text.h"
#include "toolkit/format.h"
#include "variant_fixtures.h"

using fixtures::Variant;
using toolkit::ToolkitText;

namespace {

// Repeatable pseudo-random 64-bit values (xorshift64*).
class Sweep {
public:
    // The three xor-shifts advance the state. Each of them is reversible, so a nonzero state never
    // turns into zero, while a zero state would return zero for good.
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The multiplication scrambles the returned number only; state_ keeps the unmultiplied
        // value, from which the next call goes on.
        return state_ * 0x2545F4914F6CDD1Dull;
    }

private:
    // A fixed nonzero start: a fresh Sweep gives the same sequence in each run, so a failing input
    // comes back on the next run.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Values around every power of ten and two and the limits of each width; each
// integer type takes them cut to its own width.
std::vector<std::uint64_t> edgeValues() {
    // The result has 40524 values: these 11, 120 around the powers of ten, 384 around the powers
    // of two, 9 limits and 40000 from the sweep. Repeated values stay in, since they cost only
    // time.
    std::vector<std::uint64_t> values = {0, 1, 2, 127, 128, 255, 256, 32767, 32768, 65535, 65536};
    std::uint64_t ten = 1;
    for (int i = 0; i < 20; ++i) {
        // Unsigned 0 - v is the two's complement negative. For ten = 10 the list gets 9, 10, 11
        // and the bit patterns of -9, -10, -11, which still read as these small negatives when cut
        // to a narrower signed type.
        for (std::uint64_t v : {ten - 1, ten, ten + 1}) {
            values.push_back(v);
            values.push_back(0 - v);
        }
        // 10^19 is the largest power of ten below 2^64; one more multiplication would wrap.
        if (i < 19) ten *= 10;
    }
    for (int bit = 0; bit < 64; ++bit) {
        // 1ull makes the shift a 64-bit one, defined up to bit 63, where power - 1 is LLONG_MAX
        // and power is the bit pattern of LLONG_MIN.
        const std::uint64_t power = 1ull << bit;
        for (std::uint64_t v : {power - 1, power, power + 1}) {
            values.push_back(v);
            values.push_back(0 - v);
        }
    }
    // The signed limits are sign-extended: INT_MIN becomes 0xFFFFFFFF80000000, whereas 0x80000000u
    // stays 2147483648. The 32-bit types read both as the same bits, the 64-bit types as different
    // numbers.
    for (std::uint64_t v : {std::uint64_t(INT_MIN), std::uint64_t(INT_MAX), std::uint64_t(UINT_MAX),
                            std::uint64_t(SHRT_MIN), std::uint64_t(LLONG_MIN), std::uint64_t(LLONG_MAX),
                            std::uint64_t(ULLONG_MAX), std::uint64_t(0x80000000u), std::uint64_t(0xFFFFFFFF80000000ull)})
        values.push_back(v);
    Sweep sweep;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t r = sweep.next();
        values.push_back(r);
        // The low six bits of r choose a shift of 0 to 63, which stays below the width of the
        // type, as the language requires.
        values.push_back(r >> (r & 63));  // short numbers as often as long ones
    }
    return values;
}

// What the printf forms of the value and property texts give.
template <typename... Args>
std::string printed(const char* format, Args... args) {
    // The ToolkitText ends with this call, so its characters are copied out. Callers pass each
    // argument in the type its conversion names, such as long for %li, because nothing here
    // converts it for them.
    ToolkitText text;
    text.format(format, args...);
    return text.c_str();
}

// One VARIANT type under test. set cuts a raw 64-bit value to the width of the member and stores
// it together with the vt; value and property cut the same raw value again for printing, so both
// sides start from equal bits. Where a form writes no digits for the type, the row returns the
// fallback text itself, as I8 and UI8 do.
struct IntegerType {
    const char* name;
    void (*set)(VARIANT*, std::uint64_t);
    // The expected text in each form; null: the form shows the fallback.
    std::string (*value)(std::uint64_t);
    std::string (*property)(std::uint64_t);
};

// The cut decides what is expected: 40000 is -25536 as I2 (40000 - 65536) but 40000 as UI2, and
// 200 is -56 as I1 but 200 as UI1. I1 goes through signed char so that the sign does not depend on
// how the compiler treats plain char. INT and UINT use the long conversions in the value form and
// the int ones in the property form; with the 32-bit long of Windows the digits are the same.
const IntegerType kIntegerTypes[] = {
    {"I2", [](VARIANT* v, std::uint64_t x) { v->vt = VT_I2; v->iVal = static_cast<SHORT>(x); },
     [](std::uint64_t x) { return printed("%i", static_cast<int>(static_cast<SHORT>(x))); },
     [](std::uint64_t x) { return printed("%i", static_cast<int>(static_cast<SHORT>(x))); }},
    {"I4", [](VARIANT* v, std::uint64_t x) { v->vt = VT_I4; v->lVal = static_cast<LONG>(x); },
     [](std::uint64_t x) { return printed("%li", static_cast<long>(static_cast<LONG>(x))); },
     [](std::uint64_t x) { return printed("%li", static_cast<long>(static_cast<LONG>(x))); }},
    {"INT", [](VARIANT* v, std::uint64_t x) { v->vt = VT_INT; v->intVal = static_cast<INT>(x); },
     [](std::uint64_t x) { return printed("%li", static_cast<long>(static_cast<INT>(x))); },
     [](std::uint64_t x) { return printed("%i", static_cast<int>(static_cast<INT>(x))); }},
    {"I1", [](VARIANT* v, std::uint64_t x) { v->vt = VT_I1; v->cVal = static_cast<CHAR>(x); },
     [](std::uint64_t x) { return printed("%i", static_cast<int>(static_cast<signed char>(x))); },
     [](std::uint64_t x) { return printed("%i", static_cast<int>(static_cast<signed char>(x))); }},
    {"UI1", [](VARIANT* v, std::uint64_t x) { v->vt = VT_UI1; v->bVal = static_cast<BYTE>(x); },
     [](std::uint64_t x) { return printed("%u", static_cast<unsigned>(static_cast<BYTE>(x))); },
     [](std::uint64_t x) { return printed("%u", static_cast<unsigned>(static_cast<BYTE>(x))); }},
    {"UI2", [](VARIANT* v, std::uint64_t x) { v->vt = VT_UI2; v->uiVal = static_cast<USHORT>(x); },
     [](std::uint64_t x) { return printed("%u", static_cast<unsigned>(static_cast<USHORT>(x))); },
     [](std::uint64_t x) { return printed("%u", static_cast<unsigned>(static_cast<USHORT>(x))); }},
    {"UI4", [](VARIANT* v, std::uint64_t x) { v->vt = VT_UI4; v->ulVal = static_cast<ULONG>(x); },
     [](std::uint64_t x) { return printed("%lu", static_cast<unsigned long>(static_cast<ULONG>(x))); },
     [](std::uint64_t x) { return printed("%lu", static_cast<unsigned long>(static_cast<ULONG>(x))); }},
    {"UINT", [](VARIANT* v, std::uint64_t x) { v->vt = VT_UINT; v->uintVal = static_cast<UINT>(x); },
     [](std::uint64_t x) { return printed("%lu", static_cast<unsigned long>(static_cast<UINT>(x))); },
     [](std::uint64_t x) { return printed("%u", static_cast<unsigned>(static_cast<UINT>(x))); }},
    {"I8", [](VARIANT* v, std::uint64_t x) { v->vt = VT_I8; v->llVal = static_cast<LONGLONG>(x); },
     [](std::uint64_t) { return std::string("VARIANT vt; 0x00000014"); },
     [](std::uint64_t x) { return printed("%I64d", static_cast<long long>(x)); }},
    {"UI8", [](VARIANT* v, std::uint64_t x) { v->vt = VT_UI8; v->ullVal = x; },
     [](std::uint64_t) { return std::string("VARIANT vt; 0x00000015"); },
     [](std::uint64_t x) { return printed("%I64u", static_cast<unsigned long long>(x)); }},
};

TEST(HandWrittenText, IntegersGiveThePrintfDigitsInBothForms) {
    const std::vector<std::uint64_t> values = edgeValues();
    // Both texts live through all types and values, so characters left over from a longer number
    // would show in a shorter one after it.
    ToolkitText valueText, propertyText;
    for (const IntegerType& type : kIntegerTypes) {
        int failures = 0;
        for (std::uint64_t x : values) {
            Variant v;
            type.set(v.get(), x);
            // Copied into a std::string because the returned pointer leads into the text, which
            // the next round overwrites.
            const std::string value = formatValue(valueText, v.get(), 2048);
            const std::string property = toolkit::formatVariant(propertyText, v.get(), 2048);
            EXPECT_EQ(type.value(x), value) << "formatValue of " << type.name << " from " << x;
            EXPECT_EQ(type.property(x), property) << "formatVariant of " << type.name << " from " << x;
            // The string ends at the first NUL, so this also catches a stored length that
            // disagrees with the characters.
            EXPECT_EQ(value.size(), valueText.length()) << type.name << " from " << x;
            if (type.value(x) != value || type.property(x) != property) {
                // ASSERT leaves the whole test at the fifth mismatch of a type, so later types are
                // not run then. Without it a broken conversion could report tens of thousands of
                // lines.
                ASSERT_LT(++failures, 5) << "stopping " << type.name;
            }
        }
    }
}

// Array elements of integer types take the same digits, joined as usual.
TEST(HandWrittenText, IntegerArrayElementsGiveThePrintfDigits) {
    // Both lists are kept short: the longest text is 69 characters, well below the point where the
    // property form cuts arrays, so one expected text serves both forms.
    const std::vector<LONG> signedItems = {0, -1, 1, 9, -10, 99999, INT_MIN, INT_MAX, -2147483647};
    const std::vector<ULONG> unsignedItems = {0, 1, 10, 4294967295u, 2147483648u, 1000000000u};
    // Builds the expected array text, for example "[0,1] (0, -1)" from two items. The closing
    // bracket comes with the last item, so the list must not be empty. The size is cast to int
    // before 1 is subtracted, to match %d.
    auto joined = [](const char* format, const auto& items) {
        std::string text = printed("[0,%d] (", static_cast<int>(items.size()) - 1);
        for (size_t i = 0; i < items.size(); ++i) {
            text += printed(format, items[i]);
            text += i + 1 == items.size() ? ")" : ", ";
        }
        return text;
    };
    Variant i4, ui4, i4Int, uintArray;
    fixtures::setArray<LONG>(i4.get(), VT_I4, 0, signedItems);
    fixtures::setArray<ULONG>(ui4.get(), VT_UI4, 0, unsignedItems);
    // VT_INT and VT_UINT elements are filled from LONG and ULONG, which have the same 32-bit
    // layout.
    fixtures::setArray<LONG>(i4Int.get(), VT_INT, 0, signedItems);
    fixtures::setArray<ULONG>(uintArray.get(), VT_UINT, 0, unsignedItems);
    struct Row {
        const char* name;
        VARIANT* v;
        std::string expected;
    } const rows[] = {
        {"I4", i4.get(), joined("%li", signedItems)},
        {"UI4", ui4.get(), joined("%lu", unsignedItems)},
        {"INT", i4Int.get(), joined("%li", signedItems)},
        {"UINT", uintArray.get(), joined("%lu", unsignedItems)},
    };
    for (const Row& row : rows) {
        ToolkitText text;
        EXPECT_EQ(row.expected, formatValue(text, row.v, 2048)) << row.name;
        EXPECT_EQ(row.expected, toolkit::formatVariant(text, row.v, 2048)) << row.name;
    }
}

// What FileTimeToSystemTime and the printf form give; the placeholder when the
// platform rejects the FILETIME.
std::string platformTimestamp(std::uint64_t ticks) {
    // The expected text comes from the platform at run time, so the comparison also covers which
    // values it accepts.
    const FILETIME ft = fixtures::fileTimeOf(ticks);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return "--:--:--.---";
    // Twelve characters and the NUL are written. The precision in %2.2d and %3.3d pads with zeros,
    // giving "07:05:09.012".
    char text[32];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d.%3.3d", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

std::vector<std::uint64_t> timestampTicks() {
    // FILETIME counts in units of 100 ns, so 10000 make a millisecond and 864000000000 a day.
    constexpr std::uint64_t kMs = 10000;
    constexpr std::uint64_t kDay = 86400000ull * kMs;
    std::vector<std::uint64_t> ticks;
    // Adds t and its neighbours up to just over a millisecond away, where truncation to
    // milliseconds changes the text. The test t >= d keeps the subtraction from wrapping: for t =
    // 0 only d = 0 passes.
    auto around = [&](std::uint64_t t) {
        for (std::uint64_t d : {std::uint64_t(0), std::uint64_t(1), kMs - 1, kMs, kMs + 1}) {
            ticks.push_back(t + d);
            if (t >= d) ticks.push_back(t - d);
        }
    };
    // Every minute (and so every hour) of the first day, of a day in 2024 and
    // of the last whole day the platform splits.
    const std::uint64_t lastDay = (0x7FFFFFFFFFFFFFFFull / kDay - 1) * kDay;
    // The division for lastDay counts the whole days below 2^63, and taking one off gives the
    // start of the last complete one. The minute loop includes 24 * 60, so the following midnight
    // and its neighbours are covered too, still within the accepted range.
    for (std::uint64_t day : {std::uint64_t(0), 154571 * kDay, lastDay}) {
        for (std::uint64_t minute = 0; minute <= 24 * 60; ++minute) around(day + minute * 60000 * kMs);
    }
    // Every second of one minute and every millisecond of one second.
    for (std::uint64_t s = 0; s <= 60; ++s) around(154571 * kDay + s * 1000 * kMs);
    for (std::uint64_t ms = 0; ms <= 1000; ++ms) ticks.push_back(154571 * kDay + ms * kMs);
    // Low words with the top bit set, under high words small and large.
    for (std::uint64_t high : {0ull, 1ull, 0x01D9ull, 0x01DA5A5Aull, 0x7FFFFFFEull, 0x7FFFFFFFull}) {
        // A low word taken as signed would lose 2^32 ticks, about 429.5 s, and so give another
        // time of day.
        for (std::uint64_t low : {0x80000000ull, 0x80000001ull, 0xC0000000ull, 0xFFFFFFFEull, 0xFFFFFFFFull}) {
            ticks.push_back(high << 32 | low);
        }
    }
    // Both sides of the largest FILETIME the platform accepts.
    for (std::uint64_t t : {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFEull, 0x8000000000000000ull,
                            0x8000000000000001ull, 0x80000000FFFFFFFFull, 0xFFFFFFFFFFFFFFFFull})
        ticks.push_back(t);
    Sweep sweep;
    for (int i = 0; i < 50000; ++i) {
        const std::uint64_t r = sweep.next();
        ticks.push_back(r);
        // The shift clears the top bit, so this value always lies below 2^63, the first FILETIME
        // the platform rejects.
        ticks.push_back(r >> 1);  // the accepted half as often as the whole range
    }
    return ticks;
}

// One text is reused for all inputs, so accepted times and placeholders overwrite each other. Both
// are 12 characters long, which is why the length check needs no case distinction. The fifth
// mismatch ends the test.
TEST(HandWrittenText, TimestampsGiveWhatFileTimeToSystemTimeGives) {
    ToolkitText text;
    int failures = 0;
    for (std::uint64_t ticks : timestampTicks()) {
        const FILETIME ft = fixtures::fileTimeOf(ticks);
        const std::string expected = platformTimestamp(ticks);
        const std::string got = toolkit::formatTimestamp(text, &ft);
        EXPECT_EQ(expected, got) << std::hex << "FILETIME 0x" << ticks;
        EXPECT_EQ(12u, text.length()) << std::hex << "FILETIME 0x" << ticks;
        if (expected != got) {
            ASSERT_LT(++failures, 5) << "stopping";
        }
    }
}

TEST(HandWrittenText, HexadecimalQualityFormsGiveThePrintfDigits) {
    ToolkitText text;
    // word is a DWORD because a 16-bit counter could never exceed 0xFFFF and the loop would not
    // end.
    for (DWORD word = 0; word <= 0xFFFF; ++word) {
        const DWORD quality = word | (word << 16);  // the high word never shows
        EXPECT_EQ(printed("0x%4.4X", word), toolkit::formatQuality(text, quality, 1036)) << word;
        // When bits 6 and 7 hold binary 10, as in 0x0080 or 0x0098, the English and German forms
        // also fall back to hexadecimal, with a word in front. That is 64 of every 256 values.
        if ((word & 0xC0) == 0x80) {
            EXPECT_EQ(printed("QUALITY 0x%4.4X", word), toolkit::formatQuality(text, quality, 2048)) << word;
            EXPECT_EQ(printed("QUALIT\xC4T 0x%4.4X", word), toolkit::formatQuality(text, quality, 1031)) << word;
        }
        // Stops at the first failing word, since one fault in the digits would otherwise be
        // reported up to 65536 times.
        if (::testing::Test::HasFailure()) break;
    }
}

// One text serves the path, value, timestamp and quality in turn: each result
// must hold only its own bytes, also after a longer or an empty one.
TEST(HandWrittenText, ReusedTextHoldsOnlyTheLatestResult) {
    // The order of calls matters: 300 characters come first, so all shorter results are written
    // over a long one, and the empty result is followed by a timestamp. The second round does the
    // same with a text that already holds "-7".
    ToolkitText text;
    const FILETIME noon = fixtures::fileTimeOf(154571ull * 864000000000ull + 12ull * 36000000000ull);
    Variant i4, empty, longText;
    i4->vt = VT_I4;
    i4->lVal = -7;
    // The value form shows all 300 characters, whereas the property form would cut the string.
    fixtures::setBstr(longText.get(), std::wstring(300, L'w'));
    const std::string expected[] = {std::string(300, 'w'), "12:00:00.000", "-7", "GOOD ", "", "12:00:00.000",
                                   "BAD (comm failure)", "-7"};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(expected[0], formatValue(text, longText.get(), 2048));
        EXPECT_EQ(expected[1], toolkit::formatTimestamp(text, &noon));
        EXPECT_EQ(expected[2], formatValue(text, i4.get(), 2048));
        EXPECT_EQ(expected[3], toolkit::formatQuality(text, 0xC0, 2048));
        EXPECT_EQ(expected[4], formatValue(text, empty.get(), 2048));
        EXPECT_EQ(expected[5], toolkit::formatTimestamp(text, &noon));
        EXPECT_EQ(expected[6], toolkit::formatQuality(text, 0x18, 2048));
        EXPECT_EQ(expected[7], formatValue(text, i4.get(), 2048));
        // The comparisons above stop at the NUL, so the length is checked as well: 2 for "-7",
        // written after the 18 characters of "BAD (comm failure)".
        EXPECT_EQ(2u, text.length());
    }
}

}  // namespace
