// The growable text object and the conversion between host text and wide text.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/codepage.h"
#include "toolkit/toolkit_text.h"

using toolkit::ToolkitText;

namespace {

// c_str() gives a terminated string even before anything was stored, and a null source counts as
// empty text in both assign and append.
TEST(ToolkitText, EmptyTextIsEmptyString) {
    ToolkitText text;
    ASSERT_NE(nullptr, text.c_str());
    EXPECT_STREQ("", text.c_str());
    EXPECT_TRUE(text.empty());
    text.assign(nullptr);
    EXPECT_STREQ("", text.c_str());
    text.append(nullptr);
    EXPECT_EQ(0u, text.length());
}

// The optional second argument limits how many characters are taken: 3 + 3 + 1 + 2 of "hij" make
// the nine characters expected below.
TEST(ToolkitText, AssignAppendTruncate) {
    ToolkitText text;
    text.assign("abc");
    text.append("def");
    text.append('g');
    text.append("hij", 2);
    EXPECT_STREQ("abcdefghi", text.c_str());
    EXPECT_EQ(9u, text.length());
    text.truncate(4);
    EXPECT_STREQ("abcd", text.c_str());
    // truncate only shortens: a length beyond the current four characters changes nothing.
    text.truncate(10);
    EXPECT_STREQ("abcd", text.c_str());
    text.assign("xyz", 2);
    EXPECT_STREQ("xy", text.c_str());
    text.truncate(0);
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ("", text.c_str());
    text.assign("again");
    text.clear();
    EXPECT_STREQ("", text.c_str());
}

TEST(ToolkitText, AppendsItselfAcrossGrowth) {
    ToolkitText text;
    text.assign("0123456789");
    // The source is the object's own buffer, which growth may replace while it is still being
    // read. Each pass doubles the text, so 10 characters become 10 * 256 = 2560 after eight
    // passes.
    for (int i = 0; i < 8; ++i) text.append(text.c_str(), text.length());
    EXPECT_EQ(2560u, text.length());
    // The start text is ten characters long, so the digits run on across every seam and a badly
    // copied block would break the i % 10 pattern.
    for (size_t i = 0; i < text.length(); ++i) ASSERT_EQ('0' + static_cast<int>(i % 10), text.c_str()[i]) << i;
    // Source and destination overlap here: three characters from offset 5 move to the front of the
    // same buffer.
    text.assign(text.c_str() + 5, 3);
    EXPECT_STREQ("567", text.c_str());
}

// A moved-from text is empty but still usable: its c_str() gives "" and not null. Move assignment
// drops what the target held before.
TEST(ToolkitText, MoveTakesTheContent) {
    ToolkitText a;
    a.assign("moved");
    ToolkitText b(std::move(a));
    EXPECT_STREQ("moved", b.c_str());
    EXPECT_STREQ("", a.c_str());
    ToolkitText c;
    c.assign("replaced");
    c = std::move(b);
    EXPECT_STREQ("moved", c.c_str());
    EXPECT_TRUE(b.empty());
}

TEST(ToolkitText, FormatWithMicrosoftLengthModifiers) {
    struct Row {
        // A copy of the text, needed because all rows format into the same object; a plain pointer
        // would not keep a row's own result.
        std::string got;
        const char* expected;
    };
    ToolkitText t;
    // In each row the comma operator formats first and then yields the text, which is copied into
    // got before the next row runs. 0x100000001 needs more than 32 bits: cut to 32 bits it would
    // print 1 and not 4294967297.
    const Row rows[] = {
        {(t.format("%I64d", LLONG_MIN), t.c_str()), "-9223372036854775808"},
        {(t.format("%I64d", 0x100000001LL), t.c_str()), "4294967297"},
        {(t.format("%I64u", ULLONG_MAX), t.c_str()), "18446744073709551615"},
        {(t.format("%li", LONG_MIN), t.c_str()), "-2147483648"},
        {(t.format("%lu", 4294967295ul), t.c_str()), "4294967295"},
        {(t.format("[%d,%d] (", 0, -1), t.c_str()), "[0,-1] ("},
        {(t.format("%2.2d:%02.2d", 7, 5), t.c_str()), "07:05"},
        {(t.format("VARIANT vt; 0x%8.8X", 0x2014u), t.c_str()), "VARIANT vt; 0x00002014"},
        {(t.format("%-.3s|", "abcdef"), t.c_str()), "abc|"},
        {(t.format("%s", static_cast<const char*>(nullptr)), t.c_str()), "(null)"},
        {(t.format("%s", ""), t.c_str()), ""},
    };
    for (const Row& row : rows) EXPECT_EQ(row.expected, row.got);
}

TEST(ToolkitText, FormatGrowsUntilTheWholeResultFits) {
    // With the two brackets the result has 5002 characters, and appendFormat has to keep all of
    // them in front of its own output.
    const std::string big(5000, 'q');
    ToolkitText text;
    text.format("<%s>", big.c_str());
    EXPECT_EQ("<" + big + ">", text.c_str());
    text.appendFormat("%d", 12);
    EXPECT_EQ("<" + big + ">12", text.c_str());
    text.format("%s", "short");  // replaces the long content
    EXPECT_STREQ("short", text.c_str());
    EXPECT_EQ(5u, text.length());
}

TEST(ToolkitText, FormatMayReadItsOwnContent) {
    for (size_t length : {3u, 600u}) {  // on the stack and on the heap
        const std::string start(length, 's');
        ToolkitText text;
        text.assign(start.c_str());
        // The argument points into the buffer being replaced, so the result must be complete
        // before the old content goes. Three characters become 5 and then 10; 600 become 602 and
        // then 1204.
        text.format("<%s>", text.c_str());
        EXPECT_EQ("<" + start + ">", text.c_str());
        text.appendFormat("%s", text.c_str());
        EXPECT_EQ("<" + start + "><" + start + ">", text.c_str());
    }
}

TEST(CodePage, ResolvedToThreadAnsiCodePageAndStable) {
    // Sized before the threads start, so each writes an element of its own without a lock and
    // nothing is reallocated. The values are read only after all threads have been joined.
    std::vector<UINT> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = toolkit::conversionCodePage(); });
    for (std::thread& t : threads) t.join();
    // The platform here is Windows NT 5 or later: the converting thread's ANSI code page.
    for (UINT cp : seen) EXPECT_EQ(static_cast<UINT>(CP_THREAD_ACP), cp);
    EXPECT_EQ(static_cast<UINT>(CP_THREAD_ACP), toolkit::conversionCodePage());
}

