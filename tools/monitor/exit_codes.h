// Exit codes of the monitor, shown by --help and documented in docs/.
#pragma once

namespace monitor {

enum ExitCode {
    kExitOk = 0,              // done; every request answered
    kExitUsage = 1,           // bad command line
    kExitConfiguration = 2,   // configuration file missing or faulty
    kExitLibrary = 3,         // tagwire.dll missing or without an expected export
    kExitServer = 4,          // server not reachable or no item added, or the start of the configuration failed
    kExitItemNotFound = 5,    // an item path names no configured item
    kExitRequestFailed = 6,   // a read or write was refused or reported a failure
    kExitNoAnswer = 7,        // no answer arrived within the time allowed
    kExitValueDiffers = 8,    // a write was done, but the value read back is not the value written
};

}  // namespace monitor
