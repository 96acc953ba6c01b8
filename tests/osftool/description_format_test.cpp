// The description reader, the description writer and the binary format, linked
// in directly: exact bytes for small descriptions, round trips for rich ones,
// and the located error messages for bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binary_format.h"
#include "config_review.h"
#include "description_reader.h"
#include "description_writer.h"

using namespace osftool;

namespace {

// Runs the reader with fixed settings, so a result depends on the text and the format alone. The
// source name opens no file here; it is the prefix of the error messages, and the expected strings
// in the error tests repeat it.
ConfigFile parse(const std::string& text, FileFormat format) {
    DescriptionOptions options;
    options.format = format;
    options.sourceName = "servers.txt";
    // Stands in for the lookup of registered servers. One prog id resolves; for any other the
    // callback returns false, which the reader turns into the "not registered on this computer"
    // error.
    options.resolveProgId = [](const std::string& progId, Guid& g) {
        if (progId != "Known.Server.1") return false;
        g.data1 = 0x11223344;
        g.data2 = 0x5566;
        g.data3 = 0x7788;
        // Gives each of the last eight bytes its own value, 0x90 to 0x97, so a swapped or dropped
        // byte shows up: data4[7] must come out as 0x97.
        for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(0x90 + i);
        return true;
    };
    return readDescription(text, options);
}

// Goes from text to file bytes in one step. A reader error leaves as an exception before anything
// is written.
std::string build(const std::string& text, FileFormat format) { return writeBinary(parse(text, format)); }

// Turns bytes into readable pairs, so a failed comparison prints "B0 FF 54 05 " instead of raw
// control characters.
std::string hex(const std::string& bytes) {
    std::string out;
    // Two digits, a space and the terminating NUL fill the four bytes exactly; a longer format
    // string needs a larger buffer.
    char buf[4];
    // The loop variable has to be unsigned. Where char is signed, 0xB0 would reach the "%02X"
    // conversion as a negative int and print as FFFFFFB0, cut off by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Names one server, one group and one item and leaves the other fields to their defaults. The
// layout tests spell out its bytes, and the truncation test relies on its size and field offsets,
// so a change here has to be carried into all three.
const char kMinimal[] =
    "[server]\n"
    "name = \"S\"\n"
    "class id = {12345678-9ABC-DEF0-0102-030405060708}\n"
    "[group]\n"
    "name = \"G\"\n"
    "update rate = 250\n"
    "[item]\n"
    "id = \"I\"\n"
    "type = R8\n";

// The GUID of kMinimal as stored: the first three fields are little-endian (12345678 becomes 78 56
// 34 12, 9ABC becomes BC 9A), while the last eight bytes keep their written order.
const std::string kGuidBytes("\x78\x56\x34\x12\xBC\x9A\xF0\xDE\x01\x02\x03\x04\x05\x06\x07\x08", 16);

// Spells a number as four bytes, lowest first, whatever the byte order of the machine: 250 gives
// FA 00 00 00. The braces list the characters one by one, so zero bytes are kept.
std::string u32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

}  // namespace

TEST(OsfBytes, MinimalOwnFormatDescriptionGivesTheDocumentedLayout) {
    // Literals that contain a zero byte are passed with an explicit length, because a plain C
    // string would end at the NUL and shorten the expected data. In the own format each text has a
    // one-byte length in front, and each server, group and item starts with a two-byte version.
    // The group flags are 1 because the update rate is given; the zeros after 250 are the fields
    // left out.
    std::string expected = u32(0x0554FFB0) + u32(1) +
                           std::string("\x03\x00", 2) + "\x01S" + std::string(1, '\0') + kGuidBytes +
                           u32(21) + u32(0) + std::string(1, '\0') + u32(0) + u32(1) +   // context, flags, client, locale, groups
                           std::string("\x01\x00", 2) + u32(0x1) + "\x01G" + u32(250) + u32(0) + u32(0) + u32(0) +
                           u32(1) + u32(1) + u32(1) +                                     // kind, retrieval, items
                           std::string("\x01\x00", 2) + "\x01I" + std::string(1, '\0') + std::string("\x05\x00", 2);
    EXPECT_EQ(hex(build(kMinimal, FileFormat::own)), hex(expected));
}

TEST(OsfBytes, MinimalArchiveDescriptionGivesTheDocumentedLayout) {
    // An archive text is a tag byte, a four-byte length and then the characters, so even an empty
    // one takes five bytes.
    const std::string emptyText = "s" + u32(0);
    // Both leading versions default to 0x00040001. Unlike the own format, the records carry no
    // version of their own, the given update rate sets bit 0x2 instead of 0x1, an item's access
    // path comes before its id, and the data type takes four bytes, followed by the item's dead
    // band.
    std::string expected = u32(0x00040001) + u32(0x00040001) + u32(1) +
                           u32(0) + "s" + u32(1) + "S" + emptyText + kGuidBytes + u32(21) + emptyText + u32(0) +
                           emptyText + emptyText + u32(1) +                                // logon user, password, groups
                           u32(0x2) + u32(1) + u32(1) + "s" + u32(1) + "G" + u32(250) + u32(0) + u32(0) + u32(0) +
                           u32(0) + u32(1) +                                               // locale, items
                           emptyText + "s" + u32(1) + "I" + u32(5) + u32(0);
    EXPECT_EQ(hex(build(kMinimal, FileFormat::archive)), hex(expected));
}

// Compares sizes, not contents: a field written for a version that lacks it, or left out of one
// that has it, changes the total.
TEST(OsfBytes, OlderRecordVersionsLeaveOutTheirFields) {
    struct Case {
        const char* what;
        std::string description;
        FileFormat format;
        size_t expectedSize;
    };
    // Both texts are empty, so each contributes just its length prefix (one byte in the own
    // format, five with the tag in the archive) and the sums below stay simple.
    const std::string server = "name = \"\"\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n";
    // The own format totals are 32, 36 and 45 bytes: version 2 adds the four-byte class context,
    // version 3 adds nine bytes for flags, an empty client name and the locale. Version -5 gives
    // 32 again, since the version is compared as a signed number. In the archive, 0x00040001 adds
    // two empty logon texts, going from 59 to 69 bytes.
    const Case cases[] = {
        // magic, count, version, 2 empty strings, GUID, [context], [flags, client, locale], group count
        {"server version 1", "[server]\nversion = 1\n" + server, FileFormat::own, 8 + 2 + 2 + 16 + 4},
        {"server version 2", "[server]\nversion = 2\n" + server, FileFormat::own, 8 + 2 + 2 + 16 + 4 + 4},
        {"server version 3", "[server]\nversion = 3\n" + server, FileFormat::own, 8 + 2 + 2 + 16 + 4 + 9 + 4},
        {"negative version reads as below 2", "[server]\nversion = -5\n" + server, FileFormat::own, 8 + 2 + 2 + 16 + 4},
        // versions, count, flags, 2 texts of 5, GUID, context, client, locale, [user, password], groups
        {"archive 0x00040000", "archive version = 0x00040000\n[server]\n" + server, FileFormat::archive,
         12 + 4 + 10 + 16 + 4 + 5 + 4 + 4},
        {"archive 0x00040001", "archive version = 0x00040001\n[server]\n" + server, FileFormat::archive,
         12 + 4 + 10 + 16 + 4 + 5 + 4 + 10 + 4},
    };
    for (const Case& c : cases) EXPECT_EQ(build(c.description, c.format).size(), c.expectedSize) << c.what;
}

// Without a flags line the reader collects one bit per given optional field. With one, the written
// number stands as it is, even if it contradicts the fields.
TEST(OsfBytes, FlagsFollowTheGivenFieldsUnlessSetExplicitly) {
    struct Case {
        const char* groupLines;
        FileFormat format;
        uint32_t serverFlags;
        uint32_t groupFlags;
        const char* serverLines;
    };
    // The bits differ between the formats. In the own format update rate is 0x1 and locale 0x8,
    // together 0x9 in the third case; in the archive update rate is 0x2 and keep alive 0x40, and
    // all five group fields add up to 0x5E. The fourth and fifth cases cover an explicit value:
    // flags = 0 hides a given update rate, and 0xF is kept although no field is given.
    const Case cases[] = {
        {"", FileFormat::own, 0x0, 0x0, ""},
        {"time bias = -60\ndead band = 1.5\n", FileFormat::own, 0x100, 0x6, "client name = \"c\"\n"},
        {"update rate = 100\nlocale = 0x407\n", FileFormat::own, 0x108, 0x9, "client name = \"c\"\nlocale = 7\n"},
        {"flags = 0\nupdate rate = 100\ndead band = 3\n", FileFormat::own, 0x8, 0x0, "flags = 8\n"},
        {"flags = 0xF\n", FileFormat::own, 0x0, 0xF, "flags = 0\nclient name = \"ignored\"\n"},
        {"update rate = 1\nkeep alive = 2\ntime bias = 3\ndead band = 4\nlocale = 5\n", FileFormat::archive, 0x3, 0x5E,
         "client name = \"c\"\nlocale = 7\n"},
        {"keep alive = 2\n", FileFormat::archive, 0x0, 0x40, ""},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[server]\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n") + c.serverLines +
                           "[group]\n" + c.groupLines;
        ConfigFile model = parse(text, c.format);
        // ASSERT rather than EXPECT, because the lines below index the first server and group and
        // must not run on empty vectors.
        ASSERT_EQ(model.servers.size(), 1u);
        ASSERT_EQ(model.servers[0].groups.size(), 1u);
        EXPECT_EQ(model.servers[0].flags, c.serverFlags) << text;
        EXPECT_EQ(model.servers[0].groups[0].flags, c.groupFlags) << text;
    }
}

TEST(OsfBytes, ValuesAreStoredAsWritten) {
    // The five items cover the spellings of a data type: a name with a modifier, a lower-case name
    // with the vt_ prefix, a plain number, and two with no type line. The dead band of 150.0 is
    // stored without a range check.
    ConfigFile m = parse(
        "[server]\nprog id = Known.Server.1\nclass context = 4\n"
        "[group]\ntime bias = -60\ndead band = 150.0\nkind = public\nretrieval = cyclic\n"
        "[item]\ntype = I4|ARRAY\n[item]\ntype = vt_bstr\n[item]\ntype = 0x4005\n[item]\n"
        "[item]\nid = \"K\\xE4se \\\"1\\\"\\n\"\n",
        FileFormat::own);
    const ServerRecord& s = m.servers.at(0);
    EXPECT_EQ(s.classId.data1, 0x11223344u);
    EXPECT_EQ(s.classId.data4[7], 0x97);
    EXPECT_EQ(s.classContext, 4u);
    const GroupRecord& g = s.groups.at(0);
    // The field is held as an unsigned number, so -60 is there as its two's complement 0xFFFFFFC4
    // and needs the cast back.
    EXPECT_EQ(static_cast<int32_t>(g.timeBias), -60);
    // The dead band is kept as the bits of a 32-bit float, so the comparison is exact and involves
    // no rounding.
    EXPECT_EQ(g.deadbandBits, 0x43160000u);  // 150.0f
    EXPECT_EQ(g.kind, 2u);
    EXPECT_EQ(g.retrieval, 2u);
    // No update rate was written in this group, so this is the reader's default.
    EXPECT_EQ(g.updateRate, 1000u);
    ASSERT_EQ(g.items.size(), 5u);
    // I4 is 3 and the ARRAY modifier adds 0x2000.
    EXPECT_EQ(g.items[0].requestedType, 0x2003u);
    EXPECT_EQ(g.items[1].requestedType, 8u);
    EXPECT_EQ(g.items[2].requestedType, 0x4005u);
    EXPECT_EQ(g.items[3].requestedType, 0u);
    EXPECT_EQ(g.items[4].itemId.bytes, "K\xE4se \"1\"\n");
}

// build -> dump -> build gives the same bytes; the dump is read back by the
// same reader, so every field the writer prints must mean what it says.
TEST(OsfRoundTrip, DescriptionsSurviveDumpAndBuild) {
    std::string allBytes;
    // Starts at 1 because the 255 values from 0x01 to 0xFF just fill the longest text the own
    // format can store; with 0x00 added, the id would be refused as 256 bytes. Zero bytes are
    // covered by the trailing bytes case.
    for (int b = 1; b < 256; ++b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        allBytes += buf;
    }
    struct Case {
        const char* what;
        std::string text;
        FileFormat format;
    };
    // The values are picked to be easy to lose: numbers at the ends of their range, a # inside
    // quotes, -0.0, whose sign bit a comparison with zero would miss, and a dead band given as raw
    // bits. The archive cases add a lone surrogate, which is not valid UTF-16, and tag(...) texts
    // that hold a tag and a length but no characters. Older versions leave out the fields they
    // cannot store, since the reader refuses those.
    const Case cases[] = {
        {"rich own format",
         "magic = 0x0554FFB0\n"
         "[server]\nversion = 3\nname = \"Boiler \\\"A\\\"\"\nnode = \"plc-7\"\n"
         "class id = {F8582CF2-88FB-11D0-B850-00C0F0104305}\nclass context = 0x17\nflags = 0x1FF\n"
         "client name = \"Bench # 3\"  # a comment after a text with #\nlocale = 0x0407\n"
         "[group]\nversion = 7\nname = \"Fast\"\nflags = 0xF0\nupdate rate = 4294967295\ntime bias = -2147483648\n"
         "dead band = -0.0\nlocale = 2048\nkind = 0x102\nretrieval = 9\n"
         "[item]\nversion = 65535\nid = \"" + allBytes + "\"\naccess path = \"\\t\"\ntype = UI8|VECTOR\n"
         "[item]\nid = \"dup\"\ntype = 0xFFFF\n[item]\nid = \"dup\"\n"
         "[group]\nname = \"\"\ndead band = 0x7FC00001\n"
         "[server]\nversion = 1\nclass id = {00000000-0000-0000-0000-000000000000}\n"
         "[server]\nversion = 2\nclass id = {00000000-0000-0000-0000-000000000001}\nclass context = 0\n"
         "[server]\nversion = 0xFFFF\nclass id = {00000000-0000-0000-0000-000000000002}\n",
         FileFormat::own},
        {"wrong magic and trailing bytes", "magic = 0x12345678\ntrailing bytes = \"\\x00\\xFFabc\"\n", FileFormat::own},
        {"archive 0x00040001 with logon and wide and tagged texts",
         "outer version = 0x0005FFFF\narchive version = 0x00040001\n"
         "[server]\nname = w\"W\\u00E4rme\\uD800\\x01\"\nnode = tag(0x00, 4294967295)\nprog id = \"Known.Server.1\"\n"
         "client name = \"c\"\nlocale = 1\nlogon user = \"operator\"\nlogon password = \"p\\\"w\"\n"
         "[group]\nname = tag(0x41, 3)\nupdate rate = 5\nkeep alive = 60000\ntime bias = 30\ndead band = 99.5\n"
         "locale = 9\nkind = 3\nretrieval = 0\n"
         "[item]\nid = \"Arc.1\"\naccess path = w\"\"\ntype = 0xABCD0003\ndead band = 0.25\n",
         FileFormat::archive},
        {"archive 0x00030013", "outer version = 0x00030013\narchive version = 0x00030013\n"
         "[server]\nname = \"S\"\nclass id = {00000000-0000-0000-0000-000000000009}\n"
         "[group]\nname = \"G\"\nflags = 0x40\n[item]\nid = \"I\"\n", FileFormat::archive},
        {"archive 0x00040000", "outer version = 0x00040000\narchive version = 0x00040000\n"
         "[server]\nname = \"S\"\nclass id = {00000000-0000-0000-0000-000000000009}\n"
         "[group]\nkeep alive = 7\n[item]\nid = \"I\"\ndead band = 1e-5\n", FileFormat::archive},
    };
    for (const Case& c : cases) {
        std::string first = build(c.text, c.format);
        // The dump need not repeat the wording of the input, as defaults or a resolved prog id may
        // be printed differently. What has to agree is the bytes it builds.
        std::string dumped = writeDescription(readBinary(first, c.format), "x");
        std::string second = build(dumped, c.format);
        // The dump goes into the failure message, because the field that was printed wrongly is
        // easiest to find there.
        EXPECT_EQ(hex(second), hex(first)) << c.what << "\n" << dumped;
    }
}

TEST(OsfRoundTrip, AllByteValuesOfANarrowTextAreKept) {
    std::string text = "[server]\nname = \"";
    // Counts down, so the byte at index i is 255 - i, which the check below uses.
    for (int b = 255; b >= 1; --b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        text += buf;
    }
    text += "\"\nclass id = {00000000-0000-0000-0000-000000000000}\n";
    ConfigFile m = parse(text, FileFormat::own);
    const std::string& name = m.servers.at(0).name.bytes;
    ASSERT_EQ(name.size(), 255u);
    // The cast matters where char is signed: byte 0xFF would otherwise compare as -1.
    for (int i = 0; i < 255; ++i) EXPECT_EQ(static_cast<unsigned char>(name[i]), 255 - i);
    std::string bytes = writeBinary(m);
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 255);  // the length byte, past magic, count, version
}

