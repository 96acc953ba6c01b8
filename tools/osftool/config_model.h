// The in-memory form of a configuration file, shared by the text reader and
// writer and by the binary reader and writer. One model covers both file
// formats; each format stores only the fields it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tagwire/osf_format.h"

namespace osftool {

enum class FileFormat { own, archive };

// Text as stored in a file. The own format knows only narrow text; the
// toolkit archive tags each text 's' (narrow), 'w' (UTF-16), or with any other
// byte, in which case only the tag and the length word are stored.
struct StoredText {
    enum class Kind { narrow, wide, untagged };
    Kind kind = Kind::narrow;
    std::string bytes;        // narrow
    std::u16string units;     // wide
    uint8_t tag = 's';        // untagged: the tag byte
    uint32_t untaggedLength = 0;  // untagged: the length word, no text follows

    static StoredText narrowText(std::string b) {
        StoredText t;
        t.bytes = std::move(b);
        return t;
    }
    bool operator==(const StoredText& o) const {
        return kind == o.kind && bytes == o.bytes && units == o.units && tag == o.tag &&
               untaggedLength == o.untaggedLength;
    }
};

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

struct ItemRecord {
    int line = 0;                // line of the [item] header, 0 when read from a binary file
    uint16_t version = 1;        // own format
    StoredText itemId;
    StoredText accessPath;
    uint32_t requestedType = 0;  // own format: 16 bits; archive: 32 bits, low 16 used
    uint32_t deadbandBits = 0;   // archive >= 0x00030014
};

struct GroupRecord {
    int line = 0;
    uint16_t version = 1;        // own format
    uint32_t flags = 0;
    StoredText name;
    uint32_t updateRate = 1000;
    uint32_t keepAlive = 0;      // archive >= 0x00030014
    uint32_t timeBias = 0;       // a signed number of minutes, stored as its bits
    uint32_t deadbandBits = 0;   // the bits of a 32-bit float
    uint32_t locale = 0;
    uint32_t kind = 1;           // 1 private, 2 public
    uint32_t retrieval = 1;      // 1 callbacks, 2 cyclic reads
    std::vector<ItemRecord> items;
};

struct ServerRecord {
    int line = 0;
    uint16_t version = 3;        // own format; compared as signed 16-bit
    StoredText name;
    StoredText node;
    Guid classId;
    uint32_t classContext = 21;
    uint32_t flags = 0;
    StoredText clientName;
    uint32_t locale = 0;
    StoredText logonUser;        // archive >= 0x00040001
    StoredText logonPassword;    // archive >= 0x00040001
    std::vector<GroupRecord> groups;
};

constexpr uint32_t kDefaultArchiveVersion = 0x00040001u;
constexpr uint32_t kArchiveKeepAliveVersion = 0x00030014u;
constexpr uint32_t kArchiveLogonVersion = 0x00040001u;

struct ConfigFile {
    FileFormat format = FileFormat::own;
    uint32_t magic = tagwire::kOwnFormatMagic;         // own format
    uint32_t outerVersion = kDefaultArchiveVersion;    // archive
    uint32_t archiveVersion = kDefaultArchiveVersion;  // archive
    std::vector<ServerRecord> servers;
    std::string trailingBytes;                          // bytes after the last record
};

// Record layout rules shared by reader, writer and text parser.
inline bool serverHasClassContext(uint16_t version) { return static_cast<int16_t>(version) >= 2; }
inline bool serverHasFlags(uint16_t version) { return static_cast<int16_t>(version) >= 3; }
inline bool archiveHasKeepAlive(uint32_t archiveVersion) { return archiveVersion >= kArchiveKeepAliveVersion; }
inline bool archiveHasLogon(uint32_t archiveVersion) { return archiveVersion >= kArchiveLogonVersion; }

// The format a file name implies: the own format when its last three
// characters are exactly "osf", the toolkit archive otherwise.
inline FileFormat formatForName(const std::string& name) {
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "osf") == 0) return FileFormat::own;
    return FileFormat::archive;
}

}  // namespace osftool
