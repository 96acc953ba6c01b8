// Whether a text typed on the command line reaches tagwire as typed. The
// command line comes to a program as UTF-16; its narrow arguments (argv), and
// every text tagwire takes, are in the ANSI code page, which has no form for
// most characters of other scripts: those arrive as '?' or a look-alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace monitor {

// The program's arguments as the command line holds them, argv[0] first.
std::vector<std::wstring> wideArguments();

// True when every character of `text` has its own form in `codePage`, so
// that the narrow text means the same characters.
bool convertsExactly(const std::wstring& text, UINT codePage);

// A warning when the narrow form of an argument (`narrow`, what tagwire gets)
// does not say what was typed (`typed`); empty when it does. `what` names
// the argument ("the value to write").
std::string lossyArgumentWarning(const std::string& what, const std::wstring& typed, const std::string& narrow,
                                 UINT codePage);

}  // namespace monitor
