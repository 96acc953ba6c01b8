// What watching makes of entries that concern a whole group or server rather
// than one item: a subscription the server refused (each item of the group
// reports a CONNECT_E_ result), and a lost server (each of its items reports
// BAD comm failure with a disconnection result). With --reconnect it then
// calls OPCreconnect, waiting longer after each try, until values flow again.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

#include "tools/host_support/tagwire_binding.h"
#include "tools/monitor/change_entry.h"
#include "tools/monitor/options.h"
#include "tools/monitor/session.h"

namespace monitor {

// True for the results with which tagwire reports a lost server.
bool isDisconnectionResult(int32_t result);
// True for the connection-point results (CONNECT_E_...): the group's
// subscription is missing.
bool isSubscriptionResult(int32_t result);

class ConnectionWatch {
public:
    ConnectionWatch(const TagwireApi& api, const Session& session, const Options& options)
        : api_(api), session_(session), options_(options) {}

    // Each entry taken, after its change line.
    void onEntry(const ChangeEntry& entry);
    // Between rounds of taking entries: a reconnect try when one is due.
    void idle();

    // The wait after try `tries` (1 = the first): the first wait doubled each
    // time, up to the cap (or the first wait, if that is longer).
    static double waitAfterTry(double first, int tries);

private:
    std::string groupOf(const std::string& path) const;

    const TagwireApi& api_;
    const Session& session_;
    const Options& options_;
    std::set<std::string> refusedGroups_;
    std::set<std::string> lostServers_;
    int tries_ = 0;
    ULONGLONG nextTryAt_ = 0;
};

}  // namespace monitor
