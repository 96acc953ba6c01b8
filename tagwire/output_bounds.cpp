/*
 * Copies a text whole when it and its NUL fit, otherwise cuts it after the last whole character
 * that leaves room for the ending.
 */
#include "tagwire/output_bounds.h"

#include <cstring>

namespace {

// The longest prefix of text that fits in room bytes without splitting a
// double-byte character of codePage.
size_t characterPrefix(const char* text, size_t room, UINT codePage) {
    // Scans from the start because a trail byte can have the value of a lead byte.
    size_t at = 0;
    while (at < room) {
        const size_t width = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[at])) ? 2 : 1;
        if (at + width > room) break;
        at += width;
    }
    return at;
}

}  // namespace

size_t copyBounded(char* dest, size_t maxBytes, const char* text, size_t length, UINT codePage,
                   bool withEllipsis) {
    if (dest == nullptr || maxBytes == 0) return 0;
    if (text == nullptr) length = 0;
    if (length + 1 <= maxBytes) {
        if (length > 0) std::memcpy(dest, text, length);
        dest[length] = '\0';
        return length + 1;
    }
    static const char kEllipsis[] = "...";
    const size_t tail = (withEllipsis && maxBytes > sizeof kEllipsis) ? sizeof kEllipsis - 1 : 0;
    // Here length is at least maxBytes, so the scan stays inside text. With maxBytes 10 and the
    // ellipsis, room is 6.
    const size_t kept = characterPrefix(text, maxBytes - 1 - tail, codePage);
    std::memcpy(dest, text, kept);
    std::memcpy(dest + kept, kEllipsis, tail);
    dest[kept + tail] = '\0';
    return kept + tail + 1;
}
