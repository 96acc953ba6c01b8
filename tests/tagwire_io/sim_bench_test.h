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
