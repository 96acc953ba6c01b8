// For a test program run with --sim-exe: ends simserver.exe after the
// program's last test (the run fails if the server does not end).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sim_exe_link.h"

namespace simlink {

class ExeSession : public ::testing::Environment {
public:
    void TearDown() override {
        std::string problem;
        EXPECT_TRUE(disconnect(&problem)) << problem;
    }
};

// Registers the session with gtest when the program reaches the EXE; call
// once, before RUN_ALL_TESTS (a namespace-scope initializer does).
inline ::testing::Environment* endServerAfterLastTest() {
    return requested() ? ::testing::AddGlobalTestEnvironment(new ExeSession) : nullptr;
}

}  // namespace simlink
