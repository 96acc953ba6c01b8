/*
 * Cuts text in place by writing NULs over the separators, so the pointers handed out stay inside
 * one buffer.
 */
#include "tagwire/line_list.h"

#include <cstring>

LineList::LineList(const char* text) {
    if (!text || !*text) return;
    copy_.assign(text);
    char* p = &copy_[0];
    char* const end = p + copy_.size();
    starts_.push_back(p);
    for (; p != end; ++p) {
        if (*p != '\n') continue;
        *p = '\0';
        if (p + 1 != end) starts_.push_back(p + 1);
    }
}

PathParts splitPathLine(char* line, char delimiter) {
    PathParts parts;
    parts.server = line;
    char* first = std::strchr(line, delimiter);
    if (!first) return parts;
    // Searched before any NUL is written, as strrchr would stop there. With '.' as delimiter,
    // S.G.x.I gives S, G and I; x is dropped.
    char* last = std::strrchr(first, delimiter);
    char* second = std::strchr(first + 1, delimiter);
    *first = '\0';
    parts.group = first + 1;
    if (!second) {
        parts.item = first + 1;  // one delimiter: the group part is the item ID too
        return parts;
    }
    *second = '\0';
    *last = '\0';
    parts.item = last + 1;
    return parts;
}
