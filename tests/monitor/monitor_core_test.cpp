// The monitor's own pieces: command line, result texts, list parsing, change lines.
#include <gtest/gtest.h>

#include "tools/monitor/change_entry.h"
#include "tools/monitor/change_printer.h"
#include "tools/monitor/console.h"
#include "tools/monitor/item_list.h"
#include "tools/monitor/options.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/value_compare.h"

using namespace monitor;

// One Options object goes through every parse here, so a call must not count the action left by
// the one before: --list-items is accepted although the object last held a multiple write, while
// two actions in one command line are refused.
TEST(MonitorOptions, ParsesActionsAndSettings) {
    Options o;
    std::string error;
    // The argument list starts after the program name. ASSERT stops the test on failure, as the
    // checks below would read settings that were never parsed.
    ASSERT_TRUE(parseOptions({"my.osf", "--seconds", "2.5", "--changes", "7", "--delimiter", "0xBA"}, o, error))
        << error;
    EXPECT_EQ(o.action, Action::Watch);
    EXPECT_EQ(o.config, "my.osf");
    EXPECT_DOUBLE_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.changes, 7);
    // 0xBA is 186, above 127, so a delimiter held in a signed char would come back as -70 and not
    // match.
    EXPECT_EQ(o.delimiter, 0xBA);

    ASSERT_TRUE(parseOptions({"--write", "S/G/I", "-5", "--delimiter", "|"}, o, error)) << error;
    EXPECT_EQ(o.action, Action::Write);
    EXPECT_EQ(o.path, "S/G/I");
    EXPECT_EQ(o.value, "-5");  // a value that looks like an option is still the value
    EXPECT_EQ(o.delimiter, '|');

    ASSERT_TRUE(parseOptions({"--write-multiple", "p.txt", "v.txt"}, o, error)) << error;
    EXPECT_EQ(o.pathsFile, "p.txt");
    EXPECT_EQ(o.valuesFile, "v.txt");
    ASSERT_TRUE(parseOptions({"--list-items", "--descriptions"}, o, error)) << error;
    EXPECT_TRUE(o.descriptions);
    // A negative number means off. Zero cannot be used for that, since --reconnect 0 is refused as
    // input.
    EXPECT_LT(o.reconnectSeconds, 0) << "no reconnecting unless asked for";
    ASSERT_TRUE(parseOptions({"--reconnect", "2.5"}, o, error)) << error;
    EXPECT_DOUBLE_EQ(o.reconnectSeconds, 2.5);
}

