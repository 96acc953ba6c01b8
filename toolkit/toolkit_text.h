// ToolkitText: the toolkit's growable 8-bit text. It holds one heap pointer,
// null while the text is empty, so an empty text costs no allocation. Every
// routine that produces text for the host writes into one of these.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace toolkit {

class ToolkitText {
public:
    ToolkitText() noexcept;
    ~ToolkitText();
    ToolkitText(const ToolkitText&) = delete;
    ToolkitText& operator=(const ToolkitText&) = delete;
    ToolkitText(ToolkitText&& other) noexcept;
    ToolkitText& operator=(ToolkitText&& other) noexcept;

    // The NUL-terminated content; "" while empty. Valid until the object changes.
    const char* c_str() const noexcept;
    // Number of bytes before the terminating NUL.
    size_t length() const noexcept;
    bool empty() const noexcept;
    // Back to the empty text; the storage is freed (an empty text holds none).
    // To reuse the storage, assign the next content instead.
    void clear() noexcept;

    // Replace the content with s (null gives the empty text) or with its first n bytes.
    void assign(const char* s);
    void assign(const char* s, size_t n);
    // Append s (null appends nothing), its first n bytes, or one character.
    void append(const char* s);
    void append(const char* s, size_t n);
    void append(char c);

    // printf into the text, replacing (format) or extending (appendFormat) it.
    // The text grows until the whole result fits. "%s" with a null pointer
    // prints "(null)"; I64 and l length modifiers follow Microsoft's meaning.
    void format(const char* fmt, ...);
    void appendFormat(const char* fmt, ...);
    void appendFormatV(const char* fmt, va_list args);

    // Keep the first n bytes (no effect when n >= length()).
    void truncate(size_t n) noexcept;

private:
    void reserve(size_t capacity);  // room for capacity bytes plus the NUL

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;  // bytes usable before the NUL
};
// Every growth failure throws ToolkitError::outOfMemory().

}  // namespace toolkit
