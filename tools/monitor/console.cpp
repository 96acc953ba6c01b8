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
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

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