TEST(MonitorOptions, RefusesBadCommandLines) {
    // Each row breaks one rule: a missing or empty operand, a number that is malformed, negative
    // or fractional where a count is needed, two actions or two configurations, an unknown option,
    // or a setting that does not fit the action. 0x100 is 256, one more than a byte holds.
    const std::vector<std::vector<std::string>> bad = {
        {"--seconds"},
        {"--seconds", "soon"},
        {"--seconds", "-1"},
        {"--changes", "1.5"},
        {"--read"},
        {"--write", "S/G/I"},
        {"--read", "a", "--list-items"},
        {"--descriptions"},
        {"--delimiter", "ab"},
        {"--delimiter", "0x100"},
        {"--frobnicate"},
        {"one.osf", "two.osf"},
        {"--read", ""},
        {"--reconnect"},
        {"--reconnect", "0"},
        {"--reconnect", "soon"},
        {"--read", "S/G/I", "--reconnect", "1"},
    };
    for (const auto& args : bad) {
        // Fresh objects on each pass, so a message left by an earlier row cannot satisfy the check
        // that error is filled.
        Options o;
        std::string error;
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(parseOptions(args, o, error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
    }
}

TEST(MonitorResultText, NamesOpcAndSystemCodes) {
    struct Case {
        int32_t code;
        const char* expected;
    };
    // Codes with the top bit set do not fit a signed 32-bit integer, and brace initialization
    // rejects such a narrowing, hence the casts. 0x0004000E fits and needs none.
    const Case cases[] = {
        {0, "0x00000000 S_OK"},
        {static_cast<int32_t>(0xC0040007u), "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)"},
        {static_cast<int32_t>(0xC0040006u), "0xC0040006 OPC_E_BADRIGHTS (the item's access rights do not allow the operation)"},
        {0x0004000E, "0x0004000E OPC_S_CLAMP (a value written was accepted but clamped)"},
        // Success codes are never described by a system error text of the same number.
        {1, "0x00000001 S_FALSE (done, with errors for some items)"},
        {0x00000003, "0x00000003"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeResult(c.code), c.expected);
    // Codes with a Windows message keep that text after the name.
    std::string denied = describeResult(static_cast<int32_t>(0x80070005u));
    // rfind with position 0 tests only for a prefix. The text in the parentheses comes from
    // Windows and depends on its language, so it is not compared.
    EXPECT_EQ(denied.rfind("0x80070005 E_ACCESSDENIED (", 0), 0u) << denied;
    EXPECT_GT(denied.size(), std::string("0x80070005 E_ACCESSDENIED ()").size());
    // An unknown vendor code is shown as its number alone.
    EXPECT_EQ(describeResult(static_cast<int32_t>(0xE004F123u)).substr(0, 10), "0xE004F123");
    // An unknown code gives a null name, not an empty string, so a caller must check before using
    // it as text.
    EXPECT_EQ(resultName(static_cast<int32_t>(0xE004F123u)), nullptr);
}

TEST(MonitorLists, SplitsServerAndItemLists) {
    // Two lines make one server, description first. The command line keeps its quotes and
    // arguments unchanged.
    auto servers = parseServerList("Boiler server\nC:\\srv\\boiler.exe\nPress\n\"C:\\p\\press.exe\" -x\n");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].description, "Press");
    EXPECT_EQ(servers[1].executable, "\"C:\\p\\press.exe\" -x");

    // Four lines make one item: path, type code, access code, description. An empty description
    // still takes its line; if blank lines were skipped, S/G/C would become the description of
    // S/G/B.
    auto items = parseItemList("S/G/A\n5\nb\nTemperature\nS/G/B\nE\nr\n\nS/G/C\n0\nu\n\n");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].path, "S/G/A");
    EXPECT_STREQ(typeName(items[0].typeCode), "R8");
    EXPECT_STREQ(accessName(items[0].access), "read/write");
    EXPECT_EQ(items[0].description, "Temperature");
    EXPECT_STREQ(typeName(items[1].typeCode), "ARRAY|BSTR");
    EXPECT_EQ(items[1].description, "");
    EXPECT_EQ(items[2].typeCode, '0');
    EXPECT_EQ(items[2].access, 'u');
    EXPECT_TRUE(parseItemList("").empty());
    EXPECT_STREQ(typeName('V'), "ARRAY|CY");
    // Two different fallbacks: F is reported as "other", z as a question mark.
    EXPECT_STREQ(typeName('F'), "other");
    EXPECT_STREQ(typeName('z'), "?");
}

TEST(MonitorChangeLine, ShowsEveryFieldReadably) {
    ChangeEntry e;
    e.path = "S/G/I";
    e.value = "42";
    e.time = "12:34:56.789";
    // The quality text ends in a blank. The expected line still has exactly two spaces after GOOD,
    // the same gap as between the other fields.
    e.quality = "GOOD ";
    e.readResult = 0;
    e.writeResult = static_cast<int32_t>(0xC0040006u);
    EXPECT_EQ(formatChangeLine(e),
              "12:34:56.789 UTC  S/G/I = 42  GOOD  read 0x00000000 S_OK  write 0xC0040006 OPC_E_BADRIGHTS (the "
              "item's access rights do not allow the operation)");
    EXPECT_TRUE(isUnreachableQuality("BAD (not connected)"));
    EXPECT_TRUE(isUnreachableQuality("BAD (comm failure)"));
    // Bad quality alone does not count as unreachable; a configuration error is bad too, but gives
    // false.
    EXPECT_FALSE(isUnreachableQuality("BAD (config error)"));
    EXPECT_FALSE(isUnreachableQuality("GOOD "));
}

