// The monitor's own pieces: command line, result texts, list parsing, change
// lines, CSV, number comparison, command-line text, load failures.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/host_support/tagwire_binding.h"
#include "tools/monitor/ansi_arguments.h"
#include "tools/monitor/change_entry.h"
#include "tools/monitor/change_printer.h"
#include "tools/monitor/console.h"
#include "tools/monitor/item_list.h"
#include "tools/monitor/options.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/value_compare.h"

using namespace monitor;

// One Options object goes through five parses in a row. A second action in the same command line
// is refused (see RefusesBadCommandLines), but one left in o by an earlier parse must not make the
// next one fail, or the step from --write to --write-multiple would break here.
TEST(MonitorOptions, ParsesActionsAndSettings) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"my.osf", "--seconds", "2.5", "--changes", "7", "--delimiter", "0xBA"}, o, error))
        << error;
    EXPECT_EQ(o.action, Action::Watch);
    EXPECT_EQ(o.config, "my.osf");
    EXPECT_DOUBLE_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.changes, 7);
    // The option takes a hexadecimal byte or the character itself. The field has to hold bytes
    // above 0x7F as positive numbers: in a signed 8-bit field 0xBA would be -70, and this
    // comparison with 186 would fail.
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
    // A negative number stands for "off". Zero is no second way to say it: "--reconnect 0" is
    // among the refused command lines below.
    EXPECT_LT(o.reconnectSeconds, 0) << "no reconnecting unless asked for";
    ASSERT_TRUE(parseOptions({"--reconnect", "2.5"}, o, error)) << error;
    EXPECT_DOUBLE_EQ(o.reconnectSeconds, 2.5);
}

