/*
 * Formats each message once and sends it to one place: the sink if one is set, otherwise the
 * console as UTF-16, otherwise the C stream as bytes. say and warn differ only in the flag that
 * picks the stream.
 */
#include "tools/monitor/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace monitor {

namespace {

ConsoleSink& sink() {
    static ConsoleSink current;
    return current;
}

// Measures first, then writes. The first vsnprintf uses up the argument list it is given, so it
// works on a copy and args stays fresh for the second. A formatting error gives an empty text.
std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), static_cast<size_t>(length));
}

void emit(bool warning, const char* format, va_list args) {
    const std::string text = formatted(format, args);
    if (sink()) {
        sink()(warning, text);
        return;
    }
    std::FILE* stream = warning ? stderr : stdout;
    HANDLE handle = GetStdHandle(warning ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (isConsole(handle)) {
        // The console shows wide text right whatever its own code page is.
        const std::wstring wide = widenedText(text, CP_THREAD_ACP);
        DWORD written = 0;
        // Flushing first keeps the order: text still buffered in the C stream would otherwise
        // appear after this direct console write.
        std::fflush(stream);
        if (wide.empty() || WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
            return;
        }
    }
    // Reached for files and pipes, and also when the console write fails.
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    // GetStdHandle may return null or INVALID_HANDLE_VALUE; beyond that, GetConsoleMode succeeds
    // only for console handles.
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::wstring widenedText(const std::string& text, UINT codePage) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    // When the conversion fails, each char is widened by itself, so the message still appears, if
    // not with the right characters.
    if (length <= 0) return std::wstring(text.begin(), text.end());
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, &wide[0], length);
    return wide;
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(false, format, args);
    va_end(args);
}

void warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(true, format, args);
    va_end(args);
}

void setConsoleSink(ConsoleSink sink_) { sink() = std::move(sink_); }

}  // namespace monitor
