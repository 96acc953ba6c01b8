// The multiple operations' own line and part rules, on the splitting code alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tagwire/line_list.h"

namespace {

// Copies what LineList reports into strings of its own, so the result outlives the list and a
// whole case is checked by one comparison. The text may be null; the first case below passes
// nullptr and expects no lines.
std::vector<std::string> linesOf(const char* text) {
    LineList list(text);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.size(); ++i) lines.emplace_back(list.line(i));
    return lines;
}

struct LineCase {
    const char* name;
    const char* text;
    std::vector<std::string> lines;
};

TEST(LineList, CountsLinesByTheirLineFeeds) {
    // A line feed ends a line, and text after the last feed counts only if there is some: "a" and
    // "a\n" both give one line, "a\n\nb" gives three.
    const LineCase cases[] = {
        {"null text", nullptr, {}},
        {"empty text", "", {}},
        {"one line without final feed", "a", {"a"}},
        {"final feed adds no line", "a\n", {"a"}},
        {"single feed is one empty line", "\n", {""}},
        {"two feeds are two empty lines", "\n\n", {"", ""}},
        {"empty line between feeds counts", "a\n\nb", {"a", "", "b"}},
        {"carriage return stays in its line", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"lone carriage return is no separator", "a\rb", {"a\rb"}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(linesOf(c.text), c.lines) << c.name;
    }
}

TEST(LineList, KeepsLongLinesWhole) {
    const std::string longPart(5000, 'x');
    // The two lines differ only in the closing 'y', so a long line cut short or given twice would
    // show.
    const std::string text = longPart + "\n" + longPart + "y";
    EXPECT_EQ(linesOf(text.c_str()), (std::vector<std::string>{longPart, longPart + "y"}));
}

struct PartsCase {
    const char* name;
    const char* line;
    const char* server;
    const char* group;  // null: absent
    const char* item;   // null: absent
};

TEST(SplitPathLine, CutsServerGroupAndLastItemPart) {
    // The first delimiter ends the server, the second ends the group, and the item starts after
    // the last one. In "S/G/A/B" the part A is therefore in no result, and in "S/G" the only
    // delimiter is also the last, so G is both group and item.
    const PartsCase cases[] = {
        {"two delimiters", "S/G/I", "S", "G", "I"},
        {"one delimiter names item G in group G", "S/G", "S", "G", "G"},
        {"three delimiters take the last part as item", "S/G/A/B", "S", "G", "B"},
        {"four delimiters", "S/G/A/B/C", "S", "G", "C"},
        {"no delimiter: server part is the whole line", "S", "S", nullptr, nullptr},
        {"empty line", "", "", nullptr, nullptr},
        {"leading delimiter gives an empty server part", "/G/I", "", "G", "I"},
        {"empty group part", "S//I", "S", "", "I"},
        {"trailing delimiter gives an empty item part", "S/G/", "S", "G", ""},
        {"carriage return belongs to the item part", "S/G/I\r", "S", "G", "I\r"},
        {"lone delimiter", "/", "", "", ""},
    };
    for (const PartsCase& c : cases) {
        // The splitter gets a writable copy, which stays alive until the parts have been compared.
        std::string line(c.line);
        const PathParts parts = splitPathLine(&line[0], '/');
        ASSERT_NE(parts.server, nullptr) << c.name;
        EXPECT_STREQ(parts.server, c.server) << c.name;
        // Absent and empty are different results: "S" has a null group, "/" an empty one.
        if (c.group) {
            ASSERT_NE(parts.group, nullptr) << c.name;
            EXPECT_STREQ(parts.group, c.group) << c.name;
        } else {
            EXPECT_EQ(parts.group, nullptr) << c.name;
        }
        if (c.item) {
            ASSERT_NE(parts.item, nullptr) << c.name;
            EXPECT_STREQ(parts.item, c.item) << c.name;
        } else {
            EXPECT_EQ(parts.item, nullptr) << c.name;
        }
    }
}

TEST(SplitPathLine, UsesAnEightBitDelimiter) {
    // The literal is broken after \xBA because A and B are hex digits and would be read as part of
    // the escape; G is not, so it may follow directly.
    std::string line = "S\xBAG\xBA" "A\xBA" "B";
    const PathParts parts = splitPathLine(&line[0], '\xBA');
    EXPECT_STREQ(parts.server, "S");
    EXPECT_STREQ(parts.group, "G");
    EXPECT_STREQ(parts.item, "B");
}

}  // namespace
