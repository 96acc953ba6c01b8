// Where the monitor's messages go: change lines and results to stdout,
// diagnostics to stderr; a program that runs the monitor's pieces itself (a
// test) may take the lines instead.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace monitor {

// Texts are in the ANSI code page (tagwire's narrow texts, the command line).
// On a console they are written as UTF-16, so that every character shows as
// it is; redirected to a file or a pipe, their bytes go out unchanged.

// printf-style; stdout is flushed after each line, so a reader sees it at once.
void say(const char* format, ...);
// printf-style, to stderr.
void warn(const char* format, ...);

// True when the handle is a console (not a file, a pipe or nothing).
bool isConsole(HANDLE handle);
// The narrow text as UTF-16, read in `codePage`.
std::wstring widenedText(const std::string& text, UINT codePage);

// Receives every message instead of stdout and stderr (warning = stderr's);
// an empty function goes back to them. Set it before the monitor's work starts.
using ConsoleSink = std::function<void(bool warning, const std::string& text)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace monitor
