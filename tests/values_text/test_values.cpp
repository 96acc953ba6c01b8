// VARIANT helpers: equality, copying, values from host text and their
// conversion to an item's data type, and name comparison.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "toolkit/toolkit_error.h"
#include "toolkit/values.h"
#include "variant_fixtures.h"

using fixtures::Variant;

namespace {

using Maker = std::function<void(VARIANT*)>;

// Each maker returns a closure that builds the value when called, so one table row can produce a
// fresh VARIANT whenever it is run. It overwrites vt and the payload without clearing them, so the
// target must not own anything yet.
Maker i4(LONG value) { return [=](VARIANT* v) { v->vt = VT_I4; v->lVal = value; }; }
// The length comes from the wstring, not from a terminator, so a text such as a, NUL, b keeps all
// three characters.
Maker bstr(const std::wstring& text) { return [=](VARIANT* v) { fixtures::setBstr(v, text); }; }
// The length counts bytes, not wide characters, so a BSTR can end in half a character: 3 bytes
// hold one whole character and one spare byte.
Maker bytes(const char* data, UINT length) {
    return [=](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocStringByteLen(data, length); };
}
// The items are captured by copy, so the maker stays usable after the table's initializer lists
// are gone.
Maker i4Array(LONG lower, std::vector<LONG> items) {
    return [=](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, lower, items); };
}
Maker r8(double value) { return [=](VARIANT* v) { v->vt = VT_R8; v->dblVal = value; }; }
// Takes the raw VARIANT_BOOL, so that 1 can be stored as well as VARIANT_TRUE, which is -1.
Maker boolean(VARIANT_BOOL value) { return [=](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = value; }; }
// Writes all 64 bits whatever vt is, so a narrow type also gets content in the bytes above its
// own: 0x101 as VT_I1 has the value 1 with another 1 in the next byte. For VT_DATE the bits are
// those of the double, and 0x40E5000000000000 is 43008.0.
Maker typed(VARTYPE vt, LONGLONG bits) { return [=](VARIANT* v) { v->vt = vt; v->llVal = bits; }; }
// A DECIMAL read from text; `sign` DECIMAL_NEG turns 0 into -0.
Maker decimal(const wchar_t* text, BYTE sign = 0) {
    return [=](VARIANT* v) {
        VarDecFromStr(const_cast<OLECHAR*>(text), LOCALE_INVARIANT, 0, &v->decVal);
        v->decVal.sign |= sign;
        // A DECIMAL overlays the whole VARIANT and its reserved word lies where vt is. The type is
        // therefore set last, or filling decVal could overwrite it.
        v->vt = VT_DECIMAL;
    };
}
// The single element is never written, so its reserved word is 0 and not VT_DECIMAL. Equality of
// such elements must come from the array's element type, not from a tag inside the element.
Maker zeroedDecimals() {
    return [](VARIANT* v) {
        v->vt = VT_ARRAY | VT_DECIMAL;
        v->parray = fixtures::makeVector(VT_DECIMAL, 0, 1);
    };
}

// Builds each element with its own maker, so element types can be mixed. A maker that does nothing
// leaves its element VT_EMPTY.
Maker variantArray(std::vector<Maker> items) {
    return [=](VARIANT* v) {
        std::vector<VARIANT> values(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            VariantInit(&values[i]);
            items[i](&values[i]);
        }
        fixtures::setArray<VARIANT>(v, VT_VARIANT, 0, values);
        // SafeArrayPutElement has stored deep copies, so the originals still own their strings and
        // are released here.
        for (VARIANT& value : values) VariantClear(&value);
    };
}

// One comparison. The two sides have separate makers, so equal strings and arrays sit in different
// memory and cannot pass by pointer identity.
struct EqualsCase {
    const char* name;
    Maker a, b;
    bool equal;
};

