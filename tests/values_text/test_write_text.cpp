// Write texts under a system locale with a decimal point and a thousands
// comma: what each becomes for an item of each type the write supports.
#include <gtest/gtest.h>

#include "tagwire/number_grouping.h"
#include "write_text_cases.h"

namespace {

using fixtures::WriteTextCase;

constexpr HRESULT kText = S_FALSE;  // left as text for the server
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
constexpr HRESULT kOverflow = DISP_E_OVERFLOW;

TEST(WriteText, LocaleHasADecimalPointAndAThousandsComma) {
    // Without them the cases below would show nothing.
    char decimal[4] = {}, thousands[4] = {};
    ASSERT_GT(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal), 0);
    ASSERT_GT(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_STHOUSAND, thousands, sizeof thousands), 0);
    ASSERT_STREQ(".", decimal);
    ASSERT_STREQ(",", thousands);
}

const WriteTextCase kCases[] = {
    // Signed and unsigned integers of every width: whole numbers in any form
    // the locale reads; fractions would be rounded, so they are refused.
    {VT_I1, "-128", S_OK, L"-128"},
    {VT_I1, "1.5", kMismatch, nullptr},
    {VT_I1, "-129", kText, nullptr},
    {VT_UI1, "255", S_OK, L"255"},
    {VT_UI1, "254.6", kMismatch, nullptr},
    {VT_UI1, "-0.4", kMismatch, nullptr},
    {VT_UI1, "-1", kText, nullptr},
    {VT_I2, "1e3", S_OK, L"1000"},
    {VT_I2, "12.5e-1", kMismatch, nullptr},
    {VT_I2, "40000", kText, nullptr},
    {VT_UI2, " 65535 ", S_OK, L"65535"},
    {VT_UI2, "0.5", kMismatch, nullptr},
    {VT_I4, "-2147483648", S_OK, L"-2147483648"},
    {VT_I4, "1,000", S_OK, L"1000"},
    {VT_I4, "&H10", S_OK, L"16"},
    {VT_I4, "7.000", S_OK, L"7"},
    {VT_I4, "(12)", S_OK, L"-12"},
    {VT_I4, "12.7", kMismatch, nullptr},
    {VT_I4, "-0.5", kMismatch, nullptr},
    {VT_I4, "12abc", kText, nullptr},
    {VT_I4, "0x10", kText, nullptr},
    {VT_I4, "", kText, nullptr},
    {VT_I4, "2147483648", kText, nullptr},
    {VT_UI4, "4294967295", S_OK, L"4294967295"},
    {VT_UI4, "4294967294.4", kMismatch, nullptr},
    {VT_INT, "-42", S_OK, L"-42"},
    {VT_INT, "1.5", kMismatch, nullptr},
    {VT_UINT, "42", S_OK, L"42"},
    {VT_UINT, "42.25", kMismatch, nullptr},
    // 64-bit integers: C integers only, wholly.
    {VT_I8, "0x10", S_OK, L"16"},
    {VT_I8, "-9223372036854775808", S_OK, L"-9223372036854775808"},
    {VT_I8, "017", S_OK, L"15"},
    {VT_I8, "abc", kMismatch, nullptr},
    {VT_I8, "12.7", kMismatch, nullptr},
    {VT_I8, "08", kMismatch, nullptr},
    {VT_I8, "1,000", kMismatch, nullptr},
    {VT_I8, "1e3", kMismatch, nullptr},
    {VT_I8, "9223372036854775808", kOverflow, nullptr},
    {VT_UI8, "18446744073709551615", S_OK, L"18446744073709551615"},
    {VT_UI8, "-1", kOverflow, nullptr},
    {VT_UI8, "18446744073709551616", kOverflow, nullptr},
    // Floating point: the nearest number of the type's precision.
    {VT_R4, "0.75", S_OK, L"0.75"},
    {VT_R4, "1e39", kText, nullptr},
    {VT_R8, "2.5", S_OK, L"2.5"},
    // The comma groups thousands here: only between groups of three digits
    // of the integer part, never where a decimal comma would stand.
    {VT_R8, "12,5", kMismatch, nullptr},
    {VT_R8, "1,000", S_OK, L"1000"},
    {VT_R8, "1,234.5", S_OK, L"1234.5"},
    {VT_R8, "-12,345,678.25", S_OK, L"-12345678.25"},
    {VT_R8, "1,000,000", S_OK, L"1000000"},
    {VT_R8, "1,000e3", S_OK, L"1000000"},
    {VT_R8, "(1,000)", S_OK, L"-1000"},
    {VT_R8, "1,000-", S_OK, L"-1000"},
    {VT_R8, "$1,000", S_OK, L"1000"},
    {VT_R8, " 1,000 ", S_OK, L"1000"},
    {VT_R8, "12,34,567", kMismatch, nullptr},
    {VT_R8, "1,0000", kMismatch, nullptr},
    {VT_R8, "1,,000", kMismatch, nullptr},
    {VT_R8, "1000,", kMismatch, nullptr},
    {VT_R8, "1,000.", S_OK, L"1000"},
    {VT_R8, "0,001", kMismatch, nullptr},  // a leading group of 0: "0.001" written the German way
    {VT_R8, "1.000,5", kMismatch, nullptr},
    {VT_R8, "1,000.5,5", kMismatch, nullptr},
    {VT_R8, "1e3,0", kMismatch, nullptr},
    {VT_R8, "1,0e3", kMismatch, nullptr},
    {VT_R8, "1,2,3", kMismatch, nullptr},
    {VT_R8, ",5", kText, nullptr},  // not a number at all: the server judges
    {VT_R4, "12,5", kMismatch, nullptr},
    {VT_R4, "1,000.5", S_OK, L"1000.5"},
    {VT_I2, "12,5", kMismatch, nullptr},
    {VT_UI1, "2,55", kMismatch, nullptr},
    {VT_I4, "1,2,3", kMismatch, nullptr},
    {VT_I4, "-1,000,000", S_OK, L"-1000000"},
    {VT_UI4, "4,294,967,295", S_OK, L"4294967295"},
    {VT_INT, "1,23", kMismatch, nullptr},
    {VT_UINT, "12,000", S_OK, L"12000"},
    {VT_CY, "1,23.45", kMismatch, nullptr},
    {VT_CY, "$1,234.5", S_OK, L"1234.5"},
    {VT_DECIMAL, "12,5", kMismatch, nullptr},
    {VT_DECIMAL, "1,000.000001", S_OK, L"1000.000001"},
    {VT_BSTR, "12,5", S_OK, L"12,5"},
    {VT_R8, "2.5abc", kText, nullptr},
    {VT_R8, "1e400", kText, nullptr},
    {VT_R8, "1e-400", kOverflow, nullptr},
    {VT_R8, "-0.000e-400", S_OK, L"0"},
    {VT_R8, "0", S_OK, L"0"},
    {VT_R4, "1e-50", kText, nullptr},
    // Currency keeps four decimals; more would be rounded.
    {VT_CY, "1.2345", S_OK, L"1.2345"},
    {VT_CY, "-123456789012.1234", S_OK, L"-123456789012.1234"},
    {VT_CY, "1.23456", kMismatch, nullptr},
    {VT_CY, "0.00001", kMismatch, nullptr},
    {VT_CY, "1e20", kText, nullptr},
    // DECIMAL keeps every digit it can take.
    {VT_DECIMAL, "0.0000000001", S_OK, L"0.0000000001"},
    {VT_DECIMAL, "79228162514264337593543950335", S_OK, L"79228162514264337593543950335"},
    {VT_DECIMAL, "79228162514264337593543950336", kText, nullptr},
    // Dates, truth values and texts.
    {VT_DATE, "2024-01-02 12:30", S_OK, L"1/2/2024 12:30:00 PM"},
    {VT_DATE, "abc", kText, nullptr},
    {VT_BOOL, "true", S_OK, L"-1"},
    {VT_BOOL, "0", S_OK, L"0"},
    {VT_BOOL, "yes", kText, nullptr},
    {VT_BSTR, " 12.7 ", S_OK, L" 12.7 "},
    // Arrays: exactly the value text of an array, each element a write text
    // of the element type with the checks above.
    {VT_ARRAY | VT_I4, "[0,2] (4, 5, 6)", S_OK, L"[0,2] (4, 5, 6)"},
    {VT_ARRAY | VT_I4, "[-3,-2] (1e3, (12))", S_OK, L"[-3,-2] (1000, -12)"},
    {VT_ARRAY | VT_I4, "[0,-1] ()", S_OK, L"[0,-1] ()"},
    {VT_ARRAY | VT_I4, "[5,4] ()", S_OK, L"[5,4] ()"},
    {VT_ARRAY | VT_I4, "[-2147483648,-2147483647] (1, 2)", S_OK, L"[-2147483648,-2147483647] (1, 2)"},
    {VT_ARRAY | VT_R8, "[0,2] (2.5, 1,000, -0.125)", S_OK, L"[0,2] (2.5, 1000, -0.125)"},
    {VT_ARRAY | VT_R4, "[0,0] (0.1)", S_OK, L"[0,0] (0.1)"},
    {VT_ARRAY | VT_CY, "[0,1] (12.3456, -1)", S_OK, L"[0,1] (12.3456, -1)"},
    {VT_ARRAY | VT_BOOL, "[0,2] (1, 0, 2)", S_OK, L"[0,2] (1, 0, 1)"},
    {VT_ARRAY | VT_DATE, "[0,0] (07:05:09)", S_OK, L"[0,0] (07:05:09)"},
    {VT_ARRAY | VT_BSTR, "[0,2] (a, , b c)", S_OK, L"[0,2] (a, , b c)"},
    {VT_ARRAY | VT_BSTR, "[0,0] (a, b)", S_OK, L"[0,0] (a, b)"},
    {VT_ARRAY | VT_BSTR, "[0,0] ())", S_OK, L"[0,0] ())"},
    {VT_ARRAY | VT_BSTR, "[0,1] (a, b, c)", kMismatch, nullptr},  // which ", " belongs to an element?
    {VT_ARRAY | VT_BSTR, "[0,0] (...)", kMismatch, nullptr},      // a value text cut at its limit ends so
    {VT_ARRAY | VT_I4, "[0,2] (4, 5, ...)", kMismatch, nullptr},
    {VT_ARRAY | VT_UI1, "[0,1] (1, 256)", kOverflow, nullptr},
    {VT_ARRAY | VT_I2, "[0,0] (abc)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,0] (1.5)", kMismatch, nullptr},
    {VT_ARRAY | VT_R8, "[0,1] (2.5, 12,5)", kMismatch, nullptr},
    {VT_ARRAY | VT_R8, "[0,0] (1e-400)", kOverflow, nullptr},
    {VT_ARRAY | VT_I4, "5", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "1,2,3", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "(4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2] (4,5,6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2] (4, 5)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2] (4, 5, 6, 7)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2] (4, 5, 6", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2](4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0, 2] (4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, " [0,2] (4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2] (4, 5, 6) ", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[00,2] (4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[-0,2] (4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[+0,2] (4, 5, 6)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,2147483648] (1)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[2,0] ()", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,-1] (1)", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "[0,0] ()", kMismatch, nullptr},
    {VT_ARRAY | VT_I4, "", kMismatch, nullptr},
    // Element types the value text does not show have no array text.
    {VT_ARRAY | VT_VARIANT, "[0,0] (1)", DISP_E_BADVARTYPE, nullptr},
    {VT_ARRAY | VT_I8, "[0,0] (1)", DISP_E_BADVARTYPE, nullptr},
    {VT_ARRAY | VT_UI8, "[0,0] (1)", DISP_E_BADVARTYPE, nullptr},
    {VT_ARRAY | VT_DECIMAL, "[0,0] (1)", DISP_E_BADVARTYPE, nullptr},
    {VT_ARRAY | VT_ERROR, "[0,0] (1)", DISP_E_BADVARTYPE, nullptr},
};

TEST(WriteText, EveryTypeStoresWhatTheTextSaysOrRefusesIt) { fixtures::runWriteTextCases(kCases); }

TEST(WriteText, AnArraysValueTextWritesTheSameArray) { fixtures::runArrayRoundTrips(); }

// Separators and groupings other than this system's: a grouping that repeats
// another size, one that groups only once, none at all, a currency symbol
// holding the separator, a separator of two characters.
TEST(WriteText, SeparatorsStandWhereTheLocaleGroups) {
    const tagwire::NumberGrouping western = tagwire::makeNumberGrouping(L".", L",", L",", L"$", L"3;0");
    const tagwire::NumberGrouping indian = tagwire::makeNumberGrouping(L".", L",", L",", L"Rs", L"3;2;0");
    const tagwire::NumberGrouping once = tagwire::makeNumberGrouping(L".", L",", L",", L"$", L"3");
    const tagwire::NumberGrouping none = tagwire::makeNumberGrouping(L".", L",", L",", L"$", L"0");
    const tagwire::NumberGrouping krone = tagwire::makeNumberGrouping(L",", L".", L".", L"kr.", L"3;0");
    const tagwire::NumberGrouping wide = tagwire::makeNumberGrouping(L",", L"\u00A0\u00A0", L"\u00A0\u00A0", L"", L"3;0");
    const tagwire::NumberGrouping sameAsDecimal = tagwire::makeNumberGrouping(L",", L",", L",", L"", L"3;0");
    struct Row {
        const tagwire::NumberGrouping* grouping;
        const wchar_t* text;
        bool inPlace;
    } const rows[] = {
        {&western, L"1,234,567.5", true},  {&western, L"1234567", true},     {&western, L"123,4567", false},
        {&western, L"&H1,000", false},     {&western, L"$,100", false},      {&western, L"1,000 ,5", false},
        {&indian, L"12,34,567", true},     {&indian, L"1,234,567", false},   {&indian, L"Rs1,00,000", true},
        {&indian, L"1,000", true},         {&indian, L"1,00", false},        {&once, L"1234,567", true},
        {&once, L"1,234,567", false},      {&none, L"1,000", false},         {&none, L"1000.5", true},
        {&krone, L"kr. 1.000,50", true},   {&krone, L"1.000,50 kr.", true},  {&krone, L"kr. 12.5", false},
        {&wide, L"1\u00A0\u00A0000", true}, {&wide, L"12\u00A0\u00A05", false},
        {&sameAsDecimal, L"12,5", true},
    };
    for (const Row& row : rows) {
        const std::wstring text(row.text);
        EXPECT_EQ(row.inPlace, tagwire::separatorsAtGroupPositions(text.data(), text.size(), *row.grouping))
            << fixtures::narrow(text);
    }
}

}  // namespace
