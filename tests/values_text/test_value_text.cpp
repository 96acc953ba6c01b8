// Text forms of values: formatValue (the queue's value text) and
// formatVariant (the property text) over one table of inputs.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "tagwire/text.h"
#include "toolkit/format.h"
#include "variant_fixtures.h"

using fixtures::Variant;
using toolkit::ToolkitText;

namespace {

std::string is(const std::string& text) { return text; }

// make fills a VARIANT that starts out empty, and the two texts are what each form must give for
// it. They differ where the forms do: BOOL true is "1" or "-1", I8 and VARIANT arrays have only a
// property text, DECIMAL only a value text.
struct ValueCase {
    const char* name;
    std::function<void(VARIANT*)> make;
    std::string value;     // formatValue
    std::string property;  // formatVariant
};

// Longer than the 90 characters the property form keeps of a string, so the two forms give
// different lengths.
const std::wstring kLongText(120, L'x');

// The fallback shows the complete vt with its flags: VT_BYREF | VT_ARRAY | VT_I4 is 0x4000 +
// 0x2000 + 3, hence 0x00006003. CY is scaled by 10000, so 123400 reads 12.34. For DECIMAL the vt
// is set after the conversion, because decVal overlaps the vt field and writing it could destroy
// the type. The BYREF targets are static so that they outlive the lambda. An empty array ends in
// "()" in the value form but in "(" in the property form.
const ValueCase kValueCases[] = {
    {"VT_EMPTY", [](VARIANT*) {}, is(""), is("")},
    {"VT_NULL", [](VARIANT* v) { v->vt = VT_NULL; }, is("VARIANT vt; 0x00000001"), is("VARIANT vt; 0x00000001")},
    {"I8 5", [](VARIANT* v) { v->vt = VT_I8; v->llVal = 5; }, is("VARIANT vt; 0x00000014"), is("5")},
    {"I8 minimum", [](VARIANT* v) { v->vt = VT_I8; v->llVal = LLONG_MIN; },
     is("VARIANT vt; 0x00000014"), is("-9223372036854775808")},
    {"I8 2^32", [](VARIANT* v) { v->vt = VT_I8; v->llVal = 0x100000000LL; },
     is("VARIANT vt; 0x00000014"), is("4294967296")},
    {"UI8 maximum", [](VARIANT* v) { v->vt = VT_UI8; v->ullVal = ULLONG_MAX; },
     is("VARIANT vt; 0x00000015"), is("18446744073709551615")},
    {"BOOL true", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = VARIANT_TRUE; }, is("1"), is("-1")},
    {"BOOL 1", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = 1; }, is("1"), is("-1")},
    {"BOOL false", [](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = VARIANT_FALSE; }, is("0"), is("0")},
    {"null BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = nullptr; }, is("(null)"), is("(null)")},
    {"BSTR abc", [](VARIANT* v) { fixtures::setBstr(v, L"abc"); }, is("abc"), is("abc")},
    {"BSTR cut at its NUL", [](VARIANT* v) { fixtures::setBstr(v, std::wstring(L"ab\0cd", 5)); }, is("ab"), is("ab")},
    {"BSTR of 120 characters", [](VARIANT* v) { fixtures::setBstr(v, kLongText); },
     is(std::string(120, 'x')), is(std::string(90, 'x'))},
    {"BSTR in code page 1252", [](VARIANT* v) { fixtures::setBstr(v, L"\u00E4\u20AC"); }, is("\xE4\x80"), is("\xE4\x80")},
    {"UI1 200", [](VARIANT* v) { v->vt = VT_UI1; v->bVal = 200; }, is("200"), is("200")},
    {"I1 0xC8", [](VARIANT* v) { v->vt = VT_I1; v->cVal = static_cast<CHAR>(0xC8); }, is("-56"), is("-56")},
    {"I2 minimum", [](VARIANT* v) { v->vt = VT_I2; v->iVal = SHRT_MIN; }, is("-32768"), is("-32768")},
    {"I4 minimum", [](VARIANT* v) { v->vt = VT_I4; v->lVal = LONG_MIN; }, is("-2147483648"), is("-2147483648")},
    {"UI2 maximum", [](VARIANT* v) { v->vt = VT_UI2; v->uiVal = 65535; }, is("65535"), is("65535")},
    {"UI4 maximum", [](VARIANT* v) { v->vt = VT_UI4; v->ulVal = 4294967295u; }, is("4294967295"), is("4294967295")},
    {"INT -5", [](VARIANT* v) { v->vt = VT_INT; v->intVal = -5; }, is("-5"), is("-5")},
    {"UINT 4000000000", [](VARIANT* v) { v->vt = VT_UINT; v->uintVal = 4000000000u; }, is("4000000000"), is("4000000000")},
    {"R8 2.5", [](VARIANT* v) { v->vt = VT_R8; v->dblVal = 2.5; }, is("2.5"), is("2.5")},
    {"R4 -0.25", [](VARIANT* v) { v->vt = VT_R4; v->fltVal = -0.25f; }, is("-0.25"), is("-0.25")},
    {"CY 12.34", [](VARIANT* v) { v->vt = VT_CY; v->cyVal.int64 = 123400; }, is("12.34"), is("12.34")},
    {"DECIMAL 1.5", [](VARIANT* v) { VarDecFromR8(1.5, &v->decVal); v->vt = VT_DECIMAL; },
     is("1.5"), is("VARIANT vt; 0x0000000E")},
    {"DATE 07:05:09", [](VARIANT* v) { v->vt = VT_DATE; v->date = fixtures::dateAt(7, 5, 9); },
     is("07:05:09"), is("07:05:09")},
    {"DATE 23:59:58", [](VARIANT* v) { v->vt = VT_DATE; v->date = fixtures::dateAt(23, 59, 58); },
     is("23:59:58"), is("23:59:58")},
    {"DATE past year 9999", [](VARIANT* v) { v->vt = VT_DATE; v->date = 1.0e7; },
     is("VARIANT vt; 0x00000007"), is("VARIANT vt; 0x00000007")},
    {"DISPATCH", [](VARIANT* v) { v->vt = VT_DISPATCH; v->pdispVal = nullptr; },
     is("VARIANT vt; 0x00000009"), is("VARIANT vt; 0x00000009")},
    {"ERROR", [](VARIANT* v) { v->vt = VT_ERROR; v->scode = E_FAIL; },
     is("VARIANT vt; 0x0000000A"), is("VARIANT vt; 0x0000000A")},
    {"BYREF I4", [](VARIANT* v) { static LONG target = 7; v->vt = VT_BYREF | VT_I4; v->plVal = &target; },
     is("VARIANT vt; 0x00004003"), is("VARIANT vt; 0x00004003")},
    {"BYREF I4 array", [](VARIANT* v) { static SAFEARRAY* none = nullptr; v->vt = VT_BYREF | VT_ARRAY | VT_I4; v->pparray = &none; },
     is("VARIANT vt; 0x00006003"), is("VARIANT vt; 0x00006003")},
    {"VECTOR flag", [](VARIANT* v) { v->vt = VT_VECTOR | VT_I4; },
     is("VARIANT vt; 0x00001003"), is("VARIANT vt; 0x00001003")},
    {"empty I4 array", [](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, 0, {}); }, is("[0,-1] ()"), is("[0,-1] (")},
    {"I4 array 1 2 3", [](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, 0, {1, 2, 3}); },
     is("[0,2] (1, 2, 3)"), is("[0,2] (1, 2, 3)")},
    {"I2 array from -1", [](VARIANT* v) { fixtures::setArray<SHORT>(v, VT_I2, -1, {-7, 0, 7}); },
     is("[-1,1] (-7, 0, 7)"), is("[-1,1] (-7, 0, 7)")},
    {"BSTR array from 1", [](VARIANT* v) { fixtures::setBstrArray(v, 1, {L"a", L"b"}); },
     is("[1,2] (a, b)"), is("[1,2] (a, b)")},
    {"BOOL array", [](VARIANT* v) { fixtures::setArray<VARIANT_BOOL>(v, VT_BOOL, 0, {VARIANT_TRUE, VARIANT_FALSE}); },
     is("[0,1] (1, 0)"), is("[0,1] (-1, 0)")},
    {"I1 array", [](VARIANT* v) { fixtures::setArray<CHAR>(v, VT_I1, 0, {static_cast<CHAR>(0xC8)}); },
     is("[0,0] (-56)"), is("[0,0] (-56)")},
    {"R8 array", [](VARIANT* v) { fixtures::setArray<double>(v, VT_R8, 0, {2.5, -1.0}); },
     is("[0,1] (2.5, -1)"), is("[0,1] (2.5, -1)")},
    {"DATE array", [](VARIANT* v) { fixtures::setArray<DATE>(v, VT_DATE, 0, {fixtures::dateAt(7, 5, 9)}); },
     is("[0,0] (07:05:09)"), is("[0,0] (07:05:09)")},
    {"UI4 array", [](VARIANT* v) { fixtures::setArray<ULONG>(v, VT_UI4, 0, {4294967295u}); },
     is("[0,0] (4294967295)"), is("[0,0] (4294967295)")},
    {"I8 array", [](VARIANT* v) { fixtures::setArray<LONGLONG>(v, VT_I8, 0, {5, -1}); },
     is("VARIANT vt; 0x00002014"), is("[0,1] (5, -1)")},
    {"UI8 array", [](VARIANT* v) { fixtures::setArray<ULONGLONG>(v, VT_UI8, 0, {ULLONG_MAX}); },
     is("VARIANT vt; 0x00002015"), is("[0,0] (18446744073709551615)")},
    {"VARIANT array",
     [](VARIANT* v) {
         // Plain VARIANTs start with undefined content, so they are initialised before use. Of the
         // three, just items[1] owns memory, its BSTR, and is cleared here; the array must still
         // show "x" afterwards, so it cannot depend on that string.
         VARIANT items[3];
         for (VARIANT& item : items) VariantInit(&item);
         items[0].vt = VT_I4; items[0].lVal = 7;
         fixtures::setBstr(&items[1], L"x");
         items[2].vt = VT_BOOL; items[2].boolVal = VARIANT_TRUE;
         fixtures::setArray<VARIANT>(v, VT_VARIANT, 0, {items[0], items[1], items[2]});
         VariantClear(&items[1]);
     },
     is("VARIANT vt; 0x0000200C"), is("[0,2] (7, x, -1)")},
    {"VARIANT array holding an array",
     [](VARIANT* v) {
         // The inner array is cleared once the outer one is built, and the outer one must still
         // show it. A nested array is written with its own header and brackets inside those of the
         // outer one.
         VARIANT inner;
         VariantInit(&inner);
         fixtures::setArray<LONG>(&inner, VT_I4, 0, {1, 2});
         fixtures::setArray<VARIANT>(v, VT_VARIANT, 0, {inner});
         VariantClear(&inner);
     },
     is("VARIANT vt; 0x0000200C"), is("[0,0] ([0,1] (1, 2))")},
    {"DECIMAL array", [](VARIANT* v) { v->vt = VT_ARRAY | VT_DECIMAL; v->parray = fixtures::makeVector(VT_DECIMAL, 0, 1); },
     is("VARIANT vt; 0x0000200E"), is("VARIANT vt; 0x0000200E")},
    {"array with a null descriptor", [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; v->parray = nullptr; },
     is("VARIANT vt; 0x00002003"), is("VARIANT vt; 0x00002003")},
    {"two-dimensional array",
     [](VARIANT* v) {
         // Each bound is an element count and a lower bound, so this is a 2 by 2 array. Both forms
         // write only one-dimensional arrays and fall back for this one.
         SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
         v->vt = VT_ARRAY | VT_I4;
         v->parray = SafeArrayCreate(VT_I4, 2, bounds);
     },
     is("VARIANT vt; 0x00002003"), is("VARIANT vt; 0x00002003")},
    {"array whose elements are wider than its vt says",
     [](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, 0, {1}); v->vt = VT_ARRAY | VT_I2; },
     is("VARIANT vt; 0x00002002"), is("VARIANT vt; 0x00002002")},
    {"BSTR vt over an array of numbers",
     [](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, 0, {0x41414141}); v->vt = VT_ARRAY | VT_BSTR; },
     is("VARIANT vt; 0x00002008"), is("VARIANT vt; 0x00002008")},
};

