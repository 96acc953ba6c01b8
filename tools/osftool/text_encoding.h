// Conversion of UTF-8 written in a description file into the text a
// configuration file stores: the system ANSI code page for narrow text, UTF-16
// for wide text. osftool takes its command line as UTF-8 too (main converts
// it), so that file names outside the ANSI code page reach the file system.
#pragma once

#include <string>

namespace osftool {

// Throws ValueError for invalid UTF-8 or a character the ANSI code page lacks.
std::string utf8ToAnsi(const std::string& utf8);
std::u16string utf8ToUtf16(const std::string& utf8);
// UTF-16 as UTF-8; an unpaired surrogate is written as its own code (which
// utf8ToUtf16 then refuses).
std::string utf16ToUtf8(const std::u16string& wide);
// The same for text that comes as UTF-16 (from a server).
std::string utf16ToAnsi(const std::u16string& wide);
// UTF-16 narrowed as the library narrows the wide texts it loads: never an
// error, the code page's best fit or '?' for a character it lacks.
std::string utf16ToAnsiAsLoaded(const std::u16string& wide);

}  // namespace osftool
