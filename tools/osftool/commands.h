// The osftool command line: build, dump and --help. main() only forwards to
// runCommandLine, which the tests can also call directly.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace osftool {

// args excludes the program name; they are UTF-8. Returns the exit code: 0 success, 1 bad
// input or a file that cannot be read or written, 2 bad usage.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

extern const char kHelpText[];

}  // namespace osftool
