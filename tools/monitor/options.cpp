/*
 * Turns the command-line arguments into one Options value and builds the help text. parseOptions
 * walks the arguments once, left to right: an option that takes values checks that they are there,
 * then moves the index over them, and the small parsers at the top check and convert the text.
 * Rules that tie options to each other wait until the walk is over, so options may come in any
 * order. Results gather in a local copy that reaches the caller only on success; a failure returns
 * false with a message in error.
 */
#include "tools/monitor/options.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace monitor {

namespace {

// Takes the whole text or nothing, and writes out only on success, so a refused argument leaves
// the earlier value alone.
bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno when a value is out of range but does not clear it on success, so a
    // leftover error would otherwise refuse a good number.
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // end stops at the first character that is not part of the number: "5s" leaves it on the s and
    // is refused, as is text with no number at all, where end stays at the start.
    if (errno != 0 || *end != '\0' || value < 0) return false;
    out = value;
    return true;
}

bool parseInteger(const std::string& text, long& out, bool allowNegative) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the base from the prefix: 0xBA is 186, 186 is decimal, and a leading 0 means
    // octal, so 010 is 8.
    long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || (!allowNegative && value < 0)) return false;
    out = value;
    return true;
}

// One character as given, or its code as 0xNN / decimal (for 0xBA, the library's default).
bool parseDelimiter(const std::string& text, int& out) {
    // The one-character case comes first, so a lone digit is that character and not a code: "5"
    // gives 53, the code of '5', while code 5 has to be written as 0x5.
    if (text.size() == 1) {
        // Through unsigned char, a character above 0x7F stays in 128 to 255 where plain char is
        // signed; 0xBA gives 186, not -70, the same as when it is typed as a code.
        out = static_cast<unsigned char>(text[0]);
        return true;
    }
    long code = 0;
    // Code 0 is refused along with everything that does not fit one byte.
    if (text.size() > 1 && parseInteger(text, code, false) && code >= 1 && code <= 255) {
        out = static_cast<int>(code);
        return true;
    }
    return false;
}

}  // namespace

