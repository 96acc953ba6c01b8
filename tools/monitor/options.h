// The monitor's command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/monitor/change_printer.h"

namespace monitor {

enum class Action { Watch, ListServers, ListItems, Read, Write, ReadMultiple, WriteMultiple, Help };

struct Options {
    Action action = Action::Watch;
    std::string config;            // empty: the example configuration beside monitor.exe
    double seconds = -1;           // < 0: no limit (watch) or the default wait (requests)
    long changes = -1;             // < 0: no limit
    bool descriptions = false;     // --list-items --descriptions
    bool fromCache = false;        // --cache: reads take the server's cached value
    std::string path;              // --read, --write
    std::string value;             // --write
    std::string pathsFile;         // --read-multiple, --write-multiple
    std::string valuesFile;        // --write-multiple
    int delimiter = '/';           // character between server, group and item names
    int filterMode = 2;            // which read and write results are queued
    OutputFormat format = OutputFormat::Text;  // --format: how change lines are printed
    char csvSeparator = 0;         // --csv-separator; 0: by the system's decimal separator
    size_t valueArgument = 0;      // --write: the index of VALUE in the arguments (0: none)
    double reconnectSeconds = -1;  // --reconnect: first wait after a lost server; < 0: no reconnecting
};

// The longest wait between two reconnect tries (unless --reconnect asks for a longer first one).
constexpr double kReconnectCapSeconds = 60.0;

// Parses argv[1..]. On a bad command line returns false and says why in `error`.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The --help text, exit codes and the code page of redirected output included.
std::string helpText();

}  // namespace monitor
