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

Maker i4(LONG value) { return [=](VARIANT* v) { v->vt = VT_I4; v->lVal = value; }; }
Maker bstr(const std::wstring& text) { return [=](VARIANT* v) { fixtures::setBstr(v, text); }; }
Maker bytes(const char* data, UINT length) {
    return [=](VARIANT* v) { v->vt = VT_BSTR; v->bstrVal = SysAllocStringByteLen(data, length); };
}
Maker i4Array(LONG lower, std::vector<LONG> items) {
    return [=](VARIANT* v) { fixtures::setArray<LONG>(v, VT_I4, lower, items); };
}
Maker r8(double value) { return [=](VARIANT* v) { v->vt = VT_R8; v->dblVal = value; }; }
Maker boolean(VARIANT_BOOL value) { return [=](VARIANT* v) { v->vt = VT_BOOL; v->boolVal = value; }; }
Maker typed(VARTYPE vt, LONGLONG bits) { return [=](VARIANT* v) { v->vt = vt; v->llVal = bits; }; }

Maker variantArray(std::vector<Maker> items) {
    return [=](VARIANT* v) {
        std::vector<VARIANT> values(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            VariantInit(&values[i]);
            items[i](&values[i]);
        }
        fixtures::setArray<VARIANT>(v, VT_VARIANT, 0, values);
        for (VARIANT& value : values) VariantClear(&value);
    };
}

struct EqualsCase {
    const char* name;
    Maker a, b;
    bool equal;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    {"VARIANT arrays holding EMPTY", variantArray({[](VARIANT*) {}}), variantArray({[](VARIANT*) {}}), false},
    {"arrays with null descriptors", [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; v->parray = nullptr; },
     [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; v->parray = nullptr; }, false},
    {"two-dimensional arrays",
     [](VARIANT* v) { SAFEARRAYBOUND b[2] = {{1, 0}, {1, 0}}; v->vt = VT_ARRAY | VT_I4; v->parray = SafeArrayCreate(VT_I4, 2, b); },
     [](VARIANT* v) { SAFEARRAYBOUND b[2] = {{1, 0}, {1, 0}}; v->vt = VT_ARRAY | VT_I4; v->parray = SafeArrayCreate(VT_I4, 2, b); },
     false},
    {"DECIMAL arrays", [](VARIANT* v) { v->vt = VT_ARRAY | VT_DECIMAL; v->parray = fixtures::makeVector(VT_DECIMAL, 0, 1); },
     [](VARIANT* v) { v->vt = VT_ARRAY | VT_DECIMAL; v->parray = fixtures::makeVector(VT_DECIMAL, 0, 1); }, false},
    // Types that never count as equal.
    {"EMPTY", [](VARIANT*) {}, [](VARIANT*) {}, false},
    {"NULL", typed(VT_NULL, 0), typed(VT_NULL, 0), false},
    {"ERROR", typed(VT_ERROR, E_FAIL), typed(VT_ERROR, E_FAIL), false},
    {"DECIMAL", [](VARIANT* v) { VarDecFromI4(3, &v->decVal); v->vt = VT_DECIMAL; },
     [](VARIANT* v) { VarDecFromI4(3, &v->decVal); v->vt = VT_DECIMAL; }, false},
    {"DISPATCH", typed(VT_DISPATCH, 0), typed(VT_DISPATCH, 0), false},
    {"UNKNOWN", typed(VT_UNKNOWN, 0), typed(VT_UNKNOWN, 0), false},
    {"BYREF I4 to one place", [](VARIANT* v) { static LONG x = 1; v->vt = VT_BYREF | VT_I4; v->plVal = &x; },
     [](VARIANT* v) { static LONG x = 1; v->vt = VT_BYREF | VT_I4; v->plVal = &x; }, false},
};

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
    EXPECT_FALSE(toolkit::variantEquals(nullptr, nullptr));
}

TEST(VariantCopyAndClear, CopyIsDeepAndClearEmpties) {
    Variant source, copy;
    fixtures::setBstr(source.get(), L"text");
    fixtures::setBstr(copy.get(), L"old content");  // cleared by the copy
    ASSERT_EQ(S_OK, toolkit::variantCopy(copy.get(), source.get()));
    ASSERT_EQ(VT_BSTR, copy->vt);
    EXPECT_NE(source->bstrVal, copy->bstrVal);
    EXPECT_STREQ(L"text", copy->bstrVal);
    EXPECT_TRUE(toolkit::variantEquals(source.get(), copy.get()));

    toolkit::variantClear(copy.get());
    EXPECT_EQ(VT_EMPTY, copy->vt);
    EXPECT_STREQ(L"text", source->bstrVal);

    EXPECT_EQ(E_POINTER, toolkit::variantCopy(nullptr, source.get()));
    EXPECT_EQ(E_POINTER, toolkit::variantCopy(copy.get(), nullptr));
    toolkit::variantClear(nullptr);  // ignored
}

