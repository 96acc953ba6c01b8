// What `osftool build` checks in a configuration beyond the description's
// syntax: things the library loads without complaint but a host cannot use as
// meant. Two servers of one name are refused (unless asked to let them be): a
// path names the first server of a name, so the items of the other cannot be
// addressed. Warnings: a group
// that the library renames (its name is empty or another group of the server
// has it already), a configuration without servers, and a server name, group
// name or item ID that holds the path delimiter.
#pragma once

#include <string>
#include <vector>

#include "config_model.h"

namespace osftool {

// The delimiter tagwire.dll starts with; a host may set another.
constexpr unsigned char kLibraryDelimiter = 0xBA;

struct ConfigReview {
    std::vector<std::string> errors;    // "FILE:LINE: record: field: problem"
    std::vector<std::string> warnings;  // "FILE:LINE: warning: record: field: problem"
};

// sameServerNames: two servers of one name are a warning, not an error (to
// rebuild a file the library loads as it is, such as the dump of an old one).
ConfigReview reviewConfiguration(const ConfigFile& model, const std::string& sourceName, unsigned char delimiter,
                                 bool sameServerNames = false);

// The text the library makes of a stored text: the bytes before the first NUL,
// UTF-16 narrowed to the ANSI code page as the loader narrows it, and nothing
// for a text that carries only a tag.
std::string loadedText(const StoredText& text);

}  // namespace osftool
