// A table of write texts and what each becomes for an item of a given type,
// run by the tests of both locales.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tagwire/write_text.h"
#include "variant_fixtures.h"

namespace fixtures {

struct WriteTextCase {
    VARTYPE target;
    const char* text;
    HRESULT result;        // S_OK converted, S_FALSE left as text, else refused with it
    const wchar_t* value;  // S_OK: the value converted back to text (en-US form)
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
        if (c.result == S_OK && result == S_OK) {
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

}  // namespace fixtures
