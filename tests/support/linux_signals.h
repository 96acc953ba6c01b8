// Signals from Linux to this Wine prefix's processes, for a test program that
// tests/support/linux_signals.sh runs (its CTest entry comes from
// tw_add_linux_signals_test in cmake/WineTests.cmake): SIGKILL ends a
// process from outside, as a crash or a kill -9 does; SIGSTOP freezes it, so
// that it stops answering without ending, and SIGCONT lets it go on. Every
// process the script stopped is continued when the program ends, whatever
// the way.
#pragma once

#include <string>

namespace linuxsignals {

enum class Signal { Kill, Stop, Cont };

// Whether the program runs under linux_signals.sh.
bool available();

// Sends the signal to every process of this prefix that runs `program` (a
// file name such as "simserver.exe") and waits until it took effect: killed
// processes ended, stopped ones have every thread stopped, continued ones
// none. False with the reason (also when not run by the script, or when no
// such process runs).
bool send(Signal signal, const char* program, std::string* problem);

}  // namespace linuxsignals
