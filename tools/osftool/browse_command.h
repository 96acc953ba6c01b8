// `osftool browse SERVER [NODE] ...`: connects to a server, walks its address
// space and writes a description that `osftool build` takes as it stands.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace osftool {

// args excludes the program name and the command; the exit codes are those of
// runCommandLine.
int runBrowse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace osftool