// Both sides of the NaN row use this one constant and so have identical bits. The row expects them
// to be equal although NaN == NaN is false in floating point.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Most scalars are expected to compare by type and then by the bits of their own width: 0x101 and
// 0x201 are equal as VT_I1, while 0x0101 and 0x0201 differ as VT_I2. BOOL compares truth instead,
// BSTR compares length and content with null counting as empty, and arrays need the same bounds as
// well as equal elements.
const EqualsCase kEqualsCases[] = {
    {"same I4", i4(5), i4(5), true},
    {"different I4", i4(5), i4(6), false},
    {"same number, different vt", i4(5), typed(VT_UI4, 5), false},
    {"I1 differing in its byte", typed(VT_I1, 1), typed(VT_I1, 2), false},
    {"I1 ignores the bytes above it", typed(VT_I1, 0x101), typed(VT_I1, 0x201), true},
    {"I2 differing in its high byte", typed(VT_I2, 0x0101), typed(VT_I2, 0x0201), false},
    {"UI2 ignores the bytes above it", typed(VT_UI2, 0x10001), typed(VT_UI2, 0x20001), true},
    {"I8 differing in its high word", typed(VT_I8, 0x100000001LL), typed(VT_I8, 0x200000001LL), false},
    {"same UI8", typed(VT_UI8, -1), typed(VT_UI8, -1), true},
    {"same DATE", typed(VT_DATE, 0x40E5000000000000LL), typed(VT_DATE, 0x40E5000000000000LL), true},
    {"different CY", typed(VT_CY, 10000), typed(VT_CY, 10001), false},
    {"R8 0 and -0 differ in bits", r8(0.0), r8(-0.0), false},
    {"R8 NaN with the same bits", r8(kNaN), r8(kNaN), true},
    {"same R8", r8(2.5), r8(2.5), true},
    {"BOOL -1 and 1", boolean(-1), boolean(1), true},
    {"BOOL 0 and -1", boolean(0), boolean(-1), false},
    {"BOOL 0 and 0", boolean(0), boolean(0), true},
    {"same BSTR", bstr(L"ab"), bstr(L"ab"), true},
    {"different BSTR", bstr(L"ab"), bstr(L"ac"), false},
    {"BSTR with a trailing NUL", bstr(L"ab"), bstr(std::wstring(L"ab\0", 3)), false},
    {"BSTR differing after a NUL", bstr(std::wstring(L"a\0b", 3)), bstr(std::wstring(L"a\0c", 3)), false},
    {"BSTR of odd byte length", bytes("abc", 3), bytes("abc\0", 4), false},
    {"null BSTR and empty BSTR", [](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = nullptr; }, bstr(L""), true},
    {"same I4 arrays", i4Array(0, {1, 2}), i4Array(0, {1, 2}), true},
    {"I4 arrays with another element", i4Array(0, {1, 2}), i4Array(0, {1, 3}), false},
    {"I4 arrays with other bounds", i4Array(0, {1, 2}), i4Array(1, {1, 2}), false},
    {"I4 arrays of other length", i4Array(0, {1, 2}), i4Array(0, {1, 2, 3}), false},
    {"empty I4 arrays", i4Array(0, {}), i4Array(0, {}), true},
    {"same BSTR arrays", [](VARIANT* v) { fixtures::setBstrArray(v, 0, {L"a", L"bc"}); },
     [](VARIANT* v) { fixtures::setBstrArray(v, 0, {L"a", L"bc"}); }, true},
    {"different BSTR arrays", [](VARIANT* v) { fixtures::setBstrArray(v, 0, {L"a", L"bc"}); },
     [](VARIANT* v) { fixtures::setBstrArray(v, 0, {L"a", L"bd"}); }, false},
    {"BOOL arrays compare truth", [](VARIANT* v) { fixtures::setArray<VARIANT_BOOL>(v, VT_BOOL, 0, {-1, 0}); },
     [](VARIANT* v) { fixtures::setArray<VARIANT_BOOL>(v, VT_BOOL, 0, {1, 0}); }, true},
    {"same VARIANT arrays", variantArray({i4(1), bstr(L"x")}), variantArray({i4(1), bstr(L"x")}), true},
    {"VARIANT arrays with another element", variantArray({i4(1), bstr(L"x")}), variantArray({i4(1), bstr(L"y")}), false},
    {"VARIANT arrays holding EMPTY", variantArray({[](VARIANT*) {}}), variantArray({[](VARIANT*) {}}), true},
    {"arrays with null descriptors", [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; v->parray = nullptr; },
     [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; v->parray = nullptr; }, false},
    {"two-dimensional arrays",
     [](VARIANT* v) { SAFEARRAYBOUND b[2] = {{1, 0}, {1, 0}}; v->vt = VT_ARRAY | VT_I4; v->parray = SafeArrayCreate(VT_I4, 2, b); },
     [](VARIANT* v) { SAFEARRAYBOUND b[2] = {{1, 0}, {1, 0}}; v->vt = VT_ARRAY | VT_I4; v->parray = SafeArrayCreate(VT_I4, 2, b); },
     false},
    {"zeroed DECIMAL arrays", zeroedDecimals(), zeroedDecimals(), true},
    {"EMPTY", [](VARIANT*) {}, [](VARIANT*) {}, true},
    {"NULL", typed(VT_NULL, 0), typed(VT_NULL, 0), true},
    {"EMPTY and NULL", [](VARIANT*) {}, typed(VT_NULL, 0), false},
    {"same ERROR", typed(VT_ERROR, E_FAIL), typed(VT_ERROR, E_FAIL), true},
    {"different ERROR", typed(VT_ERROR, E_FAIL), typed(VT_ERROR, E_ABORT), false},
    {"DECIMAL 3", decimal(L"3"), decimal(L"3"), true},
    {"DECIMAL 12.5 and 12.50", decimal(L"12.5"), decimal(L"12.50"), true},
    {"DECIMAL 0 and -0", decimal(L"0"), decimal(L"0", DECIMAL_NEG), false},
    {"DECIMAL differing in the high word", decimal(L"79228162514264337593543950335"),
     decimal(L"79228162514264337593543950334"), false},
    // Types that never count as equal: their value is not a value of their own.
    {"DISPATCH", typed(VT_DISPATCH, 0), typed(VT_DISPATCH, 0), false},
    {"UNKNOWN", typed(VT_UNKNOWN, 0), typed(VT_UNKNOWN, 0), false},
    {"BYREF I4 to one place", [](VARIANT* v) { static LONG x = 1; v->vt = VT_BYREF | VT_I4; v->plVal = &x; },
     [](VARIANT* v) { static LONG x = 1; v->vt = VT_BYREF | VT_I4; v->plVal = &x; }, false},
};

