// Ctrl+C, Ctrl+Break and closing the console ask the monitor to stop; the
// main thread then disconnects (tagwire wants connect and disconnect on one thread).
#pragma once

namespace monitor {

void installStopHandler();
bool stopRequested();

}  // namespace monitor
