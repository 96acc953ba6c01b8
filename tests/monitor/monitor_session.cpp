// The local simulation server of the monitor tests: started for the test
// program's run (the example configuration names it), back to its default
// address space before each test, ended after the last one.
#include <gtest/gtest.h>

#include "tests/support/sim_exe_link.h"

namespace {

class LocalServerSession : public ::testing::Environment {
public:
    void SetUp() override {
        std::string problem;
        ASSERT_TRUE(simlink::connect(&problem)) << problem;
    }
    void TearDown() override {
        std::string problem;
        EXPECT_TRUE(simlink::disconnect(&problem)) << problem;
    }
};

// Each test meets the simulation as a fresh server start would show it.
class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (simlink::connected()) simlink::sim_reset();
    }
};

const auto* const kSession = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return ::testing::AddGlobalTestEnvironment(new LocalServerSession);
}();

}  // namespace
