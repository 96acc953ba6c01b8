// Whole-file reading and writing for osftool. Output goes to a temporary file
// beside the target that is renamed over it, so a failed run leaves no file.
// Paths are UTF-8 (as osftool's command line is), so that a name outside the
// ANSI code page is opened as given.
#pragma once

#include <string>

namespace osftool {

// False (with a reason) when the file cannot be read.
bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// False (with a reason) when the file cannot be written; the target is then
// left as it was.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& reason);

}  // namespace osftool
