// The description text `osftool browse` writes: one server, one group and an
// item per leaf found, ready for `osftool build` as it stands. Each item's
// canonical type and access rights are comments; the item asks for no type of
// its own, so the server's canonical type applies. An item of a type that
// tagwire's value texts do not show gets a commented type line that asks for
// one they show; an item whose properties the server refused is written as
// comments only.
#pragma once

#include <string>
#include <vector>

#include "browse_walk.h"
#include "config_model.h"

namespace osftool {

struct BrowsedServer {
    std::string argument;   // the ProgID or class ID as given (UTF-8, for comments)
    std::string node;       // "" = this computer; stored text (ANSI code page)
    std::string nodeShown;  // the same as given (UTF-8, for comments)
    Guid classId;
    std::string name;       // the server name of the configuration (ANSI code page)
    std::string groupName;  // (ANSI code page)
};

struct BrowseDescription {
    std::string text;
    size_t written = 0;                // items the configuration will hold
    size_t refused = 0;                // items written as comments: the server refused their properties
    std::vector<std::string> skipped;  // items left out, each with the reason
};

// Items whose ID cannot be stored (a character outside the ANSI code page,
// more than 255 bytes) are left out, each with a line in `skipped`.
BrowseDescription describeBrowse(const BrowsedServer& server, const BrowseOutcome& outcome);

// "read", "write", "read/write", "no access" or "rights 0x..".
std::string accessRightsText(DWORD rights);

}  // namespace osftool
