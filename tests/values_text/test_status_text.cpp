// Quality and timestamp text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "toolkit/format.h"
#include "variant_fixtures.h"

using toolkit::ToolkitText;

namespace {

// In the low byte, bits 6 and 7 choose the leading word, bits 2 to 5 the text in brackets, and
// bits 0 and 1 are the limit. 0x12D9 has the low byte 0xD9; without its limit bit that is 0xD8, so
// it shares the local override text. A leading word without brackets keeps its trailing space.
struct QualityRow {
    DWORD quality;
    const char* english;
    // Some literals are split after the escape, as in "\xDC" "berschritten", because b and e are
    // hexadecimal digits and would otherwise be read as part of it.
    const char* german;  // code page 1252
};

// Every row of the quality table, with limit bits and sub-status codes that
// have no text of their own.
const QualityRow kQualityRows[] = {
    {0x0000, "BAD ", "SCHLECHT "},
    {0x0004, "BAD (config error)", "SCHLECHT (Konfigurationsfehler)"},
    {0x0008, "BAD (not connected)", "SCHLECHT (Nicht verbunden)"},
    {0x000C, "BAD (device failure)", "SCHLECHT (Ger\xE4tefehler)"},
    {0x0010, "BAD (sensor failure)", "SCHLECHT (Sensorfehler)"},
    {0x0014, "BAD (last known)", "SCHLECHT (Letzter Wert)"},
    {0x0018, "BAD (comm failure)", "SCHLECHT (Kommunikationsfehler)"},
    {0x001C, "BAD (out of service)", "SCHLECHT (Nicht aktualisiert)"},
    {0x0020, "BAD ", "SCHLECHT "},
    {0x0040, "UNCERTAIN ", "UNSICHER "},
    {0x0044, "UNCERTAIN (last usable)", "UNSICHER (Zuletzt nutzbar)"},
    {0x0048, "UNCERTAIN ", "UNSICHER "},
    {0x004C, "UNCERTAIN ", "UNSICHER "},
    {0x0050, "UNCERTAIN (sensor cal)", "UNSICHER (Sensor-Kalibrierung)"},
    {0x0054, "UNCERTAIN (egu exceeded)", "UNSICHER (EGU-\xDC" "berschritten)"},
    {0x0058, "UNCERTAIN (sub normal)", "UNSICHER (Sub-Normal)"},
    {0x00C0, "GOOD ", "GUT "},
    {0x00D8, "GOOD (local override)", "GUT (Lokal \xFC" "berschrieben)"},
    {0x00C4, "GOOD ", "GUT "},
    {0x0080, "QUALITY 0x0080", "QUALIT\xC4T 0x0080"},
    {0x0098, "QUALITY 0x0098", "QUALIT\xC4T 0x0098"},
    // Limit bits never change the text; vendor bits only show in the hexadecimal forms.
    {0x00C3, "GOOD ", "GUT "},
    {0x001B, "BAD (comm failure)", "SCHLECHT (Kommunikationsfehler)"},
    {0x0057, "UNCERTAIN (egu exceeded)", "UNSICHER (EGU-\xDC" "berschritten)"},
    {0x12D9, "GOOD (local override)", "GUT (Lokal \xFC" "berschrieben)"},
    {0xAB81, "QUALITY 0xAB81", "QUALIT\xC4T 0xAB81"},
    // Only the low 16 bits of the argument count.
    {0x001200C0, "GOOD ", "GUT "},
    {0xFFFF0080, "QUALITY 0x0080", "QUALIT\xC4T 0x0080"},
};

// The expected text for languages without words of their own. The mask drops the high half, so
// 0xFFFF0080 gives "0x0080".
std::string hexQuality(DWORD quality) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(quality & 0xFFFF));
    return text;
}

// 0x0807 and 0x0C07 share the primary language of 1031 (0x0407) but differ in the sublanguage, and
// still get the hexadecimal form: German is chosen by the full id, not by the language part.
TEST(QualityText, EveryRowInEveryLanguage) {
    const LANGID englishIds[] = {0, 1024, 1033, 2048};
    const LANGID otherIds[] = {1, 1036, 0x0807, 0x0C07, 0xFFFF};
    for (const QualityRow& row : kQualityRows) {
        ToolkitText text;
        for (LANGID id : englishIds) {
            EXPECT_STREQ(row.english, toolkit::formatQuality(text, row.quality, id))
                << std::hex << "quality 0x" << row.quality << " language " << std::dec << id;
        }
        EXPECT_STREQ(row.german, toolkit::formatQuality(text, row.quality, 1031)) << std::hex << "quality 0x" << row.quality;
        for (LANGID id : otherIds) {
            EXPECT_EQ(hexQuality(row.quality), toolkit::formatQuality(text, row.quality, id))
                << std::hex << "quality 0x" << row.quality << " language " << std::dec << id;
        }
    }
}