// Each case gets a new VARIANT and new texts, so no case depends on the one before it. The last
// check compares the stored length with the characters up to the NUL.
TEST(ValueText, EveryCaseInBothForms) {
    for (const ValueCase& c : kValueCases) {
        Variant v;
        c.make(v.get());
        ToolkitText valueText, propertyText;
        EXPECT_EQ(c.value, formatValue(valueText, v.get(), 2048)) << "formatValue of " << c.name;
        EXPECT_EQ(c.property, toolkit::formatVariant(propertyText, v.get(), 2048)) << "formatVariant of " << c.name;
        EXPECT_EQ(valueText.length(), std::string(valueText.c_str()).size()) << c.name;
    }
}

TEST(ValueText, ResultReplacesPreviousContentAndPointsIntoTheText) {
    ToolkitText text;
    text.assign("previous content");
    Variant v;
    v->vt = VT_I4;
    v->lVal = 42;
    // With two char pointers EXPECT_EQ compares addresses: the result has to be the buffer of the
    // text itself. EXPECT_STREQ then compares the characters.
    EXPECT_EQ(text.c_str(), formatValue(text, v.get(), 2048));
    EXPECT_STREQ("42", text.c_str());
    // Filled again, since otherwise the "42" of the first call could hide a formatVariant that
    // writes nothing.
    text.assign("previous content");
    EXPECT_EQ(text.c_str(), toolkit::formatVariant(text, v.get(), 2048));
    EXPECT_STREQ("42", text.c_str());
}

