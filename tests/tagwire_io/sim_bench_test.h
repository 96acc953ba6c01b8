// The fixture the item-access programs start from: tagwire.dll bound and the
// simulation server's controls at hand, the server reset. A derived SetUp
// calls this one first and returns when it failed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/tagwire_io/sim_bench.h"

class SimBenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        ASSERT_NE(tagwireApi(&problem), nullptr) << problem;
        sim_ = simControls(&problem);
        ASSERT_NE(sim_, nullptr) << problem;
        sim_->reset();
    }

    SimControls* sim_ = nullptr;
};

// The fixture of the programs that run the library hard from several threads
// (the lifecycle storm, the churn): the request record off (it would fill for
// nothing) and '/' as the path delimiter; afterwards the library
// disconnected, the delimiter and the server as they were.
class SimBenchRaceTest : public SimBenchTest {
protected:
    void SetUp() override {
        SimBenchTest::SetUp();
        if (HasFatalFailure()) return;
        sim_->recordEnable(0);
        tw().setNSdelimiter('/');
    }
    void TearDown() override {
        if (sim_ == nullptr) return;
        tw().disconnect();
        tw().setNSdelimiter(TAGWIRE_DEFAULT_DELIMITER);
        sim_->reset();
    }
};
