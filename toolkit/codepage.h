// Code page of the narrow text exchanged with the host, and conversion
// between that text and the wide (UTF-16) text of COM.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "toolkit_text.h"

namespace toolkit {

// The code page for every narrow text the library hands out or reads in.
// Resolved on the first call from any thread, then cached: CP_THREAD_ACP on
// Windows NT 5 and later, else the thread locale's default ANSI code page.
UINT conversionCodePage();

// Converts the NUL-terminated src, terminator included, into dest (at most
// destSize bytes) with WideCharToMultiByte (no flags, no default character).
// Returns null when dest or src is null; otherwise sets dest[0] to 0 first and
// returns dest on success, null when the conversion fails (e.g. dest too small).
// A buffer of (wcslen(src) + 1) * 2 bytes suffices for single- and double-byte
// code pages; UTF-8 can need more.
char* toNarrow(char* dest, const wchar_t* src, int destSize, UINT codePage);

// Narrows src (up to its first NUL) into out with conversionCodePage.
// Null src gives the empty text; a failed conversion also gives the empty text.
void narrowText(ToolkitText& out, const wchar_t* src);
// The same in a given code page; texts that need more than two bytes per
// character (UTF-8) are narrowed whole as well.
void narrowText(ToolkitText& out, const wchar_t* src, UINT codePage);

// Widens text with conversionCodePage into a new BSTR the caller frees.
// Null text gives null; a text the code page cannot convert gives the empty
// BSTR. Throws ToolkitError::outOfMemory when allocation fails.
BSTR widenToBstr(const char* text);

// Wide copy of text with conversionCodePage; a text the code page cannot
// convert gives the empty text.
std::wstring widen(const std::string& text);

}  // namespace toolkit
