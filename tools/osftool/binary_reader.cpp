// Reads the bytes of a configuration file into the model. Every field is
// checked against the end of the data, so a truncated file is reported with
// the offset and the field where it ends.
#include "binary_format.h"

#include "number_values.h"

namespace osftool {
namespace {

// A cursor over the file's bytes. Every read checks the remaining length before it moves, so pos_
// never passes the end and a failed read leaves it at the field that is cut off. The bytes are
// held by reference and must outlive the object.
class ByteSource {
public:
    explicit ByteSource(const std::string& bytes) : bytes_(bytes) {}

    // Names the record being read, for the error text.
    void setPlace(std::string place) { place_ = std::move(place); }

    uint8_t u8(const char* field) {
        need(1, field);
        return static_cast<uint8_t>(bytes_[pos_++]);
    }
    uint16_t u16(const char* field) {
        need(2, field);
        uint16_t v = static_cast<uint16_t>(byteAt(pos_) | (byteAt(pos_ + 1) << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32(const char* field) {
        need(4, field);
        // Lowest byte first, whatever the machine's own order: the bytes B0 FF 54 05 give
        // 0x0554FFB0.
        uint32_t v = byteAt(pos_) | (byteAt(pos_ + 1) << 8) | (byteAt(pos_ + 2) << 16) |
                     (static_cast<uint32_t>(byteAt(pos_ + 3)) << 24);
        pos_ += 4;
        return v;
    }
    std::string raw(size_t n, const char* field) {
        need(n, field);
        std::string s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    // Takes 16 bytes: the first three parts are little-endian numbers, the last eight are single
    // bytes kept in file order.
    Guid guid(const char* field) {
        Guid g;
        g.data1 = u32(field);
        g.data2 = u16(field);
        g.data3 = u16(field);
        for (uint8_t& b : g.data4) b = u8(field);
        return g;
    }
    // Leaves the position where it is; exactly at the end of the data this is an empty string, not
    // an error.
    std::string rest() { return bytes_.substr(pos_); }

private:
    // Goes through uint8_t because char may be signed: a byte FF would otherwise widen to
    // 0xFFFFFFFF and overwrite the higher bytes when combined.
    uint32_t byteAt(size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
    void need(size_t n, const char* field) {
        // Compares with what is left instead of computing pos_ + n, which could wrap for a huge n
        // such as the SIZE_MAX that archiveString passes.
        if (bytes_.size() - pos_ >= n) return;
        throw FormatError("offset " + std::to_string(pos_) + ": " + place_ + (place_.empty() ? "" : ": ") +
                          field + ": the file ends (" + std::to_string(n) + " bytes needed, " +
                          std::to_string(bytes_.size() - pos_) + " left)");
    }

    const std::string& bytes_;
    size_t pos_ = 0;
    std::string place_;
};

// The length is a single byte, so a text has at most 255 bytes; length 0 gives an empty text and
// consumes just that byte.
StoredText ownString(ByteSource& in, const char* field) {
    uint8_t length = in.u8(field);
    return StoredText::narrowText(in.raw(length, field));
}

// A tag byte and a 32-bit length come before the text. The length counts bytes for 's' and 16-bit
// units for 'w'.
StoredText archiveString(ByteSource& in, const char* field) {
    StoredText t;
    t.tag = in.u8(field);
    uint32_t length = in.u32(field);
    if (t.tag == 's') {
        t.kind = StoredText::Kind::narrow;
        t.bytes = in.raw(length, field);
    } else if (t.tag == 'w') {
        t.kind = StoredText::Kind::wide;
        // Two bytes per unit; a length whose byte count overflows size_t cannot
        // be in the data either, and is reported as the end of the file.
        size_t byteCount = length > SIZE_MAX / 2 ? SIZE_MAX : static_cast<size_t>(length) * 2;
        std::string raw = in.raw(byteCount, field);
        // The byte count is twice the unit count, hence even, so raw[i + 1] exists. The low byte
        // comes first: 41 00 is the unit 0x0041.
        for (size_t i = 0; i < raw.size(); i += 2)
            t.units.push_back(static_cast<char16_t>(static_cast<uint8_t>(raw[i]) |
                                                    (static_cast<uint8_t>(raw[i + 1]) << 8)));
    } else {
        // With any other tag no text bytes are consumed: reading goes on right after the length,
        // and tag and length are kept in the model.
        t.kind = StoredText::Kind::untagged;
        t.untaggedLength = length;
    }
    return t;
}

// Counts from 1 for the reader: index 0 with the narrow name Plant gives server 1 "Plant". Wide,
// untagged and empty names leave just the number.
std::string describe(const char* kind, size_t index, const StoredText& name) {
    std::string s = std::string(kind) + " " + std::to_string(index + 1);
    if (name.kind == StoredText::Kind::narrow && !name.bytes.empty()) s += " \"" + name.bytes + "\"";
    return s;
}

// Servers, groups and items are nested, each level preceded by its count. The counts are not
// checked in advance: every record takes up bytes, so a count that is too large ends in a
// FormatError at the first field that is not there.
void readOwn(ByteSource& in, ConfigFile& model) {
    // A wrong magic is kept as written, and the rest read as usual, so that a
    // file the loader rejects can still be dumped.
    model.magic = in.u32("magic");
    uint32_t serverCount = in.u32("server count");
    for (uint32_t si = 0; si < serverCount; ++si) {
        ServerRecord s;
        in.setPlace("server " + std::to_string(si + 1));
        s.version = in.u16("version");
        s.name = ownString(in, "name");
        in.setPlace(describe("server", si, s.name));
        s.node = ownString(in, "node");
        s.classId = in.guid("class id");
        // Each server record carries its own version, which decides the fields present. A field
        // that is absent takes no bytes and keeps the model's default; reading it anyway would
        // shift everything after it.
        if (serverHasClassContext(s.version)) s.classContext = in.u32("class context");
        if (serverHasFlags(s.version)) {
            s.flags = in.u32("flags");
            s.clientName = ownString(in, "client name");
            s.locale = in.u32("locale");
        }
        uint32_t groupCount = in.u32("group count");
        const std::string serverPlace = describe("server", si, s.name);
        for (uint32_t gi = 0; gi < groupCount; ++gi) {
            GroupRecord g;
            // Set before the name is known, so an error in the version, flags or name still tells
            // the group by number; the name is added once it has been read.
            in.setPlace(serverPlace + ": group " + std::to_string(gi + 1));
            g.version = in.u16("version");
            g.flags = in.u32("flags");
            g.name = ownString(in, "name");
            const std::string groupPlace = serverPlace + ": " + describe("group", gi, g.name);
            in.setPlace(groupPlace);
            g.updateRate = in.u32("update rate");
            g.timeBias = in.u32("time bias");
            g.deadbandBits = in.u32("dead band");
            g.locale = in.u32("locale");
            g.kind = in.u32("kind");
            g.retrieval = in.u32("retrieval");
            uint32_t itemCount = in.u32("item count");
            for (uint32_t ii = 0; ii < itemCount; ++ii) {
                ItemRecord item;
                in.setPlace(groupPlace + ": item " + std::to_string(ii + 1));
                item.version = in.u16("version");
                // The item ID comes before the access path here, while the archive format has them
                // the other way round.
                item.itemId = ownString(in, "id");
                in.setPlace(groupPlace + ": " + describe("item", ii, item.itemId));
                item.accessPath = ownString(in, "access path");
                item.requestedType = in.u16("type");
                g.items.push_back(std::move(item));
            }
            s.groups.push_back(std::move(g));
        }
        model.servers.push_back(std::move(s));
    }
}

// Follows the nesting of readOwn, but with another field order: server flags come first, a group's
// kind and retrieval precede its name, and an item's type takes 32 bits, not 16. The two version
// words are stored without being judged; headerRefusal does that.
void readArchive(ByteSource& in, ConfigFile& model) {
    model.outerVersion = in.u32("outer version");
    model.archiveVersion = in.u32("archive version");
    // The records have no version of their own in this format, so the archive version settles the
    // optional fields for the whole file.
    const bool keepAlive = archiveHasKeepAlive(model.archiveVersion);
    const bool logon = archiveHasLogon(model.archiveVersion);
    uint32_t serverCount = in.u32("server count");
    for (uint32_t si = 0; si < serverCount; ++si) {
        ServerRecord s;
        in.setPlace("server " + std::to_string(si + 1));
        s.flags = in.u32("flags");
        s.name = archiveString(in, "name");
        const std::string serverPlace = describe("server", si, s.name);
        in.setPlace(serverPlace);
        s.node = archiveString(in, "node");
        s.classId = in.guid("class id");
        s.classContext = in.u32("class context");
        s.clientName = archiveString(in, "client name");
        s.locale = in.u32("locale");
        if (logon) {
            s.logonUser = archiveString(in, "logon user");
            s.logonPassword = archiveString(in, "logon password");
        }
        uint32_t groupCount = in.u32("group count");
        for (uint32_t gi = 0; gi < groupCount; ++gi) {
            GroupRecord g;
            in.setPlace(serverPlace + ": group " + std::to_string(gi + 1));
            g.flags = in.u32("flags");
            g.kind = in.u32("kind");
            g.retrieval = in.u32("retrieval");
            g.name = archiveString(in, "name");
            const std::string groupPlace = serverPlace + ": " + describe("group", gi, g.name);
            in.setPlace(groupPlace);
            g.updateRate = in.u32("update rate");
            // Sits between update rate and time bias, so its presence decides where all later
            // fields of the group start.
            if (keepAlive) g.keepAlive = in.u32("keep alive");
            g.timeBias = in.u32("time bias");
            g.deadbandBits = in.u32("dead band");
            g.locale = in.u32("locale");
            uint32_t itemCount = in.u32("item count");
            for (uint32_t ii = 0; ii < itemCount; ++ii) {
                ItemRecord item;
                in.setPlace(groupPlace + ": item " + std::to_string(ii + 1));
                item.accessPath = archiveString(in, "access path");
                item.itemId = archiveString(in, "id");
                in.setPlace(groupPlace + ": " + describe("item", ii, item.itemId));
                item.requestedType = in.u32("type");
                if (keepAlive) item.deadbandBits = in.u32("dead band");
                g.items.push_back(std::move(item));
            }
            s.groups.push_back(std::move(g));
        }
        model.servers.push_back(std::move(s));
    }
}

// Builds the number from the highest byte down, again lowest byte first in the data. There is no
// bounds check: the caller makes sure that at + 4 bytes exist.
uint32_t wordAt(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

}  // namespace

std::string headerRefusal(const std::string& bytes, FileFormat format) {
    const size_t headSize = format == FileFormat::own ? 4 : 8;
    // Must come before any wordAt call, which relies on the four or eight bytes being there.
    if (bytes.size() < headSize)
        return std::to_string(bytes.size()) + " bytes, fewer than the " + std::to_string(headSize) + " of its " +
               (format == FileFormat::own ? "magic" : "two version words");
    if (format == FileFormat::own) {
        const uint32_t magic = wordAt(bytes, 0);
        if (magic == tagwire::kOwnFormatMagic) return std::string();
        return "it begins with " + formatHex(magic, 8) + ", not the magic " + formatHex(tagwire::kOwnFormatMagic, 8);
    }
    const char* names[] = {"outer version", "archive version"};
    for (int i = 0; i < 2; ++i) {
        const uint32_t version = wordAt(bytes, 4 * i);
        // Only the upper 16 bits count: 0x00040002 has 4 there and passes, 0x00060000 has 6 and is
        // refused. The outer version is tested first, so it is the one named when both are wrong.
        const uint32_t high = version >> 16;
        if (high < 3 || high > 5)
            return std::string("its ") + names[i] + " " + formatHex(version, 8) + " does not have 3, 4 or 5 in its high word";
    }
    return std::string();
}

// Does not call headerRefusal, so a file with a refused header is still read as far as its records
// go. A FormatError from either reader passes through, and the caller then gets no partial model.
ConfigFile readBinary(const std::string& bytes, FileFormat format) {
    ConfigFile model;
    model.format = format;
    ByteSource in(bytes);
    if (format == FileFormat::own)
        readOwn(in, model);
    else
        readArchive(in, model);
    model.trailingBytes = in.rest();
    return model;
}

}  // namespace osftool
