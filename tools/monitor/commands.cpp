#include "tools/monitor/commands.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tools/monitor/connection_watch.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/server_registry.h"
#include "tools/monitor/stop_request.h"
#include "tools/monitor/value_compare.h"

namespace monitor {

namespace {

constexpr double kDefaultWaitSeconds = 5.0;

void printLine(Session& session, const ChangeEntry& entry) { session.printer().print(entry); }

double waitSeconds(const Options& options) { return options.seconds >= 0 ? options.seconds : kDefaultWaitSeconds; }

// Lines of a text file; carriage returns dropped (files written on Windows),
// blank lines skipped.
bool readLines(const std::string& file, std::vector<std::string>& lines) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return true;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Every path must name a configured item of a server that answered.
int checkPaths(const Session& session, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (!session.findItem(path)) {
            warn("monitor: no configured item has the path %s\n", path.c_str());
            warn("  (monitor --list-items shows the configured paths)\n");
            return kExitItemNotFound;
        }
        if (!session.serverReachable(session.serverOf(path))) {
            warn("monitor: cannot reach item %s: its server is not reachable\n", path.c_str());
            return kExitServer;
        }
    }
    return kExitOk;
}

// Why an array item's write failed: tagwire takes for an array item only the
// text its value reads as, and only for the element types that text shows.
void explainArrayWrite(const Session& session, const std::string& path) {
    const ItemEntry* item = session.findItem(path);
    if (!item || !isArrayType(item->typeCode)) return;
    if (std::string(typeName(item->typeCode)) == "ARRAY|DECIMAL") {
        warn("  %s is an array item (%s): tagwire writes no array of this element type\n", path.c_str(),
             typeName(item->typeCode));
        return;
    }
    warn("  %s is an array item (%s): write it as its value reads, \"[lower,upper] (e1, e2, ...)\", for\n"
         "  example \"[0,2] (1, 2, 3)\", with as many elements as the bounds say and the system's decimal\n"
         "  separator in them\n",
         path.c_str(), typeName(item->typeCode));
}

// The value read back is not the value written: most often a number whose
// separators the system locale reads otherwise (under an English locale
// "12,5" is 125, under a German one "12.5" is).
void warnValueDiffers(const std::string& path, const std::string& written, const std::string& readBack) {
    warn("monitor: the value read back from %s (%s) differs from the value written (%s)\n", path.c_str(),
         readBack.c_str(), written.c_str());
    warn("  (tagwire converts the text with the system locale: decimal separator \"%s\", thousands separator "
         "\"%s\";\n  or the server changed the value, or the item changes by itself)\n",
         systemDecimalSeparator().c_str(), systemThousandsSeparator().c_str());
}

// Waits for an answer of every path and prints the entries of those paths as
// they come. When `expected` holds the text written to a path, an entry with
// that value text answers it at once; otherwise (a value the server converts
// or changes on its own, an asynchronous write that lands after an older
// entry, or a server that takes a written value into its cache a moment
// later) the entries of a grace time after the first answer are shown too,
// and `readAgain` (when given) asks for the paths still unmatched every so
// often in it: a synchronous group reports nothing by itself. Returns the
// exit code.
int collectAnswers(Session& session, const Options& options, const std::vector<std::string>& paths,
                   const std::map<std::string, std::string>& expected = {},
                   const std::function<void(const std::vector<std::string>&)>& readAgain = nullptr) {
    constexpr double kGraceSeconds = 2.0;
    constexpr ULONGLONG kReadAgainMs = 200;
    std::set<std::string> waiting(paths.begin(), paths.end());
    std::set<std::string> unmatched = waiting;
    const std::set<std::string> wanted = waiting;
    std::map<std::string, int> results;
    std::map<std::string, ChangeEntry> lastEntries;
    const NumberSeparators separators = systemNumberSeparators();
    ULONGLONG allSeenAt = 0;
    ULONGLONG lastReadAt = 0;
    auto graceOver = [&] {
        return allSeenAt != 0 && static_cast<double>(GetTickCount64() - allSeenAt) >= kGraceSeconds * 1000.0;
    };
    auto betweenRounds = [&] {
        if (graceOver()) return true;
        if (allSeenAt != 0 && readAgain && GetTickCount64() - lastReadAt >= kReadAgainMs) {
            lastReadAt = GetTickCount64();
            readAgain(std::vector<std::string>(unmatched.begin(), unmatched.end()));
        }
        return false;
    };
    bool inTime = session.pump(waitSeconds(options), [&](const ChangeEntry& entry) {
        if (!wanted.count(entry.path)) return false;
        printLine(session, entry);
        int code = kExitOk;
        if (entry.readResult < 0) {
            code = kExitRequestFailed;
        } else if (entry.writeResult < 0) {
            code = kExitRequestFailed;
        } else if (isUnreachableQuality(entry.quality)) {
            code = kExitServer;
        }
        results[entry.path] = code;
        lastEntries[entry.path] = entry;
        waiting.erase(entry.path);
        auto want = expected.find(entry.path);
        if (want == expected.end() || sameValue(want->second, entry.value, separators) || code != kExitOk) {
            unmatched.erase(entry.path);
        }
        if (!waiting.empty()) return false;
        if (unmatched.empty()) return true;
        if (allSeenAt == 0) allSeenAt = lastReadAt = GetTickCount64();
        return graceOver();
    }, betweenRounds);
    int code = kExitOk;
    for (const auto& result : results) {
        if (result.second == kExitOk) continue;
        if (result.second == kExitServer) {
            warn("monitor: %s has a BAD quality: the server cannot reach its source\n",
                         result.first.c_str());
        } else {
            warn("monitor: %s reported a failed %s (see the read and write results above)\n",
                         result.first.c_str(), expected.count(result.first) ? "write or read" : "read");
            if (expected.count(result.first)) explainArrayWrite(session, result.first);
        }
        if (code == kExitOk || result.second == kExitRequestFailed) code = result.second;
    }
    for (const std::string& path : unmatched) {
        auto last = lastEntries.find(path);
        // A write answered with a success code of its own (OPC_S_CLAMP) says
        // the server changed the value: that is shown in its line already.
        if (last == lastEntries.end() || last->second.writeResult != 0) continue;
        if (results[path] != kExitOk) continue;
        warnValueDiffers(path, expected.at(path), last->second.value);
        if (code == kExitOk) code = kExitValueDiffers;
    }
    if (!inTime && !waiting.empty()) {
        for (const std::string& path : waiting) {
            warn("monitor: no answer for %s within %g s (value, quality and timestamp unchanged, "
                                 "or the server did not reply)\n",
                         path.c_str(), waitSeconds(options));
        }
        if (code == kExitOk) code = kExitNoAnswer;
    }
    return code;
}

// Takes what the start of the configuration queued (the first values of
// every item), so that the answers to a write are not mistaken for them.
void drainFirstValues(Session& session) {
    session.pump(0.5, [](const ChangeEntry&) { return false; });
}

// A write that cannot be read back: waits a moment for a failure report.
int awaitWriteFailure(Session& session, const std::vector<std::string>& paths) {
    std::set<std::string> wanted(paths.begin(), paths.end());
    int code = kExitOk;
    session.pump(0.5, [&](const ChangeEntry& entry) {
        if (wanted.count(entry.path) && entry.writeResult < 0) {
            printLine(session, entry);
            warn("monitor: writing %s failed: %s\n", entry.path.c_str(),
                         describeResult(entry.writeResult).c_str());
            explainArrayWrite(session, entry.path);
            code = kExitRequestFailed;
        }
        return false;
    });
    return code;
}

// A read or write that tagwire refused. A synchronous request has queued the
// item's own result by the time it returns: show it rather than a guess.
int reportRefused(Session& session, const std::string& path, bool write) {
    const char* what = write ? "write to" : "read of";
    ChangeEntry entry;
    const bool queued = session.takeWaitingOf(path, entry);
    const int32_t result = queued ? (write ? entry.writeResult : entry.readResult) : 0;
    if (queued) printLine(session, entry);
    if (result < 0) {
        warn("monitor: the %s %s was refused: %s\n", what, path.c_str(), describeResult(result).c_str());
    } else {
        warn("monitor: the %s %s was refused, and tagwire reported no result for the item (server not "
             "connected, the server rejected the request, or --filter-mode keeps the result back)\n",
             what, path.c_str());
    }
    if (write) explainArrayWrite(session, path);
    return kExitRequestFailed;
}

// A refused multiple request: the results its items got, where tagwire
// queued them; the guess only when none did.
int reportRefusedMany(Session& session, const std::vector<std::string>& paths, bool write) {
    bool anyResult = false;
    for (const std::string& path : paths) {
        ChangeEntry entry;
        if (!session.takeWaitingOf(path, entry)) continue;
        const int32_t result = write ? entry.writeResult : entry.readResult;
        if (result >= 0) continue;
        if (!anyResult) warn("monitor: the multiple %s was refused:\n", write ? "write" : "read");
        anyResult = true;
        printLine(session, entry);
        warn("  %s: %s\n", path.c_str(), describeResult(result).c_str());
        if (write) explainArrayWrite(session, path);
    }
    if (!anyResult) {
        warn("monitor: the multiple %s was refused, and tagwire reported no result for its items (a server not "
             "connected, a group's request rejected, or --filter-mode keeps the results back)\n",
             write ? "write" : "read");
    }
    return kExitRequestFailed;
}

bool readable(const Session& session, const std::string& path) {
    const ItemEntry* item = session.findItem(path);
    return item && (item->access == 'r' || item->access == 'b');
}

bool writable(const Session& session, const std::string& path) {
    const ItemEntry* item = session.findItem(path);
    return item && (item->access == 'w' || item->access == 'b');
}

// The multiple requests leave out, without a word, the items whose access
// rights do not allow them: say so for each. Returns the paths that stay.
std::vector<std::string> allowedPaths(const Session& session, const std::vector<std::string>& paths, bool write,
                                      int& code) {
    std::vector<std::string> allowed;
    for (const std::string& path : paths) {
        if (write ? writable(session, path) : readable(session, path)) {
            allowed.push_back(path);
            continue;
        }
        const ItemEntry* item = session.findItem(path);
        warn("monitor: %s cannot be %s (access rights: %s): the multiple %s leaves it out\n", path.c_str(),
             write ? "written" : "read", item ? accessName(item->access) : "?", write ? "write" : "read");
        code = kExitRequestFailed;
    }
    return allowed;
}

}  // namespace

