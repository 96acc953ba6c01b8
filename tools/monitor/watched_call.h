// A call into tagwire that may take a while (the item list with descriptions
// asks every server for its items' descriptions), run on a thread of its own
// so that the monitor can tell the user how long it has been waiting and
// notice Ctrl+C meanwhile. A call into the library cannot be interrupted: a
// stop takes effect once the call has returned.
#pragma once

#include <functional>

namespace monitor {

// Runs `call` on a thread of its own and returns its result once it has
// returned. Meanwhile, on the calling thread: `onSecond(n)` after each full
// second n of the call, and `onStop()` once when a stop is requested.
int runWatched(const std::function<int()>& call, const std::function<void(int seconds)>& onSecond,
               const std::function<void()>& onStop);

}  // namespace monitor
