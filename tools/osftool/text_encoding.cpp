/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, with UTF-16 as the middle form:
 * utf8ToAnsi decodes first and then narrows. Narrowing exists twice, a strict form that throws for
 * a character the code page lacks and a lenient one that substitutes. The functions share no state
 * and can be called in any order.
 */
#include "text_encoding.h"

#include <cstdint>

#include "value_error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace osftool {

std::u16string utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    size_t i = 0;
    // Always throws, so the code after a call to it runs only for valid input.
    auto bad = [] { throw ValueError("not valid UTF-8 (write other bytes as \\xNN)"); };
    while (i < utf8.size()) {
        uint32_t c = static_cast<uint8_t>(utf8[i]);
        int extra = 0;
        // The smallest code point that needs this sequence length. It refuses overlong forms: C0
        // 80 decodes to 0, which is below 0x80.
        uint32_t min = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, min = 0x10000;
        } else {
            // Reached for a continuation byte with no lead byte before it, and for F8 and above.
            bad();
        }
        // i + extra is the index of the sequence's last byte. For E2 82 alone that is 2 in a
        // string of size 2, so it is refused before the loop reads it.
        if (i + extra >= utf8.size()) bad();  // the sequence runs past the end
        for (int k = 1; k <= extra; ++k) {
            uint8_t b = static_cast<uint8_t>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) bad();
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
            // 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) bad();
        i += extra + 1;
        if (c >= 0x10000) {
            // Above 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into
            // D83D and DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& wide) {
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        // Joins a pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The size check keeps a high surrogate at the end from looking past the text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToAnsi(const std::string& utf8) { return utf16ToAnsi(utf8ToUtf16(utf8)); }

std::string utf16ToAnsi(const std::u16string& wide) {
    // WideCharToMultiByte fails for a length of 0, which would be reported below as a missing
    // character.
    if (wide.empty()) return std::string();
#ifdef _WIN32
    const wchar_t* src = reinterpret_cast<const wchar_t*>(wide.data());
    int n = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    // This call only measures; the next one fills the buffer. The flag stops Windows from swapping
    // in a similar character, so such a character sets usedDefault and is refused.
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, n, nullptr, 0, nullptr, &usedDefault);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, n, &out[0], size, nullptr, &usedDefault);
    if (size <= 0 || usedDefault)
        throw ValueError("a character is not in the ANSI code page " + std::to_string(GetACP()) +
                         " (write its bytes as \\xNN)");
    return out;
#else
    // Without Windows the ANSI code page is taken as Latin-1.
    std::string out;
    // Latin-1 codes equal the first 256 UTF-16 units, so a unit up to 0xFF is stored as its own
    // byte.
    for (char16_t unit : wide) {
        if (unit > 0xFF) throw ValueError("a character is not in Latin-1 (write its bytes as \\xNN)");
        out.push_back(static_cast<char>(unit));
    }
    return out;
#endif
}

std::string utf16ToAnsiAsLoaded(const std::u16string& wide) {
    if (wide.empty()) return std::string();
#ifdef _WIN32
    const wchar_t* src = reinterpret_cast<const wchar_t*>(wide.data());
    const int n = static_cast<int>(wide.size());
    // Without the strict flag, best fits and the default character are accepted, and nothing asks
    // whether one was used.
    const int size = WideCharToMultiByte(CP_ACP, 0, src, n, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, src, n, &out[0], size, nullptr, nullptr);
    return out;
#else
    std::string out;
    // Units are taken singly, so a surrogate pair becomes two question marks.
    for (char16_t unit : wide) out.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    return out;
#endif
}

}  // namespace osftool