// A refusal has two parts, the false result and a message. The rows cover a missing or malformed
// argument, two actions at once, an option that does not go with the action (--descriptions
// without --list-items, --reconnect with --read), a delimiter that is not one byte (0x100 is 256),
// a second configuration file and an empty path.
TEST(MonitorOptions, RefusesBadCommandLines) {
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
        // Options and message are new for each row, so a text left by an earlier refusal cannot
        // pass for this row's message.
        Options o;
        std::string error;
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(parseOptions(args, o, error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
    }
}

namespace {

// The result texts come from tagwire.dll, bound once for this program.
void bindResultTexts() {
    // The first successful call loads the DLL, and later calls return at the module check. After a
    // failed load the module is still null (MonitorLoadFailure checks that), so the next call
    // tries again. ASSERT_TRUE leaves only this function: the calling test goes on, and its own
    // comparisons run without bound texts.
    static TagwireApi api;
    if (api.module) return;
    std::string error;
    ASSERT_TRUE(loadTagwire("tagwire.dll", api, error)) << error;
    useResultTexts(api);
}

}  // namespace

// A result is shown as eight upper-case hexadecimal digits, then the name, then an explanation in
// parentheses. What is not known falls away step by step: a failure code without a name may still
// have a Windows text, and a code without either is the bare number.
TEST(MonitorResultText, NamesOpcAndSystemCodes) {
    bindResultTexts();
    struct Case {
        int32_t code;
        const char* expected;
    };
    // Codes with the top bit set do not fit into int32_t as written, and a braced initializer does
    // not accept such a narrowing, hence the casts. Code 3 is the row to keep when the lookup
    // changes: Windows has an error 3 with a text of its own, but as a result code 3 means success
    // and must stay bare.
    const Case cases[] = {
        {0, "0x00000000 S_OK"},
        {static_cast<int32_t>(0xC0040007u), "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)"},
        {static_cast<int32_t>(0xC0040006u), "0xC0040006 OPC_E_BADRIGHTS (the item's access rights do not allow the operation)"},
        {0x0004000E, "0x0004000E OPC_S_CLAMP (the value written was accepted but clamped to the item's limits)"},
        // Success codes are never described by a system error text of the same number.
        {1, "0x00000001 S_FALSE (done, with errors for some items)"},
        {0x00000003, "0x00000003"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeResult(c.code), c.expected);
    EXPECT_EQ(describeResult(static_cast<int32_t>(0x80070005u)),
              "0x80070005 E_ACCESSDENIED (access denied: DCOM or the server refused this user)");
    // A code tagwire has no name for keeps Windows' text, without its full stop.
    const std::string notFound = describeResult(static_cast<int32_t>(0x80070002u));
    // Windows words this text in the system's language, so only the frame around it is checked.
    // rfind with position 0 can match at the start only, which makes it a "begins with" test.
    EXPECT_EQ(notFound.rfind("0x80070002 (", 0), 0u) << notFound;
    // The empty frame is 13 characters long, so anything longer has some text between the
    // parentheses.
    EXPECT_GT(notFound.size(), std::string("0x80070002 ()").size()) << notFound;
    EXPECT_EQ(notFound.back(), ')') << notFound;
    EXPECT_NE(notFound[notFound.size() - 2], '.') << notFound;
    // An unknown vendor code is shown as its number alone.
    EXPECT_EQ(describeResult(static_cast<int32_t>(0xE004F123u)), "0xE004F123");
    // resultName gives the name alone, without number or explanation, and an empty string when
    // there is none.
    EXPECT_EQ(resultName(static_cast<int32_t>(0xE004F123u)), "");
    EXPECT_EQ(resultName(static_cast<int32_t>(0x8001011Fu)), "RPC_E_TIMEOUT");
}

// A DLL that does not load is reported with its real Windows error and text;
// a file that is no DLL of this program's bitness (error 193) with the folder
// of the package that holds the right one.
TEST(MonitorLoadFailure, GivesTheWindowsErrorAndWhereTheDllBelongs) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA returns the path with its final backslash, so the name can follow directly. The
    // process ID keeps two runs at the same time out of each other's folder.
    const std::string folder = std::string(temp) + "monitor_load_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string notADll = folder + "tagwire.dll";
    // The stream is a temporary, closed at the end of this statement. The file is therefore
    // complete and no longer open for writing when loadTagwire gets to it.
    std::ofstream(notADll, std::ios::binary) << "this is no DLL of any bitness\r\n";
    struct Case {
        std::string path;
        const char* said;
        const char* notSaid;
    };
    const std::string folderOfThisBitness = sizeof(void*) == 8 ? "bin\\x64" : "bin\\x86";
    // The first path lies in a subfolder that is never created, so Windows finds no module (126).
    // The second file exists but is no executable image (193). "error 0" would show up if the
    // error code were read only after another call had reset it.
    const Case cases[] = {
        {folder + "missing\\tagwire.dll", "Windows error 126 (", "error 0"},
        {notADll, "Windows error 193 (", "error 0"},
    };
    for (const Case& c : cases) {
        TagwireApi api;
        std::string error;
        ASSERT_FALSE(loadTagwire(c.path, api, error)) << c.path;
        EXPECT_NE(error.find("cannot load " + c.path + ": " + c.said), std::string::npos) << error;
        EXPECT_EQ(error.find(c.notSaid), std::string::npos) << error;
        EXPECT_EQ(api.module, nullptr);
    }
    TagwireApi api;
    std::string error;
    // The hint depends on the bitness this test was built for: with 8-byte pointers the message
    // must say "64-bit" and name bin\x64, otherwise "32-bit" and bin\x86.
    ASSERT_FALSE(loadTagwire(notADll, api, error));
    EXPECT_NE(error.find("is a " + std::string(sizeof(void*) == 8 ? "64" : "32") + "-bit program, take the DLL from "
                         "the package's " + folderOfThisBitness + " folder"),
              std::string::npos)
        << error;
    // RemoveDirectoryA removes only an empty folder, so the file has to go first.
    DeleteFileA(notADll.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST(MonitorLists, SplitsServerAndItemLists) {
    // A server takes two lines, description and command line. Quotes and arguments stay in the
    // second one as they are, so the four lines here give two entries.
    auto servers = parseServerList("Boiler server\nC:\\srv\\boiler.exe\nPress\n\"C:\\p\\press.exe\" -x\n");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].description, "Press");
    EXPECT_EQ(servers[1].executable, "\"C:\\p\\press.exe\" -x");

    // An item takes four lines: path, type code, access code, description. An empty line is an
    // empty description and not a gap between items. If it were skipped, "S/G/C" would become the
    // description of S/G/B and everything after it would shift.
    auto items = parseItemList("S/G/A\n5\nb\nTemperature\nS/G/B\nE\nr\n\nS/G/C\n0\nu\n\n");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].path, "S/G/A");
    EXPECT_STREQ(typeName(items[0].typeCode), "R8");
    EXPECT_STREQ(accessName(items[0].access), "read/write");
    EXPECT_EQ(items[0].description, "Temperature");
    EXPECT_STREQ(typeName(items[1].typeCode), "ARRAY|BSTR");
    EXPECT_EQ(items[1].description, "");
    // The codes are kept as the characters received; typeName and accessName turn them into words
    // only for display.
    EXPECT_EQ(items[2].typeCode, '0');
    EXPECT_EQ(items[2].access, 'u');
    EXPECT_TRUE(parseItemList("").empty());
    EXPECT_STREQ(typeName('V'), "ARRAY|CY");
    // Two fallbacks are kept apart: 'F' is a code with the general name "other", 'z' is no code
    // that typeName knows.
    EXPECT_STREQ(typeName('F'), "other");
    EXPECT_STREQ(typeName('z'), "?");
}

