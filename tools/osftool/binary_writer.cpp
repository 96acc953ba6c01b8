// Writes the model as the bytes of a configuration file: little-endian fields
// one after the other, without padding.
#include "binary_format.h"

namespace osftool {
namespace {

// Collects the output in memory. Wider integers are split by shifts down to u8, so the byte order
// does not depend on the machine.
class ByteSink {
public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // The low half goes first, and u16 does the same with its bytes: 0x0554FFB0 becomes B0 FF 54
    // 05.
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void raw(const std::string& bytes) { out_ += bytes; }
    void guid(const Guid& g) {
        u32(g.data1);
        u16(g.data2);
        u16(g.data3);
        for (uint8_t b : g.data4) u8(b);
    }
    // Moves the buffer out, so it must be the last call on the sink.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Both checks come before the first byte is written. The error names the field through `what`, but
// not the record it belongs to.
void ownString(ByteSink& sink, const StoredText& text, const char* what) {
    if (text.kind != StoredText::Kind::narrow)
        throw FormatError(std::string(what) + ": the own format stores only narrow text");
    // The length has one byte: 256 would be stored as 0, and a reader would take the text for the
    // fields that follow.
    if (text.bytes.size() > 255)
        throw FormatError(std::string(what) + ": " + std::to_string(text.bytes.size()) +
                          " bytes, the own format stores at most 255");
    sink.u8(static_cast<uint8_t>(text.bytes.size()));
    sink.raw(text.bytes);
}

// The counterpart of the reader's archiveString. For narrow and wide text the tag follows from
// kind; text.tag is written only for the untagged kind.
void archiveString(ByteSink& sink, const StoredText& text) {
    switch (text.kind) {
    case StoredText::Kind::narrow:
        sink.u8('s');
        sink.u32(static_cast<uint32_t>(text.bytes.size()));
        sink.raw(text.bytes);
        break;
    case StoredText::Kind::wide:
        sink.u8('w');
        // Counts units, not bytes: a wide "AB" has the length 2, followed by the four bytes 41 00
        // 42 00.
        sink.u32(static_cast<uint32_t>(text.units.size()));
        for (char16_t unit : text.units) sink.u16(static_cast<uint16_t>(unit));
        break;
    case StoredText::Kind::untagged:
        sink.u8(text.tag);
        // No text follows, just as the reader takes none after an unknown tag.
        sink.u32(text.untaggedLength);
        break;
    }
}

// The order and width of the fields must match readOwn exactly. Nothing in the bytes marks where a
// field begins, so one difference would misplace everything after it.
void writeOwn(ByteSink& sink, const ConfigFile& model) {
    sink.u32(model.magic);
    // Counts come from the vectors themselves, so adding or removing a record needs no other
    // change to the model.
    sink.u32(static_cast<uint32_t>(model.servers.size()));
    for (const ServerRecord& s : model.servers) {
        sink.u16(s.version);
        ownString(sink, s.name, "server name");
        ownString(sink, s.node, "node");
        sink.guid(s.classId);
        // The same tests on the same version as in readOwn, so writer and reader agree on which
        // fields are present. Values set for a version without them are not stored.
        if (serverHasClassContext(s.version)) sink.u32(s.classContext);
        if (serverHasFlags(s.version)) {
            sink.u32(s.flags);
            ownString(sink, s.clientName, "client name");
            sink.u32(s.locale);
        }
        sink.u32(static_cast<uint32_t>(s.groups.size()));
        for (const GroupRecord& g : s.groups) {
            sink.u16(g.version);
            sink.u32(g.flags);
            ownString(sink, g.name, "group name");
            sink.u32(g.updateRate);
            sink.u32(g.timeBias);
            sink.u32(g.deadbandBits);
            sink.u32(g.locale);
            sink.u32(g.kind);
            sink.u32(g.retrieval);
            sink.u32(static_cast<uint32_t>(g.items.size()));
            for (const ItemRecord& i : g.items) {
                sink.u16(i.version);
                ownString(sink, i.itemId, "item id");
                ownString(sink, i.accessPath, "access path");
                // The own format has two bytes for the type, so only the low 16 bits are kept.
                sink.u16(static_cast<uint16_t>(i.requestedType));
            }
        }
    }
}

// The counterpart of readArchive. The versions of the single records are not written, as this
// format has no place for them.
void writeArchive(ByteSink& sink, const ConfigFile& model) {
    const bool keepAlive = archiveHasKeepAlive(model.archiveVersion);
    const bool logon = archiveHasLogon(model.archiveVersion);
    sink.u32(model.outerVersion);
    sink.u32(model.archiveVersion);
    sink.u32(static_cast<uint32_t>(model.servers.size()));
    for (const ServerRecord& s : model.servers) {
        sink.u32(s.flags);
        archiveString(sink, s.name);
        archiveString(sink, s.node);
        sink.guid(s.classId);
        sink.u32(s.classContext);
        archiveString(sink, s.clientName);
        sink.u32(s.locale);
        if (logon) {
            archiveString(sink, s.logonUser);
            archiveString(sink, s.logonPassword);
        }
        sink.u32(static_cast<uint32_t>(s.groups.size()));
        for (const GroupRecord& g : s.groups) {
            sink.u32(g.flags);
            sink.u32(g.kind);
            sink.u32(g.retrieval);
            archiveString(sink, g.name);
            sink.u32(g.updateRate);
            // Tied to the same flag as the items' dead band below; the group's own dead band is
            // written in either case.
            if (keepAlive) sink.u32(g.keepAlive);
            sink.u32(g.timeBias);
            sink.u32(g.deadbandBits);
            sink.u32(g.locale);
            sink.u32(static_cast<uint32_t>(g.items.size()));
            for (const ItemRecord& i : g.items) {
                archiveString(sink, i.accessPath);
                archiveString(sink, i.itemId);
                sink.u32(i.requestedType);
                if (keepAlive) sink.u32(i.deadbandBits);
            }
        }
    }
}

}  // namespace

// The sink is local, so a FormatError from a text that does not fit discards everything written so
// far.
std::string writeBinary(const ConfigFile& model) {
    ByteSink sink;
    if (model.format == FileFormat::own)
        writeOwn(sink, model);
    else
        writeArchive(sink, model);
    // Goes after the last record, where readBinary found it, so extra bytes survive reading and
    // writing.
    sink.raw(model.trailingBytes);
    return sink.take();
}

}  // namespace osftool
