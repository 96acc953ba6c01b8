// The description text `osftool browse` writes: one server, one group and an
// item per leaf found, ready for `osftool build` as it stands. Each item's
// canonical type and access rights are comments; the item asks for no type of
// its own, so the server's canonical type applies.
#pragma once

#include <string>
#include <vector>

#include "browse_walk.h"
#include "config_model.h"

namespace osftool {

struct BrowsedServer {
    std::string argument;   // the ProgID or class ID as given (UTF-8, for comments)
    std::string node;       // "" = this computer; stored text (ANSI code page)
    Guid classId;
    std::string name;       // the server name of the configuration (ANSI code page)
    std::string groupName;  // (ANSI code page)
};

// Items whose ID cannot be stored (a character outside the ANSI code page,
// more than 255 bytes) are left out, each with a line in `skipped`.
std::string describeBrowse(const BrowsedServer& server, const BrowseOutcome& outcome,
                           std::vector<std::string>& skipped);

// "read", "write", "read/write", "no access" or "rights 0x..".
std::string accessRightsText(DWORD rights);

}  // namespace osftool