TEST(MonitorChangeLine, ShowsEveryFieldReadably) {
    bindResultTexts();
    ChangeEntry e;
    e.path = "S/G/I";
    e.value = "42";
    e.time = "12:34:56.789";
    // The quality arrives with a space at its end. The expected line still has the usual gap of
    // two spaces before "read", which the change-line pattern in monitor_test.cpp also counts on.
    e.quality = "GOOD ";
    e.readResult = 0;
    e.writeResult = static_cast<int32_t>(0xC0040006u);
    EXPECT_EQ(formatChangeLine(e),
              "12:34:56.789 UTC  S/G/I = 42  GOOD  read 0x00000000 S_OK  write 0xC0040006 OPC_E_BADRIGHTS (the "
              "item's access rights do not allow the operation)");
    // Only lost contact counts as unreachable. A configuration error is a bad quality as well, but
    // it must not be taken for a server that is gone.
    EXPECT_TRUE(isUnreachableQuality("BAD (not connected)"));
    EXPECT_TRUE(isUnreachableQuality("BAD (comm failure)"));
    EXPECT_FALSE(isUnreachableQuality("BAD (config error)"));
    EXPECT_FALSE(isUnreachableQuality("GOOD "));
}

TEST(MonitorValueCompare, TellsTheSameValueWrittenDifferentlyFromAnother) {
    // The decimal separator comes first, the thousands separator second. Handing them in keeps the
    // rows independent of the locale of the machine that runs the test.
    const NumberSeparators english{".", ","};
    const NumberSeparators german{",", "."};
    struct Case {
        const char* written;
        const char* readBack;
        NumberSeparators separators;
        bool same;
    };
    // Equal texts are the same; otherwise both sides must be numbers under the given separators.
    // For "1.234,5" in German the point groups three digits and drops out, the comma is the
    // decimal one, and 1234.5 equals "1234,5". In English the same text is no number, so the
    // differing texts decide. 0.1 and 0.1000000015 differ by 1.5 parts in 100 million, which has
    // to pass. An empty text is not zero, and a space groups nothing.
    const Case cases[] = {
        {"777", "777", english, true},
        {"written text", "written text", english, true},
        {"12.50", "12.5", english, true},
        {"0x10", "16", english, true},
        {"true", "1", english, true},
        {"FALSE", "0", english, true},
        {"0.1", "0.1000000015", english, true},  // an R4 gives back about seven digits
        {"12,5", "125", english, false},         // the comma was read as a thousands separator
        {"12.5", "125", german, false},          // the point was, under a German locale
        {"12,50", "12,5", german, true},
        {"1.5", "1,5", german, false},
        {"text", "Text", english, false},
        {"", "0", english, false},
        {"5", "", english, false},
        {"1 000", "1000", english, false},
        // Numbers as numbers: thousands separators that group three digits.
        {"1.234,5", "1234,5", german, true},
        {"1,234.5", "1234.5", english, true},
        {"1,000", "1000", english, true},
        {"-1.000.000", "-1000000", german, true},
        {"1,2345", "12345", english, false},  // not grouped in threes: not the number it looks like
        {"1.234,5", "1234,5", english, false},
        {"1e3", "1000", english, true},
        {"2,5e-1", "0,25", german, true},
        {"-0x10", "-16", english, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameValue(c.written, c.readBack, c.separators), c.same)
            << c.written << " / " << c.readBack << " / " << c.separators.decimal;
    }
}