TEST(VariantFromText, TextBecomesBstrAndNullBecomesEmpty) {
    Variant v;
    fixtures::setArray<LONG>(v.get(), VT_I4, 0, {1});  // previous content is cleared
    toolkit::variantFromText(v.get(), "caf\xE9 \x80");
    ASSERT_EQ(VT_BSTR, v->vt);
    EXPECT_STREQ(L"caf\u00E9 \u20AC", v->bstrVal);

    toolkit::variantFromText(v.get(), "");
    ASSERT_EQ(VT_BSTR, v->vt);
    ASSERT_NE(nullptr, v->bstrVal);
    EXPECT_EQ(0u, SysStringLen(v->bstrVal));

    toolkit::variantFromText(v.get(), nullptr);
    EXPECT_EQ(VT_EMPTY, v->vt);
}

// What a text written to an item of a given data type becomes.
struct ConversionCase {
    const char* text;  // null: no text (VT_EMPTY)
    VARTYPE target;
    bool succeeds;
    LONGLONG expected;  // the integer (I8, UI8 bits, I4, BOOL) the value holds afterwards
};

const ConversionCase kConversionCases[] = {
    {"12", VT_I4, true, 12},
    {"-7", VT_I2, true, -7},
    {"0x10", VT_I8, true, 16},
    {"0X1f", VT_I8, true, 31},
    {" -0x10", VT_I8, true, -16},
    {"\t+42", VT_I8, true, 42},
    {"010", VT_I8, true, 8},
    {"09", VT_I8, true, 0},  // octal reading stops at the 9
    {"12abc", VT_I8, true, 12},
    {"abc", VT_I8, true, 0},
    {"", VT_I8, true, 0},
    {"0x", VT_I8, true, 0},
    {"9223372036854775807", VT_I8, true, LLONG_MAX},
    {"9223372036854775808", VT_I8, true, LLONG_MAX},
    {"-99999999999999999999", VT_I8, true, LLONG_MIN},
    {"0x10", VT_UI8, true, 16},
    {"18446744073709551615", VT_UI8, true, static_cast<LONGLONG>(ULLONG_MAX)},
    {"99999999999999999999", VT_UI8, true, static_cast<LONGLONG>(ULLONG_MAX)},
    {"0xFFFFFFFFFFFFFFFFF", VT_UI8, true, static_cast<LONGLONG>(ULLONG_MAX)},
    {"abc", VT_UI8, true, 0},
    {nullptr, VT_I8, false, 0},
    {nullptr, VT_UI8, false, 0},
    {nullptr, VT_I4, true, 0},  // an empty value becomes 0 where coercion allows it
    {"abc", VT_I4, false, 0},
    {"99999999999", VT_I4, false, 0},
    {"12", VT_ARRAY | VT_I4, false, 0},
    {"12", VT_ARRAY | VT_BSTR, false, 0},
    {"true", VT_BOOL, true, VARIANT_TRUE},
};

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
        const std::string label = std::string(c.text ? c.text : "(no text)") + " to vt " + std::to_string(c.target);
        Variant v;
        toolkit::variantFromText(v.get(), c.text);
        Variant before;
        ASSERT_EQ(S_OK, VariantCopy(before.get(), v.get()));
        HRESULT result = toolkit::changeDataType(v.get(), c.target, 0x0800);
        if (c.succeeds) {
            ASSERT_TRUE(SUCCEEDED(result)) << label << std::hex << " gave 0x" << result;
            ASSERT_EQ(c.target, v->vt) << label;
            EXPECT_EQ(c.expected, integerOf(v.get())) << label;
        } else {
            EXPECT_TRUE(FAILED(result)) << label;
            ASSERT_EQ(before->vt, v->vt) << label << ": a failed conversion leaves the value";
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
    EXPECT_EQ(2.5, v->dblVal);
}

TEST(ChangeDataType, NonTextSourcesUseCoercion) {
    Variant v;
    v->vt = VT_I4;
    v->lVal = -3;
    ASSERT_EQ(S_OK, toolkit::changeDataType(v.get(), VT_I8, 0x0800));
    ASSERT_EQ(VT_I8, v->vt);
    EXPECT_EQ(-3, v->llVal);
    EXPECT_EQ(E_POINTER, toolkit::changeDataType(nullptr, VT_I4, 0x0800));
}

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
        EXPECT_EQ(r.equal, toolkit::textEquals(r.a, r.b)) << (r.a ? r.a : "(null)") << " / " << (r.b ? r.b : "(null)");
    }
}

}  // namespace