TEST(ValueText, ValueIsReadNotChanged) {
    Variant v;
    fixtures::setBstrArray(v.get(), 0, {L"keep"});
    // Both the array pointer and the element are checked afterwards, so neither a replaced array
    // nor changed content would go unnoticed.
    SAFEARRAY* before = v->parray;
    ToolkitText text;
    formatValue(text, v.get(), 2048);
    toolkit::formatVariant(text, v.get(), 2048);
    EXPECT_EQ(VT_ARRAY | VT_BSTR, v->vt);
    EXPECT_EQ(before, v->parray);
    LONG index = 0;
    BSTR element = nullptr;
    // SafeArrayGetElement hands out a copy of the BSTR, which the caller has to free. The index is
    // passed by address.
    ASSERT_EQ(S_OK, SafeArrayGetElement(v->parray, &index, &element));
    EXPECT_STREQ(L"keep", element);
    SysFreeString(element);
}

// Long arrays: the value text stops with "...)" once the header and the
// element texts (separators not counted) reach the limit less 4, so the text
// itself runs past the limit; the property text stops with "..." once it is
// longer than 250 characters.
TEST(ValueText, LongUi2ArraysAreCutInBothForms) {
    Variant v;
    fixtures::setArray<USHORT>(v.get(), VT_UI2, 0, std::vector<USHORT>(5000, 65535));
    ToolkitText valueText, propertyText;
    std::string value = formatValue(valueText, v.get(), 2048);
    std::string property = toolkit::formatVariant(propertyText, v.get(), 2048);

    ASSERT_GT(value.size(), 4u);
    // The separator after the last shown element is already written when the cut is made, so it
    // stands before the dots.
    EXPECT_EQ(", ...)", value.substr(value.size() - 6));
    // "[0,4999] (" is 10 characters; with k elements shown the next one would
    // bring the count to 10 + 5 * k + 5, which first reaches 9996 at k = 1997.
    const size_t shown = 1997;
    // With 1996 shown, the next element brings the count to 9995 and still fits; with 1997 it
    // would be 10000. An element takes 7 characters with its separator and the ending "...)" takes
    // 4, which makes 13993 in all.
    EXPECT_EQ(10 + shown * (5 + 2) + 4, value.size());
    EXPECT_GT(value.size(), static_cast<size_t>(kValueTextLimit));
    EXPECT_EQ(0u, value.find("[0,4999] (65535, 65535, "));

    ASSERT_GT(property.size(), 3u);
    EXPECT_EQ(", ...", property.substr(property.size() - 5));
    EXPECT_GT(property.size(), toolkit::kPropertyTextLimit);
    // Here the header and 34 elements make 10 + 34 * 7 = 248 characters, so one more is added; at
    // 255 the text ends with "...", at 258 characters.
    EXPECT_LE(property.size(), toolkit::kPropertyTextLimit + 5 + 2 + 3);  // at most one element past the limit
}

