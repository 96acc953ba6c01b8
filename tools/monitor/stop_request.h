// Ctrl+C, Ctrl+Break and closing the console ask the monitor to stop; the
// main thread then disconnects, after its loop has ended.
#pragma once

namespace monitor {

void installStopHandler();
bool stopRequested();

}  // namespace monitor