int listServers(const TagwireApi& api) {
    std::vector<ServerEntry> servers = fetchServerList(api);
    if (servers.empty()) {
        say("No OPC server with a local-server (LocalServer32) registration was found.\n"
                    "In-process servers (such as simserver.dll) are not listed; the simulation server's\n"
                    "local server is, once registered with simserver.exe /RegServer.\n");
        return kExitOk;
    }
    // A configuration names a server by its class ID: look both up.
    const std::vector<RegisteredServer> registered = findRegisteredServers();
    std::vector<bool> used;
    for (const ServerEntry& server : servers) {
        say("%s\n    %s\n", server.description.c_str(), server.executable.c_str());
        const RegisteredServer* found = matchRegistered(registered, used, server.description, server.executable);
        if (found) say("    ProgID %s, class id = %s\n", found->progId.c_str(), found->classId.c_str());
    }
    return kExitOk;
}

int listItems(const TagwireApi& api, Session& session, const Options& options) {
    std::vector<ItemEntry> items = session.items();
    if (options.descriptions && !fetchDescribedItemList(api, session.items().size(), items)) {
        warn("monitor: stopped before the item list was written\n");
        return kExitOk;
    }
    // One write a line: a long list goes out line by line, not piece by piece.
    std::string line;
    for (const ItemEntry& item : items) {
        line = item.path + "  " + typeName(item.typeCode) + "  " + accessName(item.access);
        if (options.descriptions && !item.description.empty()) line += "  \"" + item.description + "\"";
        say("%s\n", line.c_str());
    }
    return kExitOk;
}