// On failure options stays untouched and error holds a message for the user. Arguments are handled
// in order, so the first faulty one decides which message that is.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    Options parsed;
    bool actionGiven = false;
    // Keeps the rule of one action per command line. Giving the same action twice is refused too,
    // since only the fact that one was given is remembered.
    auto setAction = [&](Action action, const std::string& flag) {
        if (actionGiven) {
            error = "only one of --list-servers, --list-items, --read, --write, --read-multiple, "
                    "--write-multiple may be given (" + flag + " is a second one)";
            return false;
        }
        actionGiven = true;
        parsed.action = action;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Checks that count more arguments follow the option; it must run before any args[++i],
        // which would otherwise read past the end. With "--write P" as the last two of 4
        // arguments, i is 2 and 2 + 2 >= 4 fails the check. The values themselves are not looked
        // at, so one that begins with "--" is taken as a value.
        auto need = [&](size_t count) {
            if (i + count >= args.size()) {
                error = arg + " needs " + std::to_string(count) + (count == 1 ? " argument" : " arguments");
                return false;
            }
            return true;
        };
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            // Help wins over an action given before it and ends the walk, so later arguments are
            // not checked; a fault in an earlier argument has already been reported by then.
            parsed.action = Action::Help;
            options = parsed;
            return true;
        } else if (arg == "--seconds") {
            if (!need(1)) return false;
            // The index has moved on to the value by the time the message is built, so args[i]
            // there is the refused text and no longer the option.
            if (!parseNumber(args[++i], parsed.seconds)) {
                error = "--seconds needs a number of seconds (0 or more), not '" + args[i] + "'";
                return false;
            }
        } else if (arg == "--changes") {
            if (!need(1)) return false;
            if (!parseInteger(args[++i], parsed.changes, false)) {
                error = "--changes needs a count (0 or more), not '" + args[i] + "'";
                return false;
            }
        } else if (arg == "--delimiter") {
            if (!need(1)) return false;
            if (!parseDelimiter(args[++i], parsed.delimiter)) {
                error = "--delimiter needs one character or a character code such as 0xBA, not '" + args[i] + "'";
                return false;
            }
        } else if (arg == "--filter-mode") {
            if (!need(1)) return false;
            long mode = 0;
            // The only number that may be negative; its meaning is left to the library, which
            // receives it unchanged through setFilterMode.
            if (!parseInteger(args[++i], mode, true)) {
                error = "--filter-mode needs a number, not '" + args[i] + "'";
                return false;
            }
            parsed.filterMode = static_cast<int>(mode);
        } else if (arg == "--reconnect") {
            if (!need(1)) return false;
            // parseNumber lets 0 through, but ConnectionWatch takes 0 as "do not reconnect", so it
            // is refused here instead of silently turning the option off.
            if (!parseNumber(args[++i], parsed.reconnectSeconds) || parsed.reconnectSeconds <= 0) {
                error = "--reconnect needs a number of seconds above 0, not '" + args[i] + "'";
                return false;
            }
        } else if (arg == "--format") {
            if (!need(1)) return false;
            if (args[++i] == "csv") {
                parsed.format = OutputFormat::Csv;
            } else if (args[i] == "text") {
                parsed.format = OutputFormat::Text;
            } else {
                error = "--format needs text or csv, not '" + args[i] + "'";
                return false;
            }
        } else if (arg == "--csv-separator") {
            if (!need(1)) return false;
            // A quote, CR or LF is refused below because CSV uses these for quoting and for ending
            // records; as a separator they would make the lines ambiguous. A tab has a word of its
            // own, as it is hard to type in a shell.
            const std::string& given = args[++i];
            if (given == "tab") {
                parsed.csvSeparator = '\t';
            } else if (given.size() == 1 && given != "\"" && given != "\r" && given != "\n") {
                parsed.csvSeparator = given[0];
            } else {
                error = "--csv-separator needs one character (such as ; or ,) or tab, not '" + given + "'";
                return false;
            }
        } else if (arg == "--descriptions") {
            parsed.descriptions = true;
        } else if (arg == "--cache") {
            parsed.fromCache = true;
        } else if (arg == "--list-servers") {
            if (!setAction(Action::ListServers, arg)) return false;
        } else if (arg == "--list-items") {
            if (!setAction(Action::ListItems, arg)) return false;
        } else if (arg == "--read") {
            // need comes first, so a missing path is reported even when the action is also a
            // second one.
            if (!need(1) || !setAction(Action::Read, arg)) return false;
            parsed.path = args[++i];
        } else if (arg == "--write") {
            if (!need(2) || !setAction(Action::Write, arg)) return false;
            parsed.path = args[++i];
            parsed.value = args[++i];
            // Remembers where the value stood in args. main uses it to find the same argument in
            // the wide command line, one place further on because of the program name, and warns
            // when the narrow text lost characters.
            parsed.valueArgument = i;
        } else if (arg == "--read-multiple") {
            if (!need(1) || !setAction(Action::ReadMultiple, arg)) return false;
            parsed.pathsFile = args[++i];
        } else if (arg == "--write-multiple") {
            if (!need(2) || !setAction(Action::WriteMultiple, arg)) return false;
            parsed.pathsFile = args[++i];
            parsed.valuesFile = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            // Only a double dash marks an unknown option; other text, "-x" included, goes on to
            // the next branch and is taken as the configuration file's name.
            error = "unknown option " + arg + " (see --help)";
            return false;
        } else if (parsed.config.empty()) {
            parsed.config = arg;
        } else {
            error = "only one configuration file may be named ('" + parsed.config + "' and '" + arg + "')";
            return false;
        }
    }
    // No option selects Watch: it is what remains when no action was given. The one-shot actions
    // do not run the watching loop, so a reconnect time given with them is refused rather than
    // ignored.
    if (parsed.reconnectSeconds > 0 && parsed.action != Action::Watch) {
        error = "--reconnect belongs to watching (no action option)";
        return false;
    }
    if (parsed.format == OutputFormat::Csv &&
        (parsed.action == Action::ListServers || parsed.action == Action::ListItems)) {
        error = "--format csv belongs to the change lines (watching, reading and writing), not to the lists";
        return false;
    }
    // A separator other than 0 means that the option was given, as no accepted value of
    // --csv-separator yields 0 for ordinary text.
    if (parsed.csvSeparator != 0 && parsed.format != OutputFormat::Csv) {
        error = "--csv-separator belongs to --format csv";
        return false;
    }
    if (parsed.descriptions && parsed.action != Action::ListItems) {
        error = "--descriptions belongs to --list-items";
        return false;
    }
    // Catches an argument that is present but empty, such as --read "", which need counts as
    // given.
    if ((parsed.action == Action::Read || parsed.action == Action::Write) && parsed.path.empty()) {
        error = "the item path is empty";
        return false;
    }
    options = parsed;
    return true;
}

