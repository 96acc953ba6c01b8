// Number text and number reading under a system default locale whose
// decimal separator is a comma (this program runs under such a locale).
#include <gtest/gtest.h>

#include "tagwire/text.h"
#include "toolkit/format.h"
#include "toolkit/values.h"
#include "variant_fixtures.h"
#include "write_text_cases.h"

using fixtures::Variant;
using toolkit::ToolkitText;

namespace {

TEST(DecimalComma, LocaleHasACommaSeparator) {
    // Without it the cases below would show nothing.
    char separator[4] = {};
    ASSERT_GT(GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator), 0);
    ASSERT_STREQ(",", separator);
}

TEST(DecimalComma, NumbersInBothForms) {
    struct Row {
        const char* name;
        void (*make)(VARIANT*);
        const char* text;
    } const rows[] = {
        {"R8 2.5", [](VARIANT* v) { v->vt = VT_R8; v->dblVal = 2.5; }, "2,5"},
        {"R4 -0.25", [](VARIANT* v) { v->vt = VT_R4; v->fltVal = -0.25f; }, "-0,25"},
        {"CY 12.34", [](VARIANT* v) { v->vt = VT_CY; v->cyVal.int64 = 123400; }, "12,34"},
        {"R8 array", [](VARIANT* v) { fixtures::setArray<double>(v, VT_R8, 0, {2.5, 0.5}); }, "[0,1] (2,5, 0,5)"},
    };
    for (const Row& row : rows) {
        Variant v;
        row.make(v.get());
        ToolkitText value, property;
        EXPECT_STREQ(row.text, formatValue(value, v.get(), 2048)) << row.name;
        EXPECT_STREQ(row.text, toolkit::formatVariant(property, v.get(), 2048)) << row.name;
    }
}

TEST(DecimalComma, TextToRealReadsTheComma) {
    Variant v;
    toolkit::variantFromText(v.get(), "2,5");
    ASSERT_EQ(S_OK, toolkit::changeDataType(v.get(), VT_R8, 0x0800));
    ASSERT_EQ(VT_R8, v->vt);
    EXPECT_EQ(2.5, v->dblVal);
}

// Write texts read with the comma as decimal separator and the point as
// thousands separator; 64-bit integers are read the same everywhere.
TEST(DecimalComma, WriteTextsFollowTheLocale) {
    const fixtures::WriteTextCase cases[] = {
        {VT_R8, "12,5", S_OK, L"12.5"},
        // The point groups thousands here, between groups of three digits only.
        {VT_R8, "12.5", DISP_E_TYPEMISMATCH, nullptr},
        {VT_R8, "1.2.3,4", DISP_E_TYPEMISMATCH, nullptr},
        {VT_R8, "1.234,5", S_OK, L"1234.5"},
        {VT_R8, "1.000", S_OK, L"1000"},
        {VT_R8, "-1.000.000,25", S_OK, L"-1000000.25"},
        {VT_R8, "1.000,5.5", DISP_E_TYPEMISMATCH, nullptr},
        {VT_R8, "1,5e3.0", DISP_E_TYPEMISMATCH, nullptr},
        {VT_R8, "0.001", DISP_E_TYPEMISMATCH, nullptr},
        {VT_R8, "1.000 \u20AC", S_OK, L"1000"},
        {VT_CY, "1.000,50 \u20AC", S_OK, L"1000.5"},
        {VT_R4, "12.5", DISP_E_TYPEMISMATCH, nullptr},
        {VT_DECIMAL, "1.2.3,4", DISP_E_TYPEMISMATCH, nullptr},
        {VT_I4, "12.5", DISP_E_TYPEMISMATCH, nullptr},
        {VT_BSTR, "12.5", S_OK, L"12.5"},
        // Array elements are separated by ", ", so a decimal comma stays in its element.
        {VT_ARRAY | VT_R8, "[0,1] (2,5, 0,5)", S_OK, L"[0,1] (2,5, 0,5)"},
        {VT_ARRAY | VT_R8, "[0,0] (1.000,5)", S_OK, L"[0,0] (1000,5)"},
        {VT_ARRAY | VT_R8, "[0,1] (2.5, 0.5)", DISP_E_TYPEMISMATCH, nullptr},
        {VT_ARRAY | VT_CY, "[0,0] (1,2345)", S_OK, L"[0,0] (1,2345)"},
        {VT_ARRAY | VT_I4, "[0,1] (12,7, 1)", DISP_E_TYPEMISMATCH, nullptr},
        {VT_CY, "1,2345", S_OK, L"1.2345"},
        {VT_CY, "1,23456", DISP_E_TYPEMISMATCH, nullptr},
        {VT_I4, "1.000", S_OK, L"1000"},
        {VT_I4, "12,7", DISP_E_TYPEMISMATCH, nullptr},
        {VT_UI1, "12,0", S_OK, L"12"},
        {VT_I8, "1.000", DISP_E_TYPEMISMATCH, nullptr},
        {VT_I8, "0x10", S_OK, L"16"},
    };
    fixtures::runWriteTextCases(cases);
}

TEST(DecimalComma, AnArraysValueTextWritesTheSameArray) { fixtures::runArrayRoundTrips(); }

}  // namespace
