// The watchdog: one thread that looks at every running worker a few times a
// second and abandons one whose call into its server has gone unanswered
// for the answer time, so that a silent server is reported even when no
// caller waits for it (a cyclic read, the liveness check, a subscription).
// Callers that wait for a worker look for themselves; the watchdog covers
// the rest. The thread runs while a worker is watched, keeps the library
// loaded meanwhile, and ends when the last one is unwatched.
#pragma once

#include <memory>

namespace toolkit {

class ServerConnection;

// Watches the connection's worker until unwatch; false when the watchdog
// thread cannot be started (the connection then has no watchdog, and only
// its waiting callers abandon it).
bool watch(const std::shared_ptr<ServerConnection>& connection);
void unwatch(const ServerConnection* connection);

}  // namespace toolkit
