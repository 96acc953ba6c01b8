// The monitor's actions; each returns the process exit code.
#pragma once

#include "tools/host_support/tagwire_binding.h"
#include "tools/monitor/options.h"
#include "tools/monitor/session.h"

namespace monitor {

// Only this action runs without a Session: run() calls it before one is created, so no
// configuration has to load. The others get a session that has connected and checked its servers.
int listServers(const TagwireApi& api);
int listItems(const TagwireApi& api, Session& session, const Options& options);
int watch(Session& session, const Options& options);
int readOne(const TagwireApi& api, Session& session, const Options& options);
int writeOne(const TagwireApi& api, Session& session, const Options& options);
int readMany(const TagwireApi& api, Session& session, const Options& options);
int writeMany(const TagwireApi& api, Session& session, const Options& options);

}  // namespace monitor
