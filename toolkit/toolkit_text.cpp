#include "toolkit_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit_error.h"

namespace toolkit {

namespace {

// C99 vsnprintf (returns the length the whole result needs) with Microsoft's
// length modifiers (I64, l = 32 bit). mingw's own printf gives both; the
// Microsoft C run time's vsnprintf does since Visual Studio 2015.
int formatInto(char* buffer, size_t size, const char* fmt, va_list args) {
#if defined(__MINGW32__)
    return __mingw_vsnprintf(buffer, size, fmt, args);
#else
    return std::vsnprintf(buffer, size, fmt, args);
#endif
}

}  // namespace

ToolkitText::ToolkitText() noexcept = default;

ToolkitText::~ToolkitText() { std::free(data_); }

ToolkitText::ToolkitText(ToolkitText&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
}

ToolkitText& ToolkitText::operator=(ToolkitText&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.length_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

const char* ToolkitText::c_str() const noexcept { return data_ ? data_ : ""; }

size_t ToolkitText::length() const noexcept { return length_; }

bool ToolkitText::empty() const noexcept { return length_ == 0; }

void ToolkitText::clear() noexcept {
    // An empty text holds no storage.
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

void ToolkitText::reserve(size_t capacity) {
    if (capacity <= capacity_ && data_) return;
    if (capacity >= static_cast<size_t>(-1) / 2) throw ToolkitError::outOfMemory();
    size_t grown = capacity_ < 32 ? 32 : capacity_ * 2;
    if (grown < capacity) grown = capacity;
    char* bigger = static_cast<char*>(std::realloc(data_, grown + 1));
    if (!bigger) throw ToolkitError::outOfMemory();
    if (!data_) bigger[0] = '\0';
    data_ = bigger;
    capacity_ = grown;
}

void ToolkitText::assign(const char* s) { assign(s, s ? std::strlen(s) : 0); }

void ToolkitText::assign(const char* s, size_t n) {
    if (!s || n == 0) {
        clear();
        return;
    }
    if (s >= c_str() && s < c_str() + length_) {
        // Assigning a part of this text to itself.
        std::memmove(data_, s, n);
        truncate(n);
        return;
    }
    reserve(n);
    std::memcpy(data_, s, n);
    data_[n] = '\0';
    length_ = n;
}

void ToolkitText::append(const char* s) { append(s, s ? std::strlen(s) : 0); }

void ToolkitText::append(const char* s, size_t n) {
    if (!s || n == 0) return;
    if (n > static_cast<size_t>(-1) / 2 - length_) throw ToolkitError::outOfMemory();
    // s may point into this text; keep its offset across the reallocation.
    const bool inside = data_ && s >= data_ && s < data_ + length_;
    const size_t offset = inside ? static_cast<size_t>(s - data_) : 0;
    reserve(length_ + n);
    if (inside) s = data_ + offset;
    std::memmove(data_ + length_, s, n);
    length_ += n;
    data_[length_] = '\0';
}

void ToolkitText::append(char c) { append(&c, 1); }

// Formats into a buffer of its own before the text changes, so arguments
// that point into this text stay valid. A result that fits 256 bytes needs
// no heap.
template <typename Store>
static void formatThen(const char* fmt, va_list args, Store store) {
    if (!fmt) fmt = "";
    char stackBuffer[256];
    va_list attempt;
    va_copy(attempt, args);
    const int needed = formatInto(stackBuffer, sizeof stackBuffer, fmt, attempt);
    va_end(attempt);
    if (needed <= 0) {
        store("", 0);  // empty result (or an encoding error: nothing to show)
        return;
    }
    const size_t size = static_cast<size_t>(needed);
    if (size < sizeof stackBuffer) {
        store(stackBuffer, size);
        return;
    }
    char* heapBuffer = static_cast<char*>(std::malloc(size + 1));
    if (!heapBuffer) throw ToolkitError::outOfMemory();
    va_copy(attempt, args);
    formatInto(heapBuffer, size + 1, fmt, attempt);
    va_end(attempt);
    try {
        store(heapBuffer, size);
    } catch (...) {
        std::free(heapBuffer);
        throw;
    }
    std::free(heapBuffer);
}

void ToolkitText::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    try {
        formatThen(fmt, args, [this](const char* s, size_t n) { assign(s, n); });
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void ToolkitText::appendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    try {
        appendFormatV(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void ToolkitText::appendFormatV(const char* fmt, va_list args) {
    formatThen(fmt, args, [this](const char* s, size_t n) { append(s, n); });
}

void ToolkitText::truncate(size_t n) noexcept {
    if (n >= length_) return;
    if (n == 0) {
        clear();
        return;
    }
    length_ = n;
    data_[n] = '\0';
}

}  // namespace toolkit