std::string helpText() {
    // tagwire narrows text with the thread's ANSI code page.
    CPINFOEXA info{};
    // CP_THREAD_ACP is a placeholder, not a code page number; GetCPInfoExA resolves it to the real
    // one. If that call fails, the system's ANSI code page stands in.
    const unsigned number = GetCPInfoExA(CP_THREAD_ACP, 0, &info) ? info.CodePage : GetACP();
    char codePage[16];
    std::snprintf(codePage, sizeof codePage, "%u", number);
    std::string text = "monitor - watch, read and write OPC DA items through tagwire.dll\n"
           "\n"
           "usage: monitor [CONFIG] [options]\n"
           "\n"
           "  CONFIG is a configuration file made with osftool (default: monitor-example.osf\n"
           "  beside monitor.exe, for the simulation server's default items). Without an\n"
           "  action option the monitor prints one line per change until Ctrl+C:\n"
           "    TIME UTC  PATH = VALUE  QUALITY  read RESULT  write RESULT\n"
           "  Item paths are SERVER/GROUP/ITEM-ID, with the delimiter set by --delimiter.\n"
           "\n"
           "actions (one at a time):\n"
           "  --list-servers             list the OPC servers registered as local servers:\n"
           "                             description, program, ProgID and class ID\n"
           "  --list-items [--descriptions]\n"
           "                             list the configured items: path, data type,\n"
           "                             access rights (and the server's description;\n"
           "                             while the servers are asked, a line a second\n"
           "                             on stderr, and Ctrl+C stops once tagwire's\n"
           "                             call has returned)\n"
           "  --read PATH                read one item from the device and print it\n"
           "  --write PATH VALUE         write VALUE (text, converted to the item's type\n"
           "                             with the system locale's separators), then read\n"
           "                             the item back and print it (exit code 8 when the\n"
           "                             value read back differs)\n"
           "  --read-multiple FILE       read the items of FILE (one path per line)\n"
           "  --write-multiple PATHS VALUES\n"
           "                             write line k of VALUES to the item on line k of\n"
           "                             PATHS, then read them back\n"
           "\n"
           "options:\n"
           "  --seconds N      stop watching after N seconds; for the actions: wait at\n"
           "                   most N seconds for the answers (default 5)\n"
           "  --changes N      stop watching after N changes\n"
           "  --delimiter C    character between server, group and item names (default /;\n"
           "                   a code such as 0xBA is accepted too)\n"
           "  --cache          reads take the server's cached value instead of the device's\n"
           "  --filter-mode N  which read and write results are reported (default 2: each\n"
           "                   change of a result; 1: every result but 0; 3: none)\n"
           "  --reconnect S    watching: when a server is lost (its items report BAD comm\n"
           "                   failure with a disconnection result), call OPCreconnect, wait\n"
           "                   S seconds for values, and try again with the wait doubled each\n"
           "                   time, up to 60 s, until values flow again; each try is printed\n"
           "  --format F       change lines as text (the default) or csv: a header line,\n"
           "                   then one line per change (time, path, value, quality,\n"
           "                   read and write results), quoted as RFC 4180 asks, for\n"
           "                   a log that a spreadsheet opens; other messages go to stderr.\n"
           "                   The time field holds the date too (ISO 8601, UTC:\n"
           "                   2024-01-02T12:34:56.789Z; tagwire gives the time of day, and\n"
           "                   the date is the one nearest to the moment the line is printed)\n"
           "  --csv-separator C\n"
           "                   the CSV field separator: one character, or tab (default ;\n"
           "                   where the system's decimal separator is a comma, else ,)\n"
           "  --help           this text\n"
           "\n"
           "output:\n"
           "  On a console every character shows as it is. Redirected to a file or a pipe,\n"
           "  names and values are written as bytes of the system's ANSI code page (the\n"
           "  code page of tagwire's texts), which is code page %u on this system.\n"
           "\n"
           "exit codes:\n"
           "  0  done\n"
           "  1  bad command line\n"
           "  2  configuration file missing or faulty\n"
           "  3  tagwire.dll missing or incomplete\n"
           "  4  server not reachable (no item was added, items report BAD not connected,\n"
           "     or no change arrived; --list-items: a server did not answer), or the\n"
           "     start of the configuration failed\n"
           "  5  an item path names no configured item\n"
           "  6  a read or write was refused or reported a failure (or, in a multiple\n"
           "     request, an item's access rights did not allow it)\n"
           "  7  no answer arrived in time\n"
           "  8  a write was done, but the value read back differs from the value written\n";
    // The text is printed with fputs, not as a format, so the number is put in by hand. Only the
    // first "%u" is replaced: a new one placed earlier in the text would take the number, and
    // removing it altogether would make replace throw, as find then returns npos.
    const size_t at = text.find("%u");
    return text.replace(at, 2, codePage);
}

}  // namespace monitor
