/*
 * Terminates the simserver.exe processes it can open, waits for each to end, and restarts RPCSS if
 * it ended at least one. The once-only variant tries again on later calls until an attempt
 * succeeds.
 */
#include "tests/support/leftover_servers.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/rpcss_restart.h"

namespace simlink {
namespace {

std::vector<DWORD> serverProcesses() { return processesNamed("simserver.exe"); }

}  // namespace

// Returns how many processes it ended, 0 if there were none, or -1 on failure.
int endLeftoverServers(std::string* problem) {
    int ended = 0;
    for (DWORD id : serverProcesses()) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;  // ended meanwhile
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process is gone, so only the signalled handle counts
        // as its end.
        const bool gone = WaitForSingleObject(process, kTestDeadlineMs) == WAIT_OBJECT_0;
        CloseHandle(process);
        if (!gone) {
            *problem = "simserver.exe (" + std::to_string(id) + "), left running in this prefix, did not end";
            return -1;
        }
        ++ended;
    }
    if (ended > 0) {
        if (!restartRpcss(problem)) return -1;
        std::printf("ended %d simserver.exe left running in this prefix by an earlier program\n", ended);
        std::fflush(stdout);
    }
    return ended;
}

bool endLeftoverServersOnce(std::string* problem) {
    static bool done = false;
    if (!done) done = endLeftoverServers(problem) >= 0;
    return done;
}

}  // namespace simlink