// Each row gets new Variants, since the makers do not clear what they overwrite. Both argument
// orders are tried because equality has to be symmetric, and the row's name is printed as the loop
// gives no other clue to which one failed.
TEST(VariantEquals, EveryRule) {
    for (const EqualsCase& c : kEqualsCases) {
        Variant a, b;
        c.a(a.get());
        c.b(b.get());
        EXPECT_EQ(c.equal, toolkit::variantEquals(a.get(), b.get())) << c.name;
        EXPECT_EQ(c.equal, toolkit::variantEquals(b.get(), a.get())) << c.name << " (swapped)";
    }
}

TEST(VariantEquals, NullArgumentsAreNeverEqual) {
    Variant a;
    i4(1)(a.get());
    EXPECT_FALSE(toolkit::variantEquals(nullptr, a.get()));
    EXPECT_FALSE(toolkit::variantEquals(a.get(), nullptr));
    // A null pointer is no value at all, so even two of them differ, unlike two VT_EMPTY values,
    // which are equal.
    EXPECT_FALSE(toolkit::variantEquals(nullptr, nullptr));
}

// Every type a value text is made for, as a scalar and as an array: a value
// equals another made the same way, and differs from one with another value.
// A value of type vt made from the number n (BOOL: n != 0).
void makeScalar(VARIANT* v, VARTYPE vt, LONG n) {
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = n;
    // The invariant locale keeps the result for VT_BSTR and other types independent of the
    // machine. A failed ASSERT leaves only this helper, so the caller carries on with v
    // unconverted.
    ASSERT_EQ(S_OK, VariantChangeTypeEx(v, &number, LOCALE_INVARIANT, 0, vt)) << vt;
}

