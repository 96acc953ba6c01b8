// line_list.h - lists of names as text lines for C hosts: each name followed by a line
// feed, the whole list ended by a NUL, sized by one call and written by another into a
// buffer whose size the host passes.
#ifndef TALLYBOX_LINE_LIST_H
#define TALLYBOX_LINE_LIST_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallybox {

// A name holding a line feed would read as two lines: such names are left out of lists.
inline bool fitsOneLine(std::string_view name) { return name.find('\n') == std::string_view::npos; }

// The bytes a list needs, final NUL included (1 for an empty list).
class LineListSize {
public:
    void add(std::string_view name) {
        if (fitsOneLine(name)) bytes_ += name.size() + 1;
    }
    // Clamped to INT32_MAX; the writer then cuts the list.
    int32_t bytes() const { return bytes_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes_); }

private:
    uint64_t bytes_ = 1;
};

// Writes whole lines into text[0, size) and never past it; the text is NUL-terminated
// after every line, so that it always holds whole lines only. Once a line does not fit,
// no later one is written either: the list is cut after its last whole line.
class LineListWriter {
public:
    // `size` must be at least 1 (room for the NUL).
    LineListWriter(char* text, int32_t size) : text_(text), size_(static_cast<size_t>(size)) { text_[0] = '\0'; }

    // False once the list has been cut.
    bool add(std::string_view name);

    // The number of lines written.
    int32_t lines() const { return lines_; }

private:
    char* text_;
    size_t size_;
    size_t used_ = 0;  // bytes before the NUL
    int32_t lines_ = 0;
    bool cut_ = false;
};

}  // namespace tallybox

#endif
