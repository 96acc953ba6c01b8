// The monitor under a system locale whose decimal separator is a comma (this
// program runs under de_DE, against tagwire.dll and the simulation server
// loaded here): a number written with the locale's thousands separator is
// read back as the same number, the other separator still gives a
// difference, and CSV lines are separated by ';'.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/monitor/monitor_host.h"
#include "tests/support/sim_server_loader.h"
#include "tools/monitor/change_printer.h"
#include "tools/monitor/commands.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/session.h"
#include "tools/monitor/stop_request.h"
#include "tools/monitor/value_compare.h"
#include "tools/simserver/simserver_control.h"

using namespace monitor;

namespace {

class MonitorDecimalComma : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string problem;
        sim = simControls(&problem);
        ASSERT_NE(sim, nullptr) << problem;
        ASSERT_TRUE(loadTagwire("tagwire.dll", api, problem)) << problem;
        useResultTexts(api);
        config = buildMonitorConfig("monitor_decimal_comma",
                                    "[server]\nname = \"S\"\nclass id = " SIMSERVER_CLSID_DA30_TEXT "\n"
                                    "[group]\nname = \"G\"\nupdate rate = 100\nretrieval = cyclic\n"
                                    "[item]\nid = \"Static.R8\"\n",
                                    &problem);
        ASSERT_EQ(problem, "");
    }

    void SetUp() override {
        ASSERT_NE(sim, nullptr);
        sim->reset();
        sim->runSimulation(0);
        clearStopRequest();
        setConsoleSink([this](bool warning, const std::string& text) { printed.add(warning, text); });
        api.setNSdelimiter(options.delimiter);
        api.setFilterMode(options.filterMode);
        options.action = Action::Write;
        options.path = "S/G/Static.R8";
    }
    void TearDown() override {
        setConsoleSink(nullptr);
        sim->reset();
    }

    int write(const std::string& value) {
        options.value = value;
        Session session(api, options);
        const int connected = session.connect(config);
        if (connected != kExitOk) return connected;
        if (!session.checkServers()) return kExitServer;
        return writeOne(api, session, options);
    }

    static SimControls* sim;
    static TagwireApi api;
    static std::string config;
    Options options;
    Printed printed;
};

SimControls* MonitorDecimalComma::sim = nullptr;
TagwireApi MonitorDecimalComma::api;
std::string MonitorDecimalComma::config;

}  // namespace

TEST_F(MonitorDecimalComma, TheLocaleHasADecimalComma) {
    // Without it the cases below would show nothing.
    const NumberSeparators separators = systemNumberSeparators();
    ASSERT_EQ(separators.decimal, ",");
    ASSERT_EQ(separators.thousands, ".");
}

// The read-back compares numbers as numbers: "1.234,5" is stored as 1234.5
// and comes back as "1234,5", which is what was written. A point that groups
// no thousands ("12.5") is refused by the library before anything is sent:
// the item keeps the value written before it.
TEST_F(MonitorDecimalComma, ReadsBackNumbersAsTheSystemReadsThem) {
    struct Case {
        const char* value;
        int exitCode;
        const char* readBack;
    };
    const Case cases[] = {
        {"1.234,5", kExitOk, "1234,5"},
        {"12,50", kExitOk, "12,5"},
        {"12.5", kExitRequestFailed, "12,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        printed.clear();
        EXPECT_EQ(write(c.value), c.exitCode) << printed.all();
        EXPECT_GE(printed.find(std::string("^O .* S/G/Static.R8 = ") + c.readBack + "  GOOD"), 0) << printed.all();
        EXPECT_EQ(printed.find("differs") >= 0, c.exitCode == kExitValueDiffers) << printed.all();
    }
}

// Under a decimal comma the CSV separator is ';', so that a spreadsheet of
// this locale splits the fields and a value needs no quotes.
TEST_F(MonitorDecimalComma, CsvLinesAreSeparatedBySemicolons) {
    options.format = OutputFormat::Csv;
    ASSERT_EQ(write("2,5"), kExitOk) << printed.all();
    EXPECT_GE(printed.find("^O time \\(UTC\\);path;value;quality;read result;write result$"), 0) << printed.all();
    EXPECT_GE(printed.find("^O \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z;S/G/Static\\.R8;2,5;GOOD;0x00000000 S_OK;"
                           "0x00000000 S_OK$"),
              0)
        << printed.all();
}