// A two-element array of vt holding n and n + 1.
void makeArray(VARIANT* v, VARTYPE vt, LONG n) {
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, 2);
    ASSERT_NE(nullptr, array) << vt;
    for (LONG i = 0; i < 2; ++i) {
        // SafeArrayPutElement copies what it is given, so each element can be released at the end
        // of its round.
        Variant element;
        if (vt == VT_VARIANT) {
            // A VARIANT is not a type to convert to, so these elements hold an R8 and the whole
            // VARIANT is put into the array.
            makeScalar(element.get(), VT_R8, n + i);
            ASSERT_EQ(S_OK, SafeArrayPutElement(array, &i, element.get()));
            continue;
        }
        makeScalar(element.get(), vt, n + i);
        // SafeArrayPutElement wants the BSTR itself for VT_BSTR, but a pointer to the data for the
        // other types. A DECIMAL starts at the beginning of the VARIANT, while the other payloads
        // start at the union behind vt and the reserved words, hence the separate addresses.
        void* data = vt == VT_BSTR ? static_cast<void*>(element->bstrVal)
                     : vt == VT_DECIMAL ? static_cast<void*>(&element->decVal)
                                        : static_cast<void*>(&element->llVal);
        ASSERT_EQ(S_OK, SafeArrayPutElement(array, &i, data)) << vt;
    }
    // The array is handed to v only once both elements are in, and from then on v owns it.
    v->vt = VT_ARRAY | vt;
    v->parray = array;
}

// Covers the types systematically where the table above picks single cases. Equal values are built
// twice from the same number, so a type the comparison does not handle fails the first check, and
// one compared too loosely fails the second.
TEST(VariantEquals, EqualValuesOfEveryTextedTypeAreEqualAndOthersDiffer) {
    const VARTYPE scalars[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_I1, VT_UI1,
                               VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_DECIMAL};
    for (VARTYPE vt : scalars) {
        for (bool array : {false, true}) {
            const LONG first = vt == VT_BOOL ? 0 : 5;  // BOOL arrays hold 0, 1 and 1, 2 (true, true)
            Variant a, same, other;
            auto make = array ? makeArray : makeScalar;
            make(a.get(), vt, first);
            make(same.get(), vt, first);
            // Other types go from 5 to 6, or from 5, 6 to 6, 7 as arrays. A BOOL goes from false
            // to true, and a BOOL array starting at -1 holds true, false against false, true, so
            // both of its elements differ.
            make(other.get(), vt, vt == VT_BOOL && array ? first - 1 : first + 1);
            const std::string name = (array ? "array of vt " : "vt ") + std::to_string(vt);
            EXPECT_TRUE(toolkit::variantEquals(a.get(), same.get())) << name;
            EXPECT_FALSE(toolkit::variantEquals(a.get(), other.get())) << name;
        }
    }
    // VT_VARIANT is valid here only as an element type, so it stays out of the loop. The arrays
    // hold 1.0, 2.0 against 2.0, 3.0.
    Variant arrayA, arrayB, arrayOther;
    makeArray(arrayA.get(), VT_VARIANT, 1);
    makeArray(arrayB.get(), VT_VARIANT, 1);
    makeArray(arrayOther.get(), VT_VARIANT, 2);
    EXPECT_TRUE(toolkit::variantEquals(arrayA.get(), arrayB.get())) << "array of VARIANT";
    EXPECT_FALSE(toolkit::variantEquals(arrayA.get(), arrayOther.get())) << "array of VARIANT";
}

TEST(VariantCopyAndClear, CopyIsDeepAndClearEmpties) {
    Variant source, copy;
    fixtures::setBstr(source.get(), L"text");
    fixtures::setBstr(copy.get(), L"old content");  // cleared by the copy
    ASSERT_EQ(S_OK, toolkit::variantCopy(copy.get(), source.get()));
    ASSERT_EQ(VT_BSTR, copy->vt);
    // Different pointers show that the copy has its own string. With a shared one, both Variants
    // would free it at the end of the test.
    EXPECT_NE(source->bstrVal, copy->bstrVal);
    EXPECT_STREQ(L"text", copy->bstrVal);
    EXPECT_TRUE(toolkit::variantEquals(source.get(), copy.get()));

    toolkit::variantClear(copy.get());
    EXPECT_EQ(VT_EMPTY, copy->vt);
    // Clearing the copy must leave the source's string intact.
    EXPECT_STREQ(L"text", source->bstrVal);

    EXPECT_EQ(E_POINTER, toolkit::variantCopy(nullptr, source.get()));
    EXPECT_EQ(E_POINTER, toolkit::variantCopy(copy.get(), nullptr));
    toolkit::variantClear(nullptr);  // ignored
}