TEST(ToNarrow, NullArgumentsAndTooSmallBuffers) {
    char buffer[16];
    EXPECT_EQ(nullptr, toolkit::toNarrow(nullptr, L"abc", 16, 1252));
    // The X fill makes each write visible, including one past the size that was passed.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(nullptr, toolkit::toNarrow(buffer, nullptr, 16, 1252));

    struct Row {
        const wchar_t* src;
        // Counts bytes including the terminator: "abc" fits into 4 but not into 3.
        int size;
        const char* result;  // null: the conversion fails
    } const rows[] = {
        {L"abc", 4, "abc"},
        {L"abc", 3, nullptr},   // no room for the terminator
        {L"abcdef", 2, nullptr},
        {L"", 1, ""},
        {L"\u00E4\u00DF", 3, "\xE4\xDF"},
    };
    for (const Row& row : rows) {
        std::memset(buffer, 'X', sizeof buffer);
        char* got = toolkit::toNarrow(buffer, row.src, row.size, 1252);
        if (row.result) {
            ASSERT_EQ(buffer, got) << row.size;
            EXPECT_STREQ(row.result, buffer);
        } else {
            EXPECT_EQ(nullptr, got) << row.size;
            // A failed conversion leaves an empty string, not a cut-off one, as long as there is
            // room for the terminator.
            EXPECT_EQ('\0', buffer[0]) << row.size;
        }
        // The first byte after the given size; the largest size is 4, so the index stays inside
        // the 16 bytes.
        EXPECT_EQ('X', buffer[row.size]) << "wrote past the given size " << row.size;
    }
    // A size of 0 gives no room at all: nothing is written.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(nullptr, toolkit::toNarrow(buffer, L"a", 0, 1252));
    EXPECT_EQ('X', buffer[0]);
}

