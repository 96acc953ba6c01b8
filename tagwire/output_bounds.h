// Copying a text into a host buffer whose size the host never passes: each
// output has an agreed maximum (tagwire.h), and a longer text is cut to it.
#pragma once

#include <windows.h>

#include <cstddef>

// Copies text (length bytes) with its terminating NUL into dest, writing at
// most maxBytes bytes in all. A text that does not fit is cut on a character
// boundary of codePage and, when withEllipsis, ends in "...". Returns the
// number of bytes written, NUL included.
size_t copyBounded(char* dest, size_t maxBytes, const char* text, size_t length, UINT codePage,
                   bool withEllipsis);
