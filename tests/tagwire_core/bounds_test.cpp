// copyBounded: the cut that keeps every OPCreadQueue output inside its agreed
// maximum, checked with a guard region after the destination.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tagwire/output_bounds.h"

namespace {

// This byte ('Z') occurs in none of the test texts, so a stray copy of text into the guard shows
// up.
constexpr char kGuard = '\x5A';
constexpr size_t kGuardBytes = 64;

// maxBytes counts the terminating zero, expected does not.
struct BoundsCase {
    const char* what;
    std::string text;
    size_t maxBytes;
    bool ellipsis;
    UINT codePage;
    std::string expected;
};

TEST(OutputBounds, TextsAreCutToTheirMaximumAndNothingIsWrittenPastIt) {
    const std::string twelve = "12:34:56.789";
    // With an ellipsis, maxBytes - 4 bytes of text remain: 10 keeps 6 ("abcdef..."). With 4 or
    // less no text would fit beside the dots, so the cut is plain. For 8 the cut falls after 4
    // bytes; under 932 that would split 0x82 0xA0, so the lead byte goes too and "abc..." remains.
    const std::vector<BoundsCase> cases = {
        {"fits with room", "42", 10, true, 1252, "42"},
        {"fits exactly", twelve, 13, false, 1252, twelve},
        {"one too long, no ellipsis", twelve + "0", 13, false, 1252, twelve},
        {"one too long, ellipsis", "abcdefghij", 10, true, 1252, "abcdef..."},
        {"empty", "", 4, true, 1252, ""},
        {"room smaller than the ellipsis", "abcdef", 3, true, 1252, "ab"},
        {"room equal to the ellipsis", "abcdef", 4, true, 1252, "abc"},
        {"long value", std::string(20000, 'x'), 10000, true, 1252, std::string(9996, 'x') + "..."},
        // 0x82 0xA0 is one Shift-JIS character: the cut must not split it.
        {"double-byte character across the cut", "abc\x82\xA0zzzz", 8, true, 932, "abc..."},
        {"double-byte character ends at the cut", "ab\x82\xA0zzzz", 8, true, 932, "ab\x82\xA0..."},
        {"same bytes, single-byte code page", "abc\x82\xA0zzzz", 8, true, 1252, "abc\x82..."},
    };
    for (const BoundsCase& c : cases) {
        std::vector<char> buffer(c.maxBytes + kGuardBytes, kGuard);
        // Only maxBytes is passed as the room, so the 64 extra bytes are out of bounds for the
        // function.
        const size_t written = copyBounded(buffer.data(), c.maxBytes, c.text.data(), c.text.size(), c.codePage, c.ellipsis);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.what;
        // The returned count includes the terminating zero: "42" gives 3.
        EXPECT_EQ(written, c.expected.size() + 1) << c.what;
        EXPECT_LE(written, c.maxBytes) << c.what;
        // Starts right after the terminator, not at maxBytes, so unused room inside the maximum
        // must stay untouched as well.
        for (size_t i = written; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], kGuard) << c.what << ": byte " << i << " was written";
        }
    }
}

TEST(OutputBounds, NullTextGivesTheEmptyTextAndZeroRoomWritesNothing) {
    char buffer[4] = {kGuard, kGuard, kGuard, kGuard};
    // The null pointer wins over the stated length of 10: one byte, the terminator, is written.
    EXPECT_EQ(copyBounded(buffer, 4, nullptr, 10, 1252, true), 1u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], kGuard);
    // Puts back the guard that the first call replaced with zero; the last check depends on it.
    buffer[0] = kGuard;
    EXPECT_EQ(copyBounded(buffer, 0, "abc", 3, 1252, true), 0u);
    EXPECT_EQ(buffer[0], kGuard);
}

}  // namespace