// widenToBstr is given no code page, so the expected characters hold only where the thread's ANSI
// code page is 1252.
TEST(CodePageConversion, EveryCodePage1252CharacterRoundTrips) {
    std::string all;
    // Starts at 1 because a zero byte would end the string. Byte c therefore sits at index c - 1,
    // which the lookups below rely on.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    BSTR wide = toolkit::widenToBstr(all.c_str());
    ASSERT_NE(nullptr, wide);
    ASSERT_EQ(all.size(), SysStringLen(wide));
    EXPECT_EQ(L'\u20AC', wide[0x80 - 1]);  // euro sign
    EXPECT_EQ(L'\u00E4', wide[0xE4 - 1]);
    EXPECT_EQ(L'\u00BA', wide[0xBA - 1]);  // the default name delimiter

    // Two bytes per character and two spare: 255 * 2 + 2 = 512.
    std::vector<char> narrow(all.size() * 2 + 2);
    ASSERT_NE(nullptr, toolkit::toNarrow(narrow.data(), wide, static_cast<int>(narrow.size()), toolkit::conversionCodePage()));
    EXPECT_EQ(all, narrow.data());

    ToolkitText text;
    toolkit::narrowText(text, wide);
    EXPECT_EQ(all, text.c_str());
    SysFreeString(wide);
}

TEST(CodePageConversion, LongTextsAndNulls) {
    const std::string longText(100000, '\xE9');
    BSTR wide = toolkit::widenToBstr(longText.c_str());
    ASSERT_NE(nullptr, wide);
    ToolkitText text;
    toolkit::narrowText(text, wide);
    EXPECT_EQ(longText.size(), text.length());
    EXPECT_EQ(longText, text.c_str());
    SysFreeString(wide);

    // Null and empty stay distinct: null gives null, while "" gives an allocated BSTR of length 0
    // that has to be freed.
    EXPECT_EQ(nullptr, toolkit::widenToBstr(nullptr));
    BSTR empty = toolkit::widenToBstr("");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, SysStringLen(empty));
    SysFreeString(empty);

    // Filled first, so that an empty result shows a null source clearing the old content.
    text.assign("old");
    toolkit::narrowText(text, nullptr);
    EXPECT_TRUE(text.empty());
}

// UTF-8 needs three bytes for a euro sign: more than the two per character
// that suffice for the ANSI code pages.
TEST(CodePageConversion, NarrowingTakesWhatTheCodePageNeeds) {
    struct Row {
        const wchar_t* wide;
        UINT codePage;
        const char* narrow;
    } const rows[] = {
        {L"\u20AC\u20AC", CP_UTF8, "\xE2\x82\xAC\xE2\x82\xAC"},
        {L"a\u00E4", CP_UTF8, "a\xC3\xA4"},
        {L"\u20AC\u00E4", 1252, "\x80\xE4"},
        {L"", CP_UTF8, ""},
    };
    for (const Row& row : rows) {
        ToolkitText text;
        // Old content proves that the result replaces the text, also for the empty row.
        text.assign("old");
        toolkit::narrowText(text, row.wide, row.codePage);
        EXPECT_STREQ(row.narrow, text.c_str()) << row.codePage;
    }
    const std::wstring longEuros(3000, L'\u20AC');  // past the stack buffer
    ToolkitText text;
    toolkit::narrowText(text, longEuros.c_str(), CP_UTF8);
    // 3000 characters of three bytes each; room for two bytes per character would hold only 6000.
    EXPECT_EQ(9000u, text.length());
}

}  // namespace
