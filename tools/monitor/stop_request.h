// Ctrl+C, Ctrl+Break and closing the console ask the monitor to stop; the
// main thread then disconnects, after its loop has ended.
#pragma once

namespace monitor {

void installStopHandler();
bool stopRequested();
// A stop asked for by the program itself (a host that runs the monitor's
// pieces, such as a test), and taking it back before the next run.
void requestStop();
void clearStopRequest();

}  // namespace monitor