int watch(Session& session, const Options& options) {
    long count = 0;
    long usable = 0;
    bool unreachableSeen = false;
    if (options.changes == 0) return kExitOk;
    ConnectionWatch connections(session.api(), session, options);
    session.pump(options.seconds, [&](const ChangeEntry& entry) {
        printLine(session, entry);
        connections.onEntry(entry);
        ++count;
        if (isUnreachableQuality(entry.quality) || entry.readResult < 0) {
            unreachableSeen = true;
        } else {
            ++usable;
        }
        return options.changes > 0 && count >= options.changes;
    }, [&] {
        connections.idle();
        return false;
    });
    if (count == 0 && stopRequested()) return kExitOk;  // stopped by the user before anything changed
    if (count == 0) {
        warn("monitor: no change arrived in %g s: the server is not reachable, or its items do "
                             "not change\n",
                     options.seconds < 0 ? 0.0 : options.seconds);
        return kExitServer;
    }
    if (usable == 0 && unreachableSeen) {
        warn("monitor: every change reported a failed read or a BAD quality (not connected or "
                             "communication failure): the server cannot reach its sources\n");
        return kExitServer;
    }
    return kExitOk;
}

int readOne(const TagwireApi& api, Session& session, const Options& options) {
    int code = checkPaths(session, {options.path});
    if (code != kExitOk) return code;
    if (!api.readValue(options.path.c_str(), options.fromCache ? 1 : 0)) {
        return reportRefused(session, options.path, false);
    }
    return collectAnswers(session, options, {options.path});
}

