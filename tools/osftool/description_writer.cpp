/*
 * Turns a ConfigFile into description text: a head with the keys of its format, then a section for
 * each server, its groups and their items, in model order. Sections carry no reference to their
 * parent, so an item belongs to the group written before it and a group to the server before it;
 * the nested loops keep that order. Which keys appear depends on the format and on version
 * numbers. Values pass through the formatters and collect in one Lines buffer, which is handed
 * over at the end.
 */
#include "description_writer.h"

#include "number_values.h"
#include "text_literal.h"
#include "vartype_names.h"

namespace osftool {
namespace {

class Lines {
public:
    void line(const std::string& text) { out_ += text + "\n"; }
    void key(const char* name, const std::string& value) { line(std::string(name) + " = " + value); }
    // Moves the text out, so call it once, after the last line is written.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Values other than 1 and 2 come out in decimal, so an unexpected 7 is kept as "7" rather than
// lost.
std::string named(uint32_t value, const char* name1, const char* name2) {
    if (value == 1) return name1;
    if (value == 2) return name2;
    return std::to_string(value);
}

// Reads the stored bits as two's complement: 0xFFFFFFC4 is written as -60, which parseSigned32
// turns back into the same bits.
std::string signedText(uint32_t bits) { return std::to_string(static_cast<int32_t>(bits)); }

}  // namespace

std::string writeDescription(const ConfigFile& model, const std::string& sourceName) {
    const bool own = model.format == FileFormat::own;
    Lines out;
    out.line(std::string("# ") + (own ? "own format (.osf)" : "toolkit archive format") + ", dumped from " + sourceName);
    if (own) {
        out.key("magic", formatHex(model.magic, 8));
    } else {
        out.key("outer version", formatHex(model.outerVersion, 8));
        out.key("archive version", formatHex(model.archiveVersion, 8));
    }
    if (!model.trailingBytes.empty()) out.key("trailing bytes", formatTextLiteral(StoredText::narrowText(model.trailingBytes)));
    for (const ServerRecord& s : model.servers) {
        out.line("");
        out.line("[server]");
        if (own) out.key("version", std::to_string(s.version));
        out.key("name", formatTextLiteral(s.name));
        out.key("node", formatTextLiteral(s.node));
        out.key("class id", formatGuid(s.classId));
        // In the own format the version of each server record decides whether this field exists.
        // The archive format writes it regardless and tests the one archiveVersion of the whole
        // file for its optional keys.
        if (!own || serverHasClassContext(s.version)) out.key("class context", std::to_string(s.classContext));
        if (!own || serverHasFlags(s.version)) {
            out.key("flags", formatHex(s.flags, 4));
            out.key("client name", formatTextLiteral(s.clientName));
            out.key("locale", formatHex(s.locale, 4));
        }
        if (!own && archiveHasLogon(model.archiveVersion)) {
            out.key("logon user", formatTextLiteral(s.logonUser));
            out.key("logon password", formatTextLiteral(s.logonPassword));
        }
        for (const GroupRecord& g : s.groups) {
            out.line("");
            out.line("[group]");
            if (own) out.key("version", std::to_string(g.version));
            out.key("name", formatTextLiteral(g.name));
            out.key("flags", formatHex(g.flags, 4));
            out.key("update rate", std::to_string(g.updateRate));
            if (!own && archiveHasKeepAlive(model.archiveVersion)) out.key("keep alive", std::to_string(g.keepAlive));
            out.key("time bias", signedText(g.timeBias));
            out.key("dead band", formatFloatBits(g.deadbandBits));
            out.key("locale", formatHex(g.locale, 4));
            out.key("kind", named(g.kind, "private", "public"));
            out.key("retrieval", named(g.retrieval, "callback", "cyclic"));
            for (const ItemRecord& i : g.items) {
                out.line("");
                out.line("[item]");
                if (own) out.key("version", std::to_string(i.version));
                out.key("id", formatTextLiteral(i.itemId));
                out.key("access path", formatTextLiteral(i.accessPath));
                out.key("type", formatVarType(i.requestedType));
                // The item's dead band depends on the same archive version test as the group's
                // keep alive.
                if (!own && archiveHasKeepAlive(model.archiveVersion)) out.key("dead band", formatFloatBits(i.deadbandBits));
            }
        }
    }
    return out.take();
}

}  // namespace osftool