// The low byte is enough here, because the vendor bits above it change digits but not the length.
// The limit is reached exactly by "UNCERTAIN (egu exceeded)".
TEST(QualityText, EnglishTextFitsTwentyFourCharacters) {
    ToolkitText text;
    for (DWORD quality = 0; quality <= 0xFF; ++quality) {
        EXPECT_LE(std::string(toolkit::formatQuality(text, quality, 2048)).size(), 24u) << quality;
    }
}

// Timestamps: the UTC time of day of the FILETIME; 1 ms = 10000 ticks.
constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerDay = 86400000ull * kTicksPerMs;
// Works from hours down to ticks: 07:05:09.012 is 425 minutes, 25509 s, 25509012 ms and
// 255090120000 ticks. The parts are not range-checked.
constexpr uint64_t timeOfDay(uint64_t h, uint64_t m, uint64_t s, uint64_t ms) {
    return (((h * 60 + m) * 60 + s) * 1000 + ms) * kTicksPerMs;
}

TEST(TimestampText, TimeOfDayOfUtcFileTimes) {
    // 2024-03-15 is day 154571 after 1601-01-01.
    const uint64_t march15 = 154571ull * kTicksPerDay;
    // Fractions of a millisecond are dropped, not rounded: 23:59:59.999 plus 9999 ticks is one
    // tick before midnight and still shows .999. In the last row, 0xFFFFFFFF ticks are 429.4967295
    // s, hence 00:07:09.496.
    struct Row {
        uint64_t ticks;
        const char* text;
    } const rows[] = {
        {0, "00:00:00.000"},
        {march15, "00:00:00.000"},
        {march15 + timeOfDay(12, 34, 56, 789), "12:34:56.789"},
        {march15 + timeOfDay(7, 5, 9, 12), "07:05:09.012"},
        {march15 + timeOfDay(23, 59, 59, 999) + kTicksPerMs - 1, "23:59:59.999"},
        // Low word with its top bit set: 0x80000000 ticks are 214.7483648 s.
        {0x80000000ull, "00:03:34.748"},
        // And above one high-word step: 0x180000000 ticks are 644.2450944 s.
        {0x180000000ull, "00:10:44.245"},
        {march15 + 0xFFFFFFFFull, "00:07:09.496"},
    };
    for (const Row& row : rows) {
        FILETIME ft = fixtures::fileTimeOf(row.ticks);
        ToolkitText text;
        EXPECT_STREQ(row.text, toolkit::formatTimestamp(text, &ft)) << row.ticks;
    }
}

TEST(TimestampText, MidnightOfTheDayUsedAboveIsThatDay) {
    // Guards the day constant of the table above.
    FILETIME ft = fixtures::fileTimeOf(154571ull * kTicksPerDay);
    SYSTEMTIME st;
    // ASSERT, because st holds nothing to compare if the call fails.
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(2024, st.wYear);
    EXPECT_EQ(3, st.wMonth);
    EXPECT_EQ(15, st.wDay);
}

TEST(TimestampText, RejectedFileTimeGivesTwelveCharacterPlaceholder) {
    // The members are the low word, then the high word, so the first entry is 2^63, the smallest
    // rejected value, and the second is the largest FILETIME.
    const FILETIME rejected[] = {{0, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const FILETIME& ft : rejected) {
        ToolkitText text;
        // Old content shows that the placeholder replaces the text instead of leaving it or adding
        // to it.
        text.assign("old");
        std::string got = toolkit::formatTimestamp(text, &ft);
        EXPECT_EQ("--:--:--.---", got);
        EXPECT_EQ(12u, got.size());
    }
    ToolkitText text;
    // A null pointer gives the same placeholder as a rejected time.
    EXPECT_STREQ("--:--:--.---", toolkit::formatTimestamp(text, nullptr));
}

}  // namespace