TEST(MonitorValueCompare, TellsTheSameValueWrittenDifferentlyFromAnother) {
    struct Case {
        const char* written;
        const char* readBack;
        const char* decimal;
        bool same;
    };
    // Numbers are compared by value with the given decimal separator: under a comma, 12,50 and
    // 12,5 are both 12.5. Other text must match exactly, including case, and an empty string does
    // not equal 0.
    const Case cases[] = {
        {"777", "777", ".", true},
        {"written text", "written text", ".", true},
        {"12.50", "12.5", ".", true},
        {"0x10", "16", ".", true},
        {"true", "1", ".", true},
        {"FALSE", "0", ".", true},
        {"0.1", "0.1000000015", ".", true},  // an R4 gives back about seven digits
        {"12,5", "125", ".", false},         // the comma was read as a thousands separator
        {"12.5", "125", ",", false},         // the point was, under a German locale
        {"12,50", "12,5", ",", true},
        {"1.5", "1,5", ",", false},
        {"text", "Text", ".", false},
        {"", "0", ".", false},
        {"5", "", ".", false},
        {"1 000", "1000", ".", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameValue(c.written, c.readBack, c.decimal), c.same)
            << c.written << " / " << c.readBack << " / " << c.decimal;
    }
}

TEST(MonitorCsv, QuotesFieldsAsRfc4180Asks) {
    struct Case {
        const char* text;
        const char* field;
    };
    // A comma, quote, CR or LF makes the field quoted, and inner quotes are doubled, so a field
    // ending in a quote ends in three. Blanks, apostrophes and parentheses need no quoting.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"12,5", "\"12,5\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)",
         "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)"},
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.text), c.field) << c.text;

    ChangeEntry e;
    e.path = "S/G/I";
    e.value = "1,5";
    e.time = "12:34:56.789";
    e.quality = "GOOD ";
    // Only the write result is set; the read result expected below as S_OK relies on a new
    // ChangeEntry starting at zero.
    e.writeResult = static_cast<int32_t>(0xC0040006u);
    EXPECT_EQ(formatCsvLine(e), "12:34:56.789,S/G/I,\"1,5\",GOOD,0x00000000 S_OK,0xC0040006 OPC_E_BADRIGHTS (the item's "
                                "access rights do not allow the operation)");
    EXPECT_STREQ(kCsvHeader, "time (UTC),path,value,quality,read result,write result");

    // The printer: the header once, records ending in CR LF, other lines to stderr.
    std::vector<std::pair<bool, std::string>> printed;
    setConsoleSink([&](bool warning, const std::string& text) { printed.emplace_back(warning, text); });
    ChangePrinter printer(OutputFormat::Csv);
    printer.print(e);
    printer.note("written");
    printer.print(e);
    // The sink holds a reference to the local vector, so it must be removed before the test
    // returns.
    setConsoleSink(nullptr);
    const std::string record = formatCsvLine(e) + "\r\n";
    const std::vector<std::pair<bool, std::string>> expected = {
        {false, std::string(kCsvHeader) + "\r\n"}, {false, record}, {true, "written\n"}, {false, record}};
    EXPECT_EQ(printed, expected);

    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--format", "csv", "--seconds", "1"}, o, error)) << error;
    EXPECT_EQ(o.format, OutputFormat::Csv);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--format"}, {"--format", "xml"}, {"--format", "csv", "--list-items"}, {"--format", "csv", "--list-servers"}}) {
        EXPECT_FALSE(parseOptions(bad, o, error)) << bad.back();
    }
}

// Text for a console is widened from the ANSI code page; only a console gets
// it so, files and pipes get the bytes.
TEST(MonitorConsole, WidensAnsiTextForAConsoleOnly) {
    // The literals are split because a hex escape takes in every hex digit after it: the e after
    // DF and the C after B0 would otherwise join the escape.
    EXPECT_EQ(widenedText("Gr\xFC\xDF" "e \xB0" "C", 1252), L"Gr\u00FC\u00DF" L"e \u00B0" L"C");
    // The same byte would be a Latin letter in code page 1252, so this shows that the page
    // argument is used.
    EXPECT_EQ(widenedText("\xC4", 1251), L"\u0414");
    EXPECT_EQ(widenedText("", 1252), L"");

    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    EXPECT_FALSE(isConsole(read));
    EXPECT_FALSE(isConsole(write));
    CloseHandle(read);
    CloseHandle(write);
    char temp[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    GetTempFileNameA(temp, "mon", 0, name);
    // GetTempFileNameA has already created the file, so CREATE_NEW would fail here. Closing the
    // handle deletes it.
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(isConsole(file));
    CloseHandle(file);
    // GetStdHandle can return either of these two values, null when the process has no such handle
    // and INVALID_HANDLE_VALUE on failure.
    EXPECT_FALSE(isConsole(nullptr));
    EXPECT_FALSE(isConsole(INVALID_HANDLE_VALUE));
}
