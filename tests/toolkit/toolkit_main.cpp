// The test program's main: COM in the multithreaded apartment on the main
// thread and the toolkit's services, as the library sets them up at load.
// With --sim-exe the tests reach the simulation as the local server
// simserver.exe, one server process for the whole run, ended (and its
// registration removed) at the end.
#include <gtest/gtest.h>

#include <objbase.h>

#include "tests/support/sim_exe_link.h"
#include "tests/toolkit/sim_fixture.h"
#include "toolkit/toolkit.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sim-exe") == 0) setSimOverExe(true);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    toolkit::startToolkit();
    int result = RUN_ALL_TESTS();
    toolkit::stopToolkit();
    if (simOverExe()) {
        std::string problem;
        if (!simlink::disconnect(&problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            result = 1;
        }
    }
    CoUninitialize();
    return result;
}