TEST(MonitorCsv, QuotesFieldsAsRfc4180Asks) {
    bindResultTexts();
    struct Case {
        const char* text;
        char separator;
        const char* field;
    };
    // A field is quoted when it holds the separator in use, a quote, a CR or an LF, and quotes
    // inside it are doubled: say "hi" becomes "say ""hi""". Since the separator decides, 12,5 is
    // quoted under ',' and left bare under ';'.
    const Case cases[] = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"12,5", ',', "\"12,5\""},
        {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"cr\r", ',', "\"cr\r\""},
        {"0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)", ',',
         "0xC0040007 OPC_E_UNKNOWNITEMID (the item ID is not in the server's address space)"},
        // With ';' a decimal comma needs no quotes, a ';' does.
        {"12,5", ';', "12,5"},
        {"a;b", ';', "\"a;b\""},
        {"tab\tin", '\t', "\"tab\tin\""},
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.text, c.separator), c.field) << c.text;

    // A fixed moment replaces the clock. At 13:00 on 2 January the entry's 12:34:56.789 is some 25
    // minutes old, so the record gets the same date.
    SYSTEMTIME now{};
    now.wYear = 2024;
    now.wMonth = 1;
    now.wDay = 2;
    now.wHour = 13;
    // readResult is not set here: the "0x00000000 S_OK" expected for the read comes from the
    // default of ChangeEntry.
    ChangeEntry e;
    e.path = "S/G/I";
    e.value = "1,5";
    e.time = "12:34:56.789";
    e.quality = "GOOD ";
    e.writeResult = static_cast<int32_t>(0xC0040006u);
    EXPECT_EQ(formatCsvLine(e, ',', now),
              "2024-01-02T12:34:56.789Z,S/G/I,\"1,5\",GOOD,0x00000000 S_OK,0xC0040006 OPC_E_BADRIGHTS (the item's "
              "access rights do not allow the operation)");
    EXPECT_EQ(formatCsvLine(e, ';', now),
              "2024-01-02T12:34:56.789Z;S/G/I;1,5;GOOD;0x00000000 S_OK;0xC0040006 OPC_E_BADRIGHTS (the item's "
              "access rights do not allow the operation)");
    EXPECT_EQ(csvHeader(','), "time (UTC),path,value,quality,read result,write result");
    EXPECT_EQ(csvHeader(';'), "time (UTC);path;value;quality;read result;write result");
    // The argument is the decimal separator, not the one wanted. A decimal comma rules the comma
    // out between fields, because nearly every fraction would then need quotes.
    EXPECT_EQ(defaultCsvSeparator(","), ';') << "a decimal comma";
    EXPECT_EQ(defaultCsvSeparator("."), ',');

    // The printer: the header once, records ending in CR LF, other lines to stderr.
    std::vector<std::pair<bool, std::string>> printed;
    // The sink holds a reference to printed, so it is taken out again below before the test ends.
    // The printer gets its time from a function too, which lets its records match those formatted
    // with now.
    setConsoleSink([&](bool warning, const std::string& text) { printed.emplace_back(warning, text); });
    ChangePrinter printer(OutputFormat::Csv, ';', [&] { return now; });
    printer.print(e);
    printer.note("written");
    printer.print(e);
    setConsoleSink(nullptr);
    // Two changes and a note make four entries: the header goes out before the first record only,
    // and the note ends in a plain LF on the warning side, so it does not get into a redirected
    // table.
    const std::string record = formatCsvLine(e, ';', now) + "\r\n";
    const std::vector<std::pair<bool, std::string>> expected = {
        {false, csvHeader(';') + "\r\n"}, {false, record}, {true, "written\n"}, {false, record}};
    EXPECT_EQ(printed, expected);

    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--format", "csv", "--seconds", "1"}, o, error)) << error;
    EXPECT_EQ(o.format, OutputFormat::Csv);
    EXPECT_EQ(o.csvSeparator, 0) << "by the locale unless asked for";
    ASSERT_TRUE(parseOptions({"--format", "csv", "--csv-separator", ";"}, o, error)) << error;
    EXPECT_EQ(o.csvSeparator, ';');
    ASSERT_TRUE(parseOptions({"--format", "csv", "--csv-separator", "tab"}, o, error)) << error;
    EXPECT_EQ(o.csvSeparator, '\t');
    // A separator needs the csv format, the format needs an action that prints changes, and the
    // separator is one character or "tab". A quote is refused because it could not be told from
    // the quoting.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--format"}, {"--format", "xml"}, {"--format", "csv", "--list-items"}, {"--format", "csv", "--list-servers"},
             {"--csv-separator", ";"}, {"--format", "csv", "--csv-separator", "ab"},
             {"--format", "csv", "--csv-separator", "\""}, {"--format", "csv", "--csv-separator"}}) {
        EXPECT_FALSE(parseOptions(bad, o, error)) << bad.back();
    }
}

