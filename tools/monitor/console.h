// Where the monitor's messages go: change lines and results to stdout,
// diagnostics to stderr; a program that runs the monitor's pieces itself (a
// test) may take the lines instead.
#pragma once

#include <functional>
#include <string>

namespace monitor {

// printf-style; stdout is flushed after each line, so a reader sees it at once.
void say(const char* format, ...);
// printf-style, to stderr.
void warn(const char* format, ...);

// Receives every message instead of stdout and stderr (warning = stderr's);
// an empty function goes back to them. Set it before the monitor's work starts.
using ConsoleSink = std::function<void(bool warning, const std::string& text)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace monitor
