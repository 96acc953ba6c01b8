// Quoted text in a description file.
//   "text"        narrow text; escapes \\ \" \n \r \t and \xNN (one byte);
//                 other bytes from 0x80 up are read as UTF-8 and converted to
//                 the ANSI code page
//   w"text"       UTF-16 text (toolkit archive only); \xNN and \uNNNN give one
//                 UTF-16 unit, UTF-8 is converted
//   tag(T, N)     (toolkit archive only) a text with tag byte T other than 's'
//                 and 'w': the file holds the tag and the length word N, and
//                 no text
#pragma once

#include <string>

#include "config_model.h"

namespace osftool {

// Throws ValueError naming what is wrong.
StoredText parseTextLiteral(const std::string& value, bool archiveForms);

// The literal that parseTextLiteral reads back as the same StoredText.
std::string formatTextLiteral(const StoredText& text);

}  // namespace osftool
