/*
 * Converts between UTF-16 and narrow text through two-pass use of the Windows conversion calls.
 * When no code page is given, both directions ask conversionCodePage, which calls through an
 * atomic function pointer that starts at a resolver and is replaced by the chosen function on
 * first use. Narrowing tries a buffer guessed from the text length and measures only if that is
 * too small; widening measures first, then allocates and fills.
 */
#include "codepage.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "toolkit_error.h"

namespace toolkit {

namespace {

using CodePageFunction = UINT (*)();

// A constant that the conversion calls themselves map to the calling thread's code page, so a
// later change of thread locale still takes effect.
UINT threadAnsiCodePage() { return CP_THREAD_ACP; }

// Older systems: the calling thread locale's default ANSI code page, read as
// decimal text; GetACP when the locale cannot say.
UINT localeAnsiCodePage() {
    char digits[7] = {};
    UINT value = 0;
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits) > 0) {
        // "1252" builds up as 1, 12, 125, 1252. A locale without an ANSI code page reports 0,
        // which leads to GetACP below.
        for (const char* p = digits; *p; ++p) value = value * 10 + static_cast<UINT>(*p - '0');
    }
    return value != 0 ? value : GetACP();
}

// Declared ahead because selector starts out pointing here and the body writes selector.
UINT resolveCodePage();

std::atomic<CodePageFunction> selector{&resolveCodePage};

UINT resolveCodePage() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    CodePageFunction chosen = &localeAnsiCodePage;
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
#endif
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5) {
        chosen = &threadAnsiCodePage;
    }
    // Threads racing through the first call each store the same choice, since it depends only on
    // the system version, so no lock is needed.
    selector.exchange(chosen);
    return chosen();
}

// Short texts are narrowed on the stack, longer ones on the heap.
constexpr size_t kStackNarrowBytes = 512;

}  // namespace

UINT conversionCodePage() { return selector.load()(); }

char* toNarrow(char* dest, const wchar_t* src, int destSize, UINT codePage) {
    if (!dest || !src) return nullptr;
    if (destSize <= 0) return nullptr;  // no room even for the terminator
    dest[0] = '\0';
    if (WideCharToMultiByte(codePage, 0, src, -1, dest, destSize, nullptr, nullptr) == 0) {
        dest[0] = '\0';  // a failed conversion may have filled part of the buffer
        return nullptr;
    }
    return dest;
}

void narrowText(ToolkitText& out, const wchar_t* src) {
    if (!src) {
        out.clear();
        return;
    }
    narrowText(out, src, conversionCodePage());
}

void narrowText(ToolkitText& out, const wchar_t* src, UINT codePage) {
    out.clear();
    if (!src) return;
    const size_t wideLength = static_cast<size_t>(lstrlenW(src));
    // Keeps wideLength * 2 + 2 within int: the largest length passed, 1073741822, gives
    // 2147483646.
    if (wideLength > (INT_MAX - 2) / 2) throw ToolkitError::outOfMemory();
    int size = static_cast<int>(wideLength * 2 + 2);

    char stackBuffer[kStackNarrowBytes];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    // 255 characters need 512 bytes and stay on the stack; 256 need 514 and go to the heap.
    if (static_cast<size_t>(size) > sizeof stackBuffer) {
        heapBuffer.reset(new (std::nothrow) char[size]);
        if (!heapBuffer) throw ToolkitError::outOfMemory();
        buffer = heapBuffer.get();
    }
    if (!toNarrow(buffer, src, size, codePage)) {
        // Code pages such as UTF-8 can need more than two bytes per character.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
        // Measures the exact size, terminator included: 300 euro signs in UTF-8 need 901 bytes
        // where the first guess gave 602.
        size = WideCharToMultiByte(codePage, 0, src, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return;
        heapBuffer.reset(new (std::nothrow) char[size]);
        if (!heapBuffer) throw ToolkitError::outOfMemory();
        buffer = heapBuffer.get();
        if (!toNarrow(buffer, src, size, codePage)) return;
    }
    out.assign(buffer);
}

BSTR widenToBstr(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    // Handled apart because MultiByteToWideChar rejects a zero length.
    if (length == 0) {
        BSTR empty = SysAllocStringLen(nullptr, 0);
        if (!empty) throw ToolkitError::outOfMemory();
        return empty;
    }
    if (length > static_cast<size_t>(INT_MAX)) throw ToolkitError::outOfMemory();
    const UINT codePage = conversionCodePage();
    const int narrowLength = static_cast<int>(length);
    const int wideLength = MultiByteToWideChar(codePage, 0, text, narrowLength, nullptr, 0);
    // The count leaves out the terminator, which SysAllocStringLen adds itself.
    BSTR wide = SysAllocStringLen(nullptr, wideLength > 0 ? static_cast<UINT>(wideLength) : 0u);
    if (!wide) throw ToolkitError::outOfMemory();
    if (wideLength > 0) MultiByteToWideChar(codePage, 0, text, narrowLength, wide, wideLength);
    return wide;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const UINT codePage = conversionCodePage();
    // The explicit length carries embedded NULs across, unlike widenToBstr, which stops at the
    // first.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace toolkit
