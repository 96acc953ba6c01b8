// ToolkitArchive on its own: reads that stop at the end of the data, the
// errors of short reads, and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "toolkit/archive.h"
#include "toolkit/toolkit_error.h"

using toolkit::ToolkitArchive;
using toolkit::ToolkitError;

namespace {

// Copies over the start of the archive's buffer without a bounds check, so n must not exceed the
// size given to the constructor. Bytes past n stay as the constructor left them.
void fill(ToolkitArchive& archive, const char* bytes, size_t n) { std::memcpy(archive.data(), bytes, n); }

}  // namespace

TEST(ToolkitArchive, ReadsLittleEndianFieldsInOrder) {
    ToolkitArchive archive(7);
    fill(archive, "\x78\x56\x34\x12\xCD\xAB\xEF", 7);
    EXPECT_EQ(archive.readDword(), 0x12345678u);
    EXPECT_EQ(archive.readWord(), 0xABCDu);
    EXPECT_EQ(archive.readByte(), 0xEFu);
    EXPECT_EQ(archive.remaining(), 0u);
}

TEST(ToolkitArchive, ShortFixedReadsRaiseSerializationErrorAndConsumeNothing) {
    struct Case {
        size_t size;
        int width;  // 1, 2 or 4
    };
    // The pairs {1, 2} and {3, 4} are one byte short. Three bytes present for a dword must still
    // leave the position at 0 and not at 3.
    const Case cases[] = {{0, 1}, {0, 2}, {1, 2}, {0, 4}, {3, 4}};
    for (const Case& c : cases) {
        ToolkitArchive archive(c.size);
        try {
            if (c.width == 1) archive.readByte();
            if (c.width == 2) archive.readWord();
            if (c.width == 4) archive.readDword();
            ADD_FAILURE() << c.width << "-byte read of " << c.size << " bytes succeeded";
        } catch (const ToolkitError& e) {
            EXPECT_EQ(e.code(), 2);
            EXPECT_STREQ(e.text(), "Serialization error");
        }
        EXPECT_EQ(archive.position(), 0u);
    }
}

TEST(ToolkitArchive, ReadSuppliesWhatIsLeftAndNoMore) {
    ToolkitArchive archive(5);
    fill(archive, "abcde", 5);
    char dest[8];
    // The '#' filler shows how far the reads wrote: 3 bytes, then 2 of the 5 asked for, then 0, so
    // the last three of the eight stay '#'.
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(archive.read(dest, 3), 3u);
    EXPECT_EQ(archive.read(dest + 3, 5), 2u);
    EXPECT_EQ(archive.read(dest + 5, 1), 0u);
    EXPECT_EQ(std::string(dest, 8), "abcde###");
}

TEST(ToolkitArchive, ShrinkKeepsOnlyTheBytesThatWereRead) {
    ToolkitArchive archive(8);
    fill(archive, "\x01\x00\x00\x00", 4);
    // Cuts the size from 8 to 4, dropping the tail that fill did not write. The dword then uses up
    // everything, and one more byte must throw.
    archive.shrink(4);
    EXPECT_EQ(archive.size(), 4u);
    EXPECT_EQ(archive.readDword(), 1u);
    EXPECT_THROW(archive.readByte(), ToolkitError);
}

TEST(ToolkitArchive, SizeThatCannotBeAllocatedRaisesOutOfMemory) {
    try {
        // This is 16 below the largest size_t, so adding up to 16 bytes of overhead would not wrap
        // round to a small request that succeeds.
        ToolkitArchive archive(static_cast<size_t>(-1) - 16);
        ADD_FAILURE() << "allocated";
    } catch (const ToolkitError& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.text(), "Out of memory");
    }
}

TEST(ToolkitArchive, LoadingModeIsOffUntilSet) {
    ToolkitArchive archive(0);
    EXPECT_FALSE(archive.isLoading());
    archive.setLoading(true);
    EXPECT_TRUE(archive.isLoading());
}
