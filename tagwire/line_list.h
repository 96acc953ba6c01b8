// The line lists of OPCreadMultiple and OPCwriteMultiple: a private copy of the
// host's text cut into lines, and each path line cut into its three parts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A text cut at its line feeds. The number of lines is the number of line
// feeds, plus one when the text does not end in one: a final line feed adds no
// empty line, an empty line between two line feeds counts. A carriage return
// is an ordinary character. The empty text has no lines.
class LineList {
public:
    explicit LineList(const char* text);  // null counts as the empty text
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;

    std::size_t size() const { return starts_.size(); }
    // Line i, NUL-terminated inside the copy; valid while the list lives.
    char* line(std::size_t i) const { return starts_[i]; }

private:
    std::string copy_;
    std::vector<char*> starts_;
};

// The parts of one path line of the multiple operations. Server part: up to
// the first delimiter, or the whole line. Group part: after the first delimiter
// up to the second one or the end. Item part: after the LAST delimiter. Without
// a delimiter, group and item are absent (null). With one delimiter group and
// item are the same text.
struct PathParts {
    const char* server = nullptr;
    const char* group = nullptr;
    const char* item = nullptr;
};

// Cuts the line in place (the delimiters that end the parts become NUL).
// delimiter must not be NUL.
PathParts splitPathLine(char* line, char delimiter);