TEST(VariantFromText, TextBecomesBstrAndNullBecomesEmpty) {
    Variant v;
    fixtures::setArray<LONG>(v.get(), VT_I4, 0, {1});  // previous content is cleared
    // In code page 1252 the byte 0x80 is the euro sign, U+20AC. Widening byte by byte would give
    // U+0080 instead, so this text shows that a real code page conversion takes place.
    toolkit::variantFromText(v.get(), "caf\xE9 \x80");
    ASSERT_EQ(VT_BSTR, v->vt);
    EXPECT_STREQ(L"caf\u00E9 \u20AC", v->bstrVal);

    toolkit::variantFromText(v.get(), "");
    ASSERT_EQ(VT_BSTR, v->vt);
    // SysStringLen also returns 0 for a null BSTR, so the pointer is checked separately: an empty
    // text is a real, allocated string.
    ASSERT_NE(nullptr, v->bstrVal);
    EXPECT_EQ(0u, SysStringLen(v->bstrVal));

    // Absent text gives VT_EMPTY, which keeps it distinguishable from an empty text.
    toolkit::variantFromText(v.get(), nullptr);
    EXPECT_EQ(VT_EMPTY, v->vt);
}

// What a text written to an item of a given data type becomes.
struct ConversionCase {
    const char* text;  // null: no text (VT_EMPTY)
    VARTYPE target;
    HRESULT result;     // S_OK, or the failure (any failure when E_FAIL)
    // VT_UI8 is compared through its signed bits, so ULLONG_MAX is expected as -1. Failing rows do
    // not use this field.
    LONGLONG expected;  // the integer (I8, UI8 bits, I4, BOOL) the value holds afterwards
};

