// A table of write texts and what each becomes for an item of a given type,
// run by the tests of both locales.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tagwire/text.h"
#include "tagwire/write_text.h"
#include "toolkit/values.h"
#include "variant_fixtures.h"

namespace fixtures {

struct WriteTextCase {
    VARTYPE target;
    const char* text;
    HRESULT result;        // S_OK converted, S_FALSE left as text, else refused with it
    const wchar_t* value;  // S_OK: the value converted back to text (en-US form); for an
                           // array its value text under the locale (formatValue)
};

// The cases' texts (UTF-8 source text) as wide text.
inline std::wstring widen(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

// Wide text for a message: ASCII as it is, anything else as \uXXXX.
inline std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out;
}

template <size_t N>
void runWriteTextCases(const WriteTextCase (&cases)[N]) {
    for (const WriteTextCase& c : cases) {
        const std::string name = std::string("\"") + c.text + "\" to vt " + std::to_string(c.target);
        Variant v;
        setBstr(v.get(), widen(c.text));
        const HRESULT result = tagwire::convertWriteText(v.get(), c.target, LOCALE_SYSTEM_DEFAULT);
        EXPECT_EQ(c.result, result) << name << std::hex << " gave 0x" << result;
        if (c.result == S_OK && result == S_OK && (c.target & VT_ARRAY)) {
            ASSERT_EQ(c.target, v->vt) << name;
            toolkit::ToolkitText shown;
            EXPECT_EQ(std::wstring(c.value), widen(formatValue(shown, v.get(), LOCALE_SYSTEM_DEFAULT))) << name;
        } else if (c.result == S_OK && result == S_OK) {
            ASSERT_EQ(c.target, v->vt) << name;
            Variant shown;
            ASSERT_EQ(S_OK, VariantChangeTypeEx(shown.get(), v.get(), 0x0409, 0, VT_BSTR)) << name;
            EXPECT_STREQ(c.value, shown->bstrVal) << name;
        } else if (result == S_FALSE) {
            ASSERT_EQ(VT_BSTR, v->vt) << name << ": a text that does not convert stays text";
            EXPECT_EQ(widen(c.text), std::wstring(v->bstrVal)) << name;
        }
    }
}

// Every array the value text shows, made from its value text, is the array
// again: what a read gives, a write takes, under the locale the test runs in.
// (Elements whose text is their value exactly: numbers of few digits, times
// of day.)
inline void runArrayRoundTrips() {
    struct Row {
        const char* name;
        void (*make)(VARIANT*);
    } const rows[] = {
        {"I1", [](VARIANT* v) { setArray<CHAR>(v, VT_I1, 0, {-128, 0, 127}); }},
        {"UI1", [](VARIANT* v) { setArray<BYTE>(v, VT_UI1, 5, {0, 255}); }},
        {"I2", [](VARIANT* v) { setArray<SHORT>(v, VT_I2, -1, {-32768, 0, 32767}); }},
        {"UI2", [](VARIANT* v) { setArray<USHORT>(v, VT_UI2, 0, {65535}); }},
        {"I4", [](VARIANT* v) { setArray<LONG>(v, VT_I4, 0, {-2147483647 - 1, 1000, 2147483647}); }},
        {"UI4", [](VARIANT* v) { setArray<ULONG>(v, VT_UI4, 0, {4294967295u, 0}); }},
        {"INT", [](VARIANT* v) { setArray<INT>(v, VT_INT, 0, {-42}); }},
        {"UINT", [](VARIANT* v) { setArray<UINT>(v, VT_UINT, 0, {42, 1234567}); }},
        {"R4", [](VARIANT* v) { setArray<float>(v, VT_R4, 0, {0.75f, -2.5f, 1234.5f, 0.001f}); }},
        {"R8", [](VARIANT* v) { setArray<double>(v, VT_R8, 0, {2.5, -0.125, 1234567.25, 0.1, 1e-7, 3e20}); }},
        {"CY", [](VARIANT* v) {
             CY a, b;
             a.int64 = 123456;
             b.int64 = -5;
             setArray<CY>(v, VT_CY, 0, {a, b});
         }},
        {"DATE", [](VARIANT* v) { setArray<DATE>(v, VT_DATE, 0, {0.25, 0.75}); }},
        {"BOOL", [](VARIANT* v) { setArray<VARIANT_BOOL>(v, VT_BOOL, 0, {VARIANT_TRUE, VARIANT_FALSE}); }},
        {"BSTR", [](VARIANT* v) { setBstrArray(v, 1, {L"a", L"", L"b c", L"(d)", L"1,5"}); }},
        {"BSTR holding the separator", [](VARIANT* v) { setBstrArray(v, 0, {L"one, two"}); }},
        {"empty", [](VARIANT* v) { setArray<LONG>(v, VT_I4, 0, {}); }},
        {"empty from 7", [](VARIANT* v) { setArray<double>(v, VT_R8, 7, {}); }},
    };
    for (const Row& row : rows) {
        Variant original;
        row.make(original.get());
        toolkit::ToolkitText text;
        formatValue(text, original.get(), LOCALE_SYSTEM_DEFAULT);
        Variant written;
        setBstr(written.get(), widen(text.c_str()));
        EXPECT_EQ(S_OK, tagwire::convertWriteText(written.get(), original->vt, LOCALE_SYSTEM_DEFAULT))
            << row.name << ": " << text.c_str();
        EXPECT_TRUE(toolkit::variantEquals(original.get(), written.get())) << row.name << ": " << text.c_str();
    }
}

}  // namespace fixtures