// Where exactly the value text is cut: an element is shown while the header
// plus the element texts so far, separators not counted, stay below limit - 4.
TEST(ValueText, ValueArrayCutBoundary) {
    const int header = 7;  // "[0,0] (" and "[0,1] ("
    // Gives the lengths of the strings in one array, and whether the last of them is replaced by
    // the dots.
    struct Boundary {
        std::vector<size_t> lengths;
        // The rows come in pairs one character apart. In the first of a pair the count ends at
        // limit - 5 and the element is shown; in the second it ends at limit - 4 and the element
        // is cut. The two-element rows leave out the separator, which shows that it does not
        // count.
        bool cut;
    } const boundaries[] = {
        {{static_cast<size_t>(kValueTextLimit - 4 - header - 1)}, false},
        {{static_cast<size_t>(kValueTextLimit - 4 - header)}, true},
        {{5000, static_cast<size_t>(kValueTextLimit - 4 - header - 5000 - 1)}, false},
        {{5000, static_cast<size_t>(kValueTextLimit - 4 - header - 5000)}, true},
    };
    for (const Boundary& b : boundaries) {
        std::vector<std::wstring> items;
        for (size_t length : b.lengths) items.push_back(std::wstring(length, L'y'));
        Variant v;
        fixtures::setBstrArray(v.get(), 0, items);
        ToolkitText text;
        std::string got = formatValue(text, v.get(), 2048);
        // The + operators bind tighter than the conditional, so the first string and its separator
        // belong to the two-element branch alone.
        std::string beforeLast = b.lengths.size() == 1 ? "[0,0] (" : "[0,1] (" + std::string(b.lengths[0], 'y') + ", ";
        std::string expected = beforeLast + (b.cut ? "...)" : std::string(b.lengths.back(), 'y') + ")");
        EXPECT_EQ(expected, got) << "last element of " << b.lengths.back();
        // Unlike with many short elements, the text stays below the limit: at most one separator
        // and the closing bracket go uncounted, so the longest is limit - 2.
        EXPECT_LT(got.size(), static_cast<size_t>(kValueTextLimit));
    }
}

// The property text continues while it is at most 250 characters long.
TEST(ValueText, PropertyArrayCutBoundary) {
    // "[0,3] (" is 7; two elements of 90 with their separators make 191.
    for (size_t third : {57u, 58u}) {
        // The separator after the third element counts: 191 + 57 + 2 is 250, so the fourth element
        // still follows, while 58 gives 251 and the dots.
        Variant v;
        // The strings are at most 90 characters long, so none is shortened by itself and only the
        // array cut is tested.
        fixtures::setBstrArray(v.get(), 0, {std::wstring(90, L'p'), std::wstring(90, L'p'), std::wstring(third, L'p'), L"z"});
        ToolkitText text;
        std::string got = toolkit::formatVariant(text, v.get(), 2048);
        std::string upToThird = "[0,3] (" + std::string(90, 'p') + ", " + std::string(90, 'p') + ", " + std::string(third, 'p') + ", ";
        // "z" is the last element, so when it is shown the bracket closes directly after it, even
        // though the text is then 252 characters long.
        EXPECT_EQ(third == 57 ? upToThird + "z)" : upToThird + "...", got) << "third element of " << third;
    }
}

}  // namespace
