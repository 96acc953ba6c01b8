/*
 * Turns change entries into one message per refused group and one each time a server is lost or
 * comes back, and paces the reconnect calls. onEntry keeps the set of lost servers and sets the
 * time of the first try; idle reads both and calls reconnect when that time has come. A try leaves
 * the set as it is: only a later entry with a reachable quality takes its server out. Once the set
 * is empty, the count of tries starts over.
 */
#include "tools/monitor/connection_watch.h"

#include <algorithm>

#include "tools/monitor/console.h"
#include "tools/monitor/result_text.h"

namespace monitor {

bool isDisconnectionResult(int32_t result) {
    // Failure HRESULTs are negative as int32_t; the cast lets them match the unsigned case labels.
    switch (static_cast<uint32_t>(result)) {
        case 0x80010108u:  // RPC_E_DISCONNECTED (also a server's shutdown request)
        case 0x80010007u:  // RPC_E_SERVER_DIED
        case 0x80010012u:  // RPC_E_SERVER_DIED_DNE
        case 0x800401FDu:  // CO_E_OBJNOTCONNECTED
        case 0x800706BAu:  // RPC_S_SERVER_UNAVAILABLE
        case 0x800706BEu:  // RPC_S_CALL_FAILED
        case 0x800706BFu:  // RPC_S_CALL_FAILED_DNE
        case 0x8001011Fu:  // RPC_E_TIMEOUT: the server left a call unanswered for the answer time
            return true;
        default:
            return false;
    }
}

bool isSubscriptionResult(int32_t result) {
    const uint32_t code = static_cast<uint32_t>(result);
    return code >= 0x80040200u && code <= 0x8004020Fu;
}

double ConnectionWatch::waitAfterTry(double first, int tries) {
    const double cap = std::max(first, kReconnectCapSeconds);
    double wait = first;
    // Doubling stops at the cap, so a high count of tries cannot overflow the wait. With first = 5
    // and the 60 s cap given in the help text, tries 1 to 5 wait 5, 10, 20, 40 and 60 s (80 cut
    // down).
    for (int i = 1; i < tries && wait < cap; ++i) wait *= 2;
    return std::min(wait, cap);
}

std::string ConnectionWatch::groupOf(const std::string& path) const {
    const char delimiter = static_cast<char>(options_.delimiter);
    const size_t first = path.find(delimiter);
    // A missing first delimiter is passed on, since npos + 1 would wrap to 0 and search again from
    // the start. S/G/I/x gives S/G; a path with fewer than two delimiters is returned whole.
    const size_t second = first == std::string::npos ? first : path.find(delimiter, first + 1);
    return second == std::string::npos ? path : path.substr(0, second);
}

void ConnectionWatch::onEntry(const ChangeEntry& entry) {
    const std::string server = session_.serverOf(entry.path);
    if (isSubscriptionResult(entry.readResult)) {
        const std::string group = groupOf(entry.path);
        if (refusedGroups_.insert(group).second) {
            warn("monitor: group %s gets no data changes: the server refused its subscription (%s)\n",
                 group.c_str(), describeResult(entry.readResult).c_str());
        }
    }
    const bool lost = isUnreachableQuality(entry.quality) && isDisconnectionResult(entry.readResult);
    if (lost) {
        if (lostServers_.insert(server).second) {
            warn("monitor: server \"%s\" is lost (%s); its items hold no value%s\n", server.c_str(),
                 describeResult(entry.readResult).c_str(),
                 options_.reconnectSeconds > 0 ? "; reconnecting" : " (--reconnect SECONDS reconnects)");
            // Once a try has been made, another server's loss keeps to the running wait instead of
            // forcing a try at once.
            if (tries_ == 0) nextTryAt_ = GetTickCount64();  // the first try at once
        }
        return;
    }
    if (lostServers_.count(server) && !isUnreachableQuality(entry.quality)) {
        lostServers_.erase(server);
        if (tries_ > 0) {
            warn("monitor: server \"%s\" answers again, values flow (reconnect try %d)\n", server.c_str(), tries_);
        } else {
            warn("monitor: server \"%s\" answers again, values flow\n", server.c_str());
        }
        // The count is shared by all lost servers, so it restarts only when the last of them is
        // back; the next loss then gets its first try at once.
        if (lostServers_.empty()) tries_ = 0;
    }
}

void ConnectionWatch::idle() {
    if (options_.reconnectSeconds <= 0 || lostServers_.empty()) return;
    const ULONGLONG now = GetTickCount64();
    if (now < nextTryAt_) return;
    ++tries_;
    const double wait = waitAfterTry(options_.reconnectSeconds, tries_);
    const int result = api_.reconnect();
    // 1 says the restart was carried out, not that the server is back: only
    // values that flow again say so.
    warn("monitor: reconnect try %d: OPCreconnect returned %d (%s); waiting %g s for values\n", tries_, result,
         result == 1 ? "the server is not back yet" : "the start failed", wait);
    // The clock is read again because reconnect may take long; counted from `now`, that time would
    // eat into the wait for values.
    nextTryAt_ = GetTickCount64() + static_cast<ULONGLONG>(wait * 1000.0);
}

}  // namespace monitor