// The rows for VT_I8 and VT_UI8 follow the C rules for integers: 0x means hexadecimal and a
// leading 0 octal, so "010" is 8 and "09" is refused because 9 is no octal digit. A negative
// number for VT_UI8 overflows instead of wrapping round, except "-0", which is 0. The other
// targets show what coercion accepts, and there a missing text becomes 0.
const ConversionCase kConversionCases[] = {
    {"12", VT_I4, S_OK, 12},
    {"-7", VT_I2, S_OK, -7},
    {"0x10", VT_I8, S_OK, 16},
    {"0X1f", VT_I8, S_OK, 31},
    {" -0x10", VT_I8, S_OK, -16},
    {"\t+42", VT_I8, S_OK, 42},
    {" 42 \t", VT_I8, S_OK, 42},
    {"010", VT_I8, S_OK, 8},
    {"0", VT_I8, S_OK, 0},
    {"-0", VT_UI8, S_OK, 0},
    {"9223372036854775807", VT_I8, S_OK, LLONG_MAX},
    {"-9223372036854775808", VT_I8, S_OK, LLONG_MIN},
    {"0x10", VT_UI8, S_OK, 16},
    {"18446744073709551615", VT_UI8, S_OK, static_cast<LONGLONG>(ULLONG_MAX)},
    // Texts that are not wholly a number, and numbers beyond the type: read as
    // far as they go they would store another number.
    {"09", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"08", VT_UI8, DISP_E_TYPEMISMATCH, 0},
    {"12abc", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"12.7", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"1,000", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"1 000", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"abc", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"abc", VT_UI8, DISP_E_TYPEMISMATCH, 0},
    {"", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"  ", VT_UI8, DISP_E_TYPEMISMATCH, 0},
    {"0x", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"+-5", VT_I8, DISP_E_TYPEMISMATCH, 0},
    {"9223372036854775808", VT_I8, DISP_E_OVERFLOW, 0},
    {"-99999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
    {"99999999999999999999", VT_UI8, DISP_E_OVERFLOW, 0},
    {"0xFFFFFFFFFFFFFFFFF", VT_UI8, DISP_E_OVERFLOW, 0},
    {"-1", VT_UI8, DISP_E_OVERFLOW, 0},
    {"-0x10", VT_UI8, DISP_E_OVERFLOW, 0},
    {nullptr, VT_I8, E_FAIL, 0},
    {nullptr, VT_UI8, E_FAIL, 0},
    {nullptr, VT_I4, S_OK, 0},  // an empty value becomes 0 where coercion allows it
    {"abc", VT_I4, E_FAIL, 0},
    {"99999999999", VT_I4, E_FAIL, 0},
    {"12", VT_ARRAY | VT_I4, E_FAIL, 0},
    {"12", VT_ARRAY | VT_BSTR, E_FAIL, 0},
    {"true", VT_BOOL, S_OK, VARIANT_TRUE},
};

// Reads the member that belongs to vt, since the bytes above a narrow value need not be zero. The
// default result matches no expected value in the table, so an unlisted type cannot pass by
// accident.
LONGLONG integerOf(const VARIANT* v) {
    switch (v->vt) {
    case VT_I2: return v->iVal;
    case VT_I4: return v->lVal;
    case VT_BOOL: return v->boolVal;
    case VT_I8: case VT_UI8: return v->llVal;
    default: return -12345;
    }
}

TEST(ChangeDataType, TextToItemTypes) {
    for (const ConversionCase& c : kConversionCases) {
        // Building a std::string from a null pointer is undefined, so the rows without text get a
        // label of their own.
        const std::string label = std::string(c.text ? c.text : "(no text)") + " to vt " + std::to_string(c.target);
        Variant v;
        toolkit::variantFromText(v.get(), c.text);
        Variant before;
        // The system's VariantCopy keeps the value as it was before the call, so this check does
        // not depend on toolkit::variantCopy.
        ASSERT_EQ(S_OK, VariantCopy(before.get(), v.get()));
        HRESULT result = toolkit::changeDataType(v.get(), c.target, 0x0800);
        if (c.result == S_OK) {
            ASSERT_EQ(S_OK, result) << label << std::hex << " gave 0x" << result;
            // Checked before the value, because integerOf chooses the member to read by vt.
            ASSERT_EQ(c.target, v->vt) << label;
            EXPECT_EQ(c.expected, integerOf(v.get())) << label;
        } else {
            EXPECT_TRUE(FAILED(result)) << label;
            // E_FAIL in a row stands for any failure, so the exact code is compared only for the
            // others.
            if (c.result != E_FAIL) {
                EXPECT_EQ(c.result, result) << label << std::hex << " gave 0x" << result;
            }
            ASSERT_EQ(before->vt, v->vt) << label << ": a failed conversion leaves the value";
            // The source is either text or VT_EMPTY, so apart from the type only a text has
            // content to compare.
            if (before->vt == VT_BSTR) {
                EXPECT_STREQ(before->bstrVal, v->bstrVal) << label;
            }
        }
    }
}

TEST(ChangeDataType, RealUnderSystemDefaultLocale) {
    Variant v;
    toolkit::variantFromText(v.get(), "2.5");
    ASSERT_EQ(S_OK, toolkit::changeDataType(v.get(), VT_R8, 0x0800));
    ASSERT_EQ(VT_R8, v->vt);
    // 2.5 is exact in binary, so plain equality is enough. The text is read with the system's
    // decimal separator, so the test needs a locale that uses a point.
    EXPECT_EQ(2.5, v->dblVal);
}

// A source that is not text has no digits to parse. The negative number also shows that widening
// to 64 bits keeps the sign.
TEST(ChangeDataType, NonTextSourcesUseCoercion) {
    Variant v;
    v->vt = VT_I4;
    v->lVal = -3;
    ASSERT_EQ(S_OK, toolkit::changeDataType(v.get(), VT_I8, 0x0800));
    ASSERT_EQ(VT_I8, v->vt);
    EXPECT_EQ(-3, v->llVal);
    EXPECT_EQ(E_POINTER, toolkit::changeDataType(nullptr, VT_I4, 0x0800));
}

// The bytes 0xE4 and 0xC4 are the same letter in two cases in code page 1252, yet they must
// differ, just as "a" and "A" do. Spaces count too, at either end.
TEST(TextEquals, ByteExactAndNullIsEmpty) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    } const rows[] = {
        {nullptr, nullptr, true}, {nullptr, "", true},     {"", nullptr, true},     {"abc", "abc", true},
        {"a", "A", false},        {"a ", "a", false},      {" a", "a", false},      {nullptr, "a", false},
        {"\xBA", "\xBA", true},   {"\xE4", "\xC4", false}, {"ab", "abc", false},
    };
    for (const Row& r : rows) {
        // Streaming a null char pointer is undefined, so null is replaced for the message only.
        EXPECT_EQ(r.equal, toolkit::textEquals(r.a, r.b)) << (r.a ? r.a : "(null)") << " / " << (r.b ? r.b : "(null)");
    }
}

}  // namespace