// tagwire gives the time of day only: the date put before it is the one
// that makes the moment nearest to now, across midnight, month and year ends.
TEST(MonitorCsv, DatesTheTimeOfDayByTheNearestDay) {
    auto at = [](WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
        SYSTEMTIME t{};
        t.wYear = year;
        t.wMonth = month;
        t.wDay = day;
        t.wHour = hour;
        t.wMinute = minute;
        t.wSecond = second;
        return t;
    };
    struct Case {
        const char* time;
        SYSTEMTIME now;
        const char* expected;
    };
    // The second row shows the choice: at 00:00:05, 23:59:59.900 of the same day would be almost
    // 24 hours ahead, that of the day before is 5.1 seconds ago. The turning point is twelve
    // hours: at 17:59 the 06:00 of today is 11 h 59 min back and wins, at 18:01 it is 12 h 1 min
    // back and tomorrow's is nearer. A text that is no time of day, like hour 25, comes back
    // unchanged and without a date.
    const Case cases[] = {
        {"12:34:56.789", at(2024, 1, 2, 13, 0, 0), "2024-01-02T12:34:56.789Z"},
        {"23:59:59.900", at(2024, 1, 2, 0, 0, 5), "2024-01-01T23:59:59.900Z"},   // taken after midnight
        {"00:00:00.100", at(2024, 1, 1, 23, 59, 59), "2024-01-02T00:00:00.100Z"}, // a clock a little ahead
        {"23:00:00.000", at(2024, 3, 1, 1, 0, 0), "2024-02-29T23:00:00.000Z"},    // leap day
        {"23:30:00.000", at(2025, 1, 1, 0, 10, 0), "2024-12-31T23:30:00.000Z"},
        {"06:00:00.000", at(2024, 6, 15, 17, 59, 0), "2024-06-15T06:00:00.000Z"}, // within half a day
        {"06:00:00.000", at(2024, 6, 15, 18, 1, 0), "2024-06-16T06:00:00.000Z"},  // nearer tomorrow's
        {"garbled", at(2024, 1, 2, 13, 0, 0), "garbled"},
        {"25:00:00.000", at(2024, 1, 2, 13, 0, 0), "25:00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(isoTimestamp(c.time, c.now), c.expected) << c.time;
}

// What the user typed is warned about when the ANSI code page cannot hold it:
// tagwire then gets another text than the one typed.
TEST(MonitorArguments, TellsTextsTheAnsiCodePageCannotHold) {
    struct Case {
        const wchar_t* text;
        UINT codePage;
        bool exact;
    };
    // The code page is an argument, so the rows do not depend on the system's own: the same
    // Cyrillic text is exact in 1251 and lossy in 1252.
    const Case cases[] = {
        {L"plain 12.5", 1252, true},
        {L"Gr\u00FC\u00DFe \u00B0C", 1252, true},
        {L"\u03A9 ohm", 1252, false},   // no omega in 1252; a best fit would give 'O'
        {L"\u041F\u0440\u0438", 1251, true},
        {L"\u041F\u0440\u0438", 1252, false},
        {L"", 1252, true},
    };
    for (const Case& c : cases) EXPECT_EQ(convertsExactly(c.text, c.codePage), c.exact) << c.codePage;
    // An empty string means that there is nothing to warn about. Otherwise the warning quotes the
    // converted text, so that the user sees what was really passed on.
    EXPECT_EQ(lossyArgumentWarning("the value to write", L"plain", "plain", 1252), "");
    const std::string warning = lossyArgumentWarning("the value to write", L"\u03A9 ohm", "? ohm", 1252);
    EXPECT_NE(warning.find("the value to write holds characters that code page 1252"), std::string::npos) << warning;
    EXPECT_NE(warning.find("tagwire gets \"? ohm\""), std::string::npos) << warning;
}

// Text for a console is widened from the ANSI code page; only a console gets
// it so, files and pipes get the bytes.
TEST(MonitorConsole, WidensAnsiTextForAConsoleOnly) {
    // The literals are split because a hexadecimal escape takes in every hexadecimal digit after
    // it: without the break, the 'e' after \xDF and the 'C' after \xB0 would become part of the
    // escapes.
    EXPECT_EQ(widenedText("Gr\xFC\xDF" "e \xB0" "C", 1252), L"Gr\u00FC\u00DF" L"e \u00B0" L"C");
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
    // GetTempFileNameA has already created the file, so CREATE_ALWAYS opens it anew, and the flag
    // deletes it when the handle is closed.
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(isConsole(file));
    CloseHandle(file);
    // GetStdHandle can return either of these when a process has no usable standard handle, so
    // both must count as "no console".
    EXPECT_FALSE(isConsole(nullptr));
    EXPECT_FALSE(isConsole(INVALID_HANDLE_VALUE));
}
