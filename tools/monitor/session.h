// A connected configuration: OPCconnect with its errors put into words, the
// check of which servers answered, and waiting for queue entries.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/host_support/tagwire_binding.h"
#include "tools/monitor/change_entry.h"
#include "tools/monitor/change_printer.h"
#include "tools/monitor/item_list.h"
#include "tools/monitor/options.h"

namespace monitor {

class Session {
public:
    // CSV lines are separated as --csv-separator says, or else as the
    // system's decimal separator suggests.
    Session(const TagwireApi& api, const Options& options);
    ~Session();

    // Connects with the configuration; on failure prints why and returns the
    // exit code (kExitOk on success).
    int connect(const std::string& configPath);

    // Warns about servers and items the servers did not add, each with the
    // reason tagwire or the server gives (an unknown item ID, a class that is
    // not registered, a public group the server does not offer). Returns
    // false when no item of the configuration was added.
    bool checkServers();
    // After checkServers: every configured server answered.
    bool allServersAnswered() const { return allAnswered_; }

    // The configured item of this path, or null.
    const ItemEntry* findItem(const std::string& path) const;
    const std::vector<ItemEntry>& items() const { return items_; }

    // Takes and hands on entries until `onEntry` or `idle` (asked after each
    // round of taking) says done, the time is up, or a stop is requested.
    // Returns false when the time ran out.
    bool pump(double seconds, const std::function<bool(const ChangeEntry&)>& onEntry,
              const std::function<bool()>& idle = nullptr);

    // Takes every entry waiting now, without waiting: returns the last one of
    // `path` (false when none was waiting) and keeps the others for pump.
    // Synchronous requests have queued their results when they return.
    bool takeWaitingOf(const std::string& path, ChangeEntry& entry);

    const TagwireApi& api() const { return api_; }
    // Prints the changes of this run in the form asked for.
    ChangePrinter& printer() { return printer_; }

    // The server and the group part of an item path.
    std::string serverOf(const std::string& path) const;
    std::string groupOf(const std::string& path) const;
    bool serverReachable(const std::string& server) const;

private:
    const TagwireApi& api_;
    const Options& options_;
    ChangePrinter printer_;
    bool connected_ = false;
    bool allAnswered_ = true;
    std::string configPath_;
    std::vector<ItemEntry> items_;
    std::map<std::string, bool> serverAnswered_;
    std::deque<ChangeEntry> pending_;  // taken from the queue before pump asked for them
};

// The default configuration: monitor-example.osf beside monitor.exe.
std::string defaultConfigPath();

}  // namespace monitor