int writeOne(const TagwireApi& api, Session& session, const Options& options) {
    int code = checkPaths(session, {options.path});
    if (code != kExitOk) return code;
    drainFirstValues(session);
    if (!api.writeValue(options.path.c_str(), options.value.c_str())) {
        return reportRefused(session, options.path, true);
    }
    if (!readable(session, options.path)) {
        code = awaitWriteFailure(session, {options.path});
        if (code == kExitOk) {
            session.printer().note("written: " + options.path + " = " + options.value +
                                   " (the item cannot be read back)");
        }
        return code;
    }
    if (!api.readValue(options.path.c_str(), 0)) {
        warn("monitor: written, but the read-back of %s was refused\n", options.path.c_str());
        return kExitRequestFailed;
    }
    const auto readBackAgain = [&](const std::vector<std::string>&) { api.readValue(options.path.c_str(), 0); };
    return collectAnswers(session, options, {options.path}, {{options.path, options.value}}, readBackAgain);
}

int readMany(const TagwireApi& api, Session& session, const Options& options) {
    std::vector<std::string> paths;
    if (!readLines(options.pathsFile, paths)) {
        warn("monitor: cannot read the path file %s\n", options.pathsFile.c_str());
        return kExitUsage;
    }
    if (paths.empty()) {
        warn("monitor: the path file %s holds no paths\n", options.pathsFile.c_str());
        return kExitUsage;
    }
    int code = checkPaths(session, paths);
    if (code != kExitOk) return code;
    if (!api.readMultiple(joinLines(paths).c_str(), options.fromCache ? 1 : 0)) {
        return reportRefusedMany(session, paths, false);
    }
    int skipped = kExitOk;
    const std::vector<std::string> answered = allowedPaths(session, paths, false, skipped);
    code = collectAnswers(session, options, answered);
    return code == kExitOk ? skipped : code;
}

int writeMany(const TagwireApi& api, Session& session, const Options& options) {
    std::vector<std::string> paths;
    std::vector<std::string> values;
    if (!readLines(options.pathsFile, paths)) {
        warn("monitor: cannot read the path file %s\n", options.pathsFile.c_str());
        return kExitUsage;
    }
    // Values keep their blank lines: line k belongs to path k.
    std::ifstream in(options.valuesFile, std::ios::binary);
    if (!in) {
        warn("monitor: cannot read the value file %s\n", options.valuesFile.c_str());
        return kExitUsage;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        values.push_back(line);
    }
    if (paths.empty()) {
        warn("monitor: the path file %s holds no paths\n", options.pathsFile.c_str());
        return kExitUsage;
    }
    if (values.size() < paths.size()) {
        warn("monitor: %zu paths but only %zu values: give one value line per path\n", paths.size(),
                     values.size());
        return kExitUsage;
    }
    values.resize(paths.size());
    int code = checkPaths(session, paths);
    if (code != kExitOk) return code;
    drainFirstValues(session);
    if (!api.writeMultiple(joinLines(paths).c_str(), joinLines(values).c_str())) {
        return reportRefusedMany(session, paths, true);
    }
    int skipped = kExitOk;
    allowedPaths(session, paths, true, skipped);
    std::vector<std::string> readBack, writeOnly;
    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!writable(session, paths[i])) continue;
        if (readable(session, paths[i])) {
            readBack.push_back(paths[i]);
            expected[paths[i]] = values[i];
        } else {
            writeOnly.push_back(paths[i]);
        }
    }
    if (readBack.empty()) {
        code = awaitWriteFailure(session, writeOnly);
        return code == kExitOk ? skipped : code;
    }
    if (!api.readMultiple(joinLines(readBack).c_str(), 0)) {
        warn("monitor: written, but the read-back was refused\n");
        return kExitRequestFailed;
    }
    const auto readBackAgain = [&](const std::vector<std::string>& unmatched) {
        api.readMultiple(joinLines(unmatched).c_str(), 0);
    };
    code = collectAnswers(session, options, readBack, expected, readBackAgain);
    return code == kExitOk ? skipped : code;
}

}  // namespace monitor