TEST(OsfErrors, BadInputNamesTheLineTheRecordAndTheField) {
    const std::string server = "[server]\nname = \"Boiler\"\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n";
    struct Case {
        std::string text;
        FileFormat format;
        const char* message;
    };
    // The first two cases differ in the order of the lines: the group is called "Fast" even when
    // its name comes after the bad value, so the name has to be known before the error is worded.
    // A record without a name is identified by the line of its header. A missing class id has no
    // line of its own and is reported at the [server] line. Keys are compared without regard to
    // case or repeated spaces, so "Client  Name" and "client name" count as the same key given
    // twice.
    const Case cases[] = {
        {server + "[group]\nname = \"Fast\"\nupdate rate = 1o00\n", FileFormat::own,
         "servers.txt:6: group \"Fast\": update rate: not a number: \"1o00\""},
        {server + "[group]\nupdate rate = 1o00\nname = \"Fast\"\n", FileFormat::own,
         "servers.txt:5: group \"Fast\": update rate: not a number: \"1o00\""},
        {server + "[group]\nupdate rate = -1\n", FileFormat::own,
         "servers.txt:5: group on line 4: update rate: not a number: \"-1\""},
        {server + "version = 70000\n", FileFormat::own,
         "servers.txt:4: server \"Boiler\": version: out of range -32768 to 65535: \"70000\""},
        {server + "colour = 3\n", FileFormat::own, "servers.txt:4: server \"Boiler\": unknown key \"colour\" in [server]"},
        {server + "Client  Name = \"a\"\nclient name = \"b\"\n", FileFormat::own,
         "servers.txt:5: server \"Boiler\": client name: given twice (first on line 4)"},
        {"[group]\n", FileFormat::own, "servers.txt:1: [group] before the first [server]"},
        {server + "[item]\n", FileFormat::own, "servers.txt:4: [item] before the first [group] of its server"},
        {server + "[group]\n[server]\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\n[item]\n", FileFormat::own,
         "servers.txt:7: [item] before the first [group] of its server"},
        {"[servers]\n", FileFormat::own, "servers.txt:1: unknown section [servers] (expected [server], [group] or [item])"},
        {"name = \"x\"\n", FileFormat::own, "servers.txt:1: name: comes before the first [server] section"},
        {"just words\n", FileFormat::own, "servers.txt:1: expected key = value: just words"},
        {"[server\n", FileFormat::own, "servers.txt:1: a section header must end with ]: [server"},
        {server + "node = \"abc\n", FileFormat::own, "servers.txt:4: server \"Boiler\": node: the closing \" is missing"},
        {server + "node = abc\n", FileFormat::own, "servers.txt:4: server \"Boiler\": node: expected text in double quotes: abc"},
        {server + "node = \"a\\qb\"\n", FileFormat::own, "servers.txt:4: server \"Boiler\": node: unknown escape \\q"},
        {server + "node = \"a\\x4\"\n", FileFormat::own, "servers.txt:4: server \"Boiler\": node: \\x needs 2 hex digits"},
        {server + "node = \"a\" b\n", FileFormat::own, "servers.txt:4: server \"Boiler\": node: text after the closing \""},
        {server + "node = w\"a\"\n", FileFormat::own,
         "servers.txt:4: server \"Boiler\": node: w\"...\" text exists only in the toolkit archive format"},
        {server + "node = \"" + std::string(256, 'n') + "\"\n", FileFormat::own,
         "servers.txt:4: server \"Boiler\": node: 256 bytes, the own format stores at most 255"},
        {"[server]\nname = \"Boiler\"\nclass id = {12345678-9ABC-DEF0-0102-03040506070}\n", FileFormat::own,
         "servers.txt:3: server \"Boiler\": class id: not a GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: "
         "\"{12345678-9ABC-DEF0-0102-03040506070}\""},
        {"[server]\nname = \"Boiler\"\n", FileFormat::own,
         "servers.txt:1: server \"Boiler\": class id: missing (give class id = {...} or prog id = Vendor.Server.1)"},
        {server + "prog id = Known.Server.1\n", FileFormat::own,
         "servers.txt:4: server \"Boiler\": prog id: give either class id or prog id, not both"},
        {"[server]\nname = \"Boiler\"\nprog id = Unknown.Server.1\n", FileFormat::own,
         "servers.txt:3: server \"Boiler\": prog id: not registered on this computer: \"Unknown.Server.1\""},
        {server + "version = 1\nclass context = 21\n", FileFormat::own,
         "servers.txt:5: server \"Boiler\": class context: not stored in a server record below version 2"},
        {server + "version = 2\nlocale = 7\n", FileFormat::own,
         "servers.txt:5: server \"Boiler\": locale: not stored in a server record below version 3"},
        {server + "logon user = \"u\"\n", FileFormat::own,
         "servers.txt:4: server \"Boiler\": logon user: not stored in the own format (.osf) (choose the format with "
         "the output name or --format)"},
        {server + "version = 3\n", FileFormat::archive,
         "servers.txt:4: server \"Boiler\": version: not stored in the toolkit archive format (choose the format "
         "with the output name or --format)"},
        {"archive version = 0x00040000\n" + server + "logon password = \"pw\"\n", FileFormat::archive,
         "servers.txt:5: server \"Boiler\": logon password: stored only from archive version 0x00040001"},
        {"archive version = 0x00030013\n" + server + "[group]\nname = \"G\"\nkeep alive = 5\n", FileFormat::archive,
         "servers.txt:7: group \"G\": keep alive: stored only from archive version 0x00030014"},
        {"archive version = 0x00030013\n" + server + "[group]\n[item]\nid = \"I\"\ndead band = 5\n", FileFormat::archive,
         "servers.txt:8: item \"I\": dead band: stored only from archive version 0x00030014"},
        {server + "[group]\n[item]\nid = \"I\"\ntype = I4|LIST\n", FileFormat::own,
         "servers.txt:7: item \"I\": type: unknown data type \"LIST\""},
        {server + "[group]\n[item]\ntype = 0x10000\n", FileFormat::own,
         "servers.txt:6: item on line 5: type: out of range 0 to 65535: \"0x10000\""},
        {server + "[group]\nkind = secret\n", FileFormat::own,
         "servers.txt:5: group on line 4: kind: expected private, public or a number: \"secret\""},
        {server + "[group]\ndead band = 1,5\n", FileFormat::own,
         "servers.txt:5: group on line 4: dead band: not a number: \"1,5\""},
        {server + "[group]\ntime bias = 2147483648\n", FileFormat::own,
         "servers.txt:5: group on line 4: time bias: out of range -2147483648 to 2147483647: \"2147483648\""},
        {server + "node = tag(0x73, 1)\n", FileFormat::archive,
         "servers.txt:4: server \"Boiler\": node: tag 's' and 'w' carry text: write \"...\" or w\"...\""},
    };
    for (const Case& c : cases) {
        try {
            // The call is expected to throw; coming back means bad input was accepted, which the
            // next line records before the loop goes on to the remaining cases.
            parse(c.text, c.format);
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const DescriptionError& e) {
            // Compares the whole message, so a changed wording, line or record name in the reader
            // has to be changed here too.
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST(OsfErrors, DataEndingEarlyNamesTheOffsetAndTheField) {
    std::string bytes = build(kMinimal, FileFormat::own);
    // The cut positions below are counted by hand from this layout, so a different size stops the
    // test here instead of giving confusing offsets.
    ASSERT_EQ(bytes.size(), 89u);
    struct Case {
        size_t keep;
        const char* message;
    };
    // Each message gives the offset where the unfinished field starts, not where the data ends.
    // With 15 bytes kept, the GUID starts at 13 and its first four-byte part finds 2 left. With 11
    // kept, the length byte at 10 was read and promises one character at 11 that is not there; the
    // name is still unknown, so the record is just "server 1". Later cuts can add the names
    // already read.
    const Case cases[] = {
        {3, "offset 0: magic: the file ends (4 bytes needed, 3 left)"},
        {9, "offset 8: server 1: version: the file ends (2 bytes needed, 1 left)"},
        {11, "offset 11: server 1: name: the file ends (1 bytes needed, 0 left)"},
        {15, "offset 13: server 1 \"S\": class id: the file ends (4 bytes needed, 2 left)"},
        {88, "offset 87: server 1 \"S\": group 1 \"G\": item 1 \"I\": type: the file ends (2 bytes needed, 1 left)"},
    };
    for (const Case& c : cases) {
        try {
            readBinary(bytes.substr(0, c.keep), FileFormat::own);
            ADD_FAILURE() << "accepted " << c.keep << " bytes";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Non-ASCII characters typed as UTF-8: narrow texts take the ANSI code page
// (1252 in the test prefix), wide texts UTF-16; what cannot be stored is an
// error that says how to write it instead.
TEST(OsfText, Utf8InTheDescriptionIsConverted) {
    const std::string head = "[server]\nclass id = {12345678-9ABC-DEF0-0102-030405060708}\nname = ";
    // The literal is split before the d because a C++ \x escape takes every hex digit that
    // follows, and \xBCd would become a single character. The same split appears in the expected
    // text and in the second error case.
    ConfigFile narrow = parse(head + "\"Kessel S\xC3\xBC" "d \xE2\x82\xAC\"\n", FileFormat::own);
    // In code page 1252 the two-byte ü becomes 0xFC and the three-byte euro sign becomes 0x80.
    EXPECT_EQ(narrow.servers.at(0).name.bytes, "Kessel S\xFC" "d \x80");
    ConfigFile wide = parse(head + "w\"\xC3\xBC\xF0\x9F\x94\xA7\"\n", FileFormat::archive);
    // The second character lies above U+FFFF, so it is stored as a surrogate pair and the name has
    // three units, not two.
    EXPECT_EQ(wide.servers.at(0).name.units, std::u16string(u"\u00FC\U0001F527"));

    struct Case {
        std::string value;
        FileFormat format;
        const char* message;
    };
    const Case cases[] = {
        {"\"\xCE\xA9\"", FileFormat::own,
         "servers.txt:3: server on line 1: name: a character is not in the ANSI code page 1252 (write its bytes as \\xNN)"},
        {"\"S\xFC" "d\"", FileFormat::own,
         "servers.txt:3: server on line 1: name: not valid UTF-8 (write other bytes as \\xNN)"},
        {"w\"\xC3\"", FileFormat::archive,
         "servers.txt:3: server on line 1: name: not valid UTF-8 (write other bytes as \\xNN)"},
    };
    for (const Case& c : cases) {
        try {
            parse(head + c.value + "\n", c.format);
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const DescriptionError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// What build checks beyond the syntax, message by message: the refused
// server names and the warnings, with the library's delimiter 0xBA unless the
// case names another.
TEST(OsfReview, ServerNamesGroupNamesAndDelimitersAreChecked) {
    const std::string guid = "class id = {12345678-9ABC-DEF0-0102-030405060708}\n";
    struct Case {
        const char* what;
        std::string text;
        FileFormat format;
        unsigned char delimiter;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        // The default lets the other cases leave this member out; the one case that sets it
        // expects the duplicate name as a warning instead of an error.
        bool sameServerNames = false;
    };
    // Findings point at the header line of the record, not at its name line. Group names are
    // checked as the library would assign them, in order: the second "Fast" becomes "Group2", so a
    // later group really called "Group2" clashes with it and becomes "Group4". Server names are
    // compared up to the first NUL, and two empty names count as equal. Items holding the
    // delimiter share one warning per group, which names the first and counts the others.
    const Case cases[] = {
        {"nothing to say", "[server]\nname = \"A\"\n" + guid + "[group]\nname = \"Group1\"\n[group]\nname = \"G\"\n",
         FileFormat::own, 0xBA, {}, {}},
        {"no server", "# nothing\n", FileFormat::own, 0xBA, {}, {"servers.txt: warning: no [server]: the file configures nothing"}},
        {"two servers of one name",
         "[server]\nname = \"A\"\n" + guid + "[server]\nname = \"B\"\n" + guid + "[server]\nname = \"A\"\n" + guid,
         FileFormat::own, 0xBA,
         {"servers.txt:7: server \"A\": name: the server on line 1 has this name too; a path names the first server "
          "of a name, so the items of this one could not be addressed (--allow-same-server-name builds it all the same)"},
         {}},
        {"two unnamed servers, and names equal up to a NUL",
         "[server]\n" + guid + "[server]\n" + guid + "[server]\nname = \"S\"\n" + guid +
             "[server]\nname = \"S\\x00x\"\n" + guid,
         FileFormat::own, 0xBA,
         {"servers.txt:3: server on line 3: name: the server on line 1 has this name too; a path names the first "
          "server of a name, so the items of this one could not be addressed (--allow-same-server-name builds it all the same)",
          "servers.txt:8: server \"S\\x00x\": name: the server on line 5 has this name too; a path names the first "
          "server of a name, so the items of this one could not be addressed (--allow-same-server-name builds it all the same)"},
         {}},
        {"two servers of one name, allowed",
         "[server]\nname = \"A\"\n" + guid + "[server]\nname = \"A\"\n" + guid, FileFormat::own, 0xBA, {},
         {"servers.txt:4: warning: server \"A\": name: the server on line 1 has this name too; a path names the "
          "first server of a name, so the items of this one cannot be addressed"},
         true},
        {"renamed groups",
         "[server]\n" + guid + "[group]\nname = \"Fast\"\n[group]\nname = \"Fast\"\n[group]\n[group]\nname = \"Group2\"\n",
         FileFormat::own, 0xBA, {},
         {"servers.txt:5: warning: group \"Fast\": name: taken by the group on line 3 of this server; the library "
          "names this group \"Group2\" instead",
          "servers.txt:7: warning: group on line 7: name: empty; the library names this group \"Group3\"",
          "servers.txt:8: warning: group \"Group2\": name: taken by the group on line 5 of this server; the library "
          "names this group \"Group4\" instead"}},
        {"a wide name equal to a narrow one, a text that is only a tag",
         "[server]\n" + guid + "[group]\nname = \"F\\xFC\"\n[group]\nname = w\"F\\xFC\"\n[group]\nname = tag(0x41, 3)\n",
         FileFormat::archive, 0xBA, {},
         {"servers.txt:5: warning: group w\"F\\xFC\": name: taken by the group on line 3 of this server; the "
          "library names this group \"Group2\" instead",
          "servers.txt:7: warning: group tag(0x41, 3): name: empty; the library names this group \"Group3\""}},
        {"the delimiter in a server's, a group's and items' names",
         "[server]\nname = \"Plant\\xBA" "1\"\n" + guid + "[group]\nname = \"G\\xBA\"\n[item]\nid = \"ok\"\n"
             "[item]\nid = \"a\\xBAb\"\n[item]\nid = \"c\\xBA\"\n",
         FileFormat::own, 0xBA, {},
         {"servers.txt:1: warning: server \"Plant\\xBA" "1\": name: holds the delimiter 0xBA; a path ends the "
          "server's name at its first delimiter, so the items of this server cannot be addressed (--delimiter "
          "names the host's delimiter)",
          "servers.txt:4: warning: group \"G\\xBA\": name: holds the delimiter 0xBA; a path ends the group's name "
          "at the next delimiter, so the items of this group cannot be addressed (--delimiter names the host's "
          "delimiter)",
          "servers.txt:8: warning: item \"a\\xBAb\": id: holds the delimiter 0xBA; the library still finds the "
          "item (a path's item ID is everything after its second delimiter), but a host that splits paths at "
          "every delimiter does not (--delimiter names the host's delimiter); 1 more items of this group hold it "
          "too"}},
        {"another delimiter",
         "[server]\nname = \"Plant\\xBA" "1\"\n" + guid + "[group]\nname = \"Line/2\"\n", FileFormat::own, '/', {},
         {"servers.txt:4: warning: group \"Line/2\": name: holds the delimiter '/'; a path ends the group's name at "
          "the next delimiter, so the items of this group cannot be addressed (--delimiter names the host's "
          "delimiter)"}},
    };
    for (const Case& c : cases) {
        // The checks below carry no message of their own, so the trace tells which case failed.
        SCOPED_TRACE(c.what);
        const ConfigReview review =
            reviewConfiguration(parse(c.text, c.format), "servers.txt", c.delimiter, c.sameServerNames);
        // Both lists are compared whole, so an extra message, a missing one or a different order
        // fails the case, and an empty list demands silence.
        EXPECT_EQ(review.errors, c.errors);
        EXPECT_EQ(review.warnings, c.warnings);
    }
}
