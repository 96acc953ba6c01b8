// The description is read in two passes: the lines are split into sections of
// key = value entries (checking syntax, unknown and repeated keys), then each
// section becomes a record, so that a key may depend on another key of the
// same section whatever their order (the record version, for instance).
#include "description_reader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "number_values.h"
#include "text_literal.h"
#include "value_error.h"
#include "vartype_names.h"

namespace osftool {
namespace {

enum class SectionType { file, server, group, item };

// One key = value line. The key is normalized, the value only trimmed: quotes and escapes stay as
// written until a field's parser reads them.
struct Entry {
    std::string key;
    std::string value;
    int line;
};

// The entries keep the order of the text and hold no key twice, because takeLine refuses repeats.
// The line is that of the header, or 1 for the file section, which has none.
struct Section {
    SectionType type;
    int line;
    std::vector<Entry> entries;
};

const char* sectionName(SectionType t) {
    switch (t) {
    case SectionType::file: return "file";
    case SectionType::server: return "server";
    case SectionType::group: return "group";
    case SectionType::item: return "item";
    }
    return "";
}

// These lists decide which keys a format accepts: takeLine refuses whatever the list of its
// section lacks. The build functions can therefore ask for keys of both formats without a check,
// as one of the wrong format never gets that far. A new key has to be added here as well as in its
// build function.
const std::vector<std::string>& keysFor(SectionType type, FileFormat format) {
    static const std::vector<std::string> ownFile = {"magic", "trailing bytes"};
    static const std::vector<std::string> archiveFile = {"outer version", "archive version", "trailing bytes"};
    static const std::vector<std::string> ownServer = {"version", "name", "node", "class id", "prog id",
                                                       "class context", "flags", "client name", "locale"};
    static const std::vector<std::string> archiveServer = {"name", "node", "class id", "prog id", "class context",
                                                           "flags", "client name", "locale", "logon user",
                                                           "logon password"};
    static const std::vector<std::string> ownGroup = {"version", "flags", "name", "update rate", "time bias",
                                                      "dead band", "locale", "kind", "retrieval"};
    static const std::vector<std::string> archiveGroup = {"flags", "kind", "retrieval", "name", "update rate",
                                                          "keep alive", "time bias", "dead band", "locale"};
    static const std::vector<std::string> ownItem = {"version", "id", "access path", "type"};
    static const std::vector<std::string> archiveItem = {"id", "access path", "type", "dead band"};
    bool own = format == FileFormat::own;
    switch (type) {
    case SectionType::file: return own ? ownFile : archiveFile;
    case SectionType::server: return own ? ownServer : archiveServer;
    case SectionType::group: return own ? ownGroup : archiveGroup;
    case SectionType::item: return own ? ownItem : archiveItem;
    }
    return ownFile;
}

// Serves only to give a better message once the chosen format's own list has failed to hold the
// key.
bool keyInOtherFormat(SectionType type, FileFormat format, const std::string& key) {
    const auto& other = keysFor(type, format == FileFormat::own ? FileFormat::archive : FileFormat::own);
    return std::find(other.begin(), other.end(), key) != other.end();
}

// Lower case, runs of blanks made one space.
std::string normalizeKey(const std::string& raw) {
    std::string out;
    for (char c : trim(raw)) {
        if (c == ' ' || c == '\t') {
            // Adds a space only after another character, so "Update \t Rate" becomes "update
            // rate", the spelling the key lists use.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            // The inner cast is needed because tolower is undefined for negative values, which
            // bytes from 0x80 up have where char is signed.
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

// Cuts a # comment that is not inside a quoted text.
std::string stripComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Steps over the escaped character, so that \" does not end the text: in "a\"#b" #
            // note the cut falls at the second #.
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    // Also reached when a quote is never closed: the rest of the line, # included, then stays for
    // the value's parser to judge.
    return line;
}

// Good for one read(): a second one would append the same sections again. The text and the options
// are held by reference and must outlive the object. The first pass fills sections_, guided by the
// two seen flags; the second only reads it.
class Reader {
public:
    Reader(const std::string& text, const DescriptionOptions& options) : text_(text), options_(options) {}

    ConfigFile read() {
        splitSections();
        ConfigFile model;
        model.format = options_.format;
        // The order matters. The file section comes first, so the archive version is settled
        // before the records check what it stores, and each group or item is added to the latest
        // server or group in the model.
        for (const Section& section : sections_) build(section, model);
        return model;
    }

private:
    // Puts source and line in front, as in "plant.txt:12: item "A": id: ...". Since it never
    // returns, callers may use it to end a branch, as takeLine does where the section type would
    // otherwise stay unset.
    [[noreturn]] void fail(int line, const std::string& where, const std::string& message) const {
        std::string text = options_.sourceName + ":" + std::to_string(line) + ": ";
        if (!where.empty()) text += where + ": ";
        throw DescriptionError(text + message);
    }

    void splitSections() {
        // Takes the keys that stand before the first header. It is there even for an empty text,
        // so takeLine can rely on sections_.back().
        sections_.push_back(Section{SectionType::file, 1, {}});
        size_t pos = 0;
        int lineNo = 0;
        // The position may equal the size, after a final newline or in an empty text; substr then
        // yields an empty line, which is passed over.
        while (pos <= text_.size()) {
            size_t end = text_.find('\n', pos);
            std::string line = text_.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Has to go before the line is parsed, or the three bytes would become part of the
            // first key or hide an opening bracket.
            if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
            // The comment is cut before trimming, so the blanks in front of the # go as well.
            line = trim(stripComment(line));
            if (!line.empty()) takeLine(line, lineNo);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
    }

    // The line must be trimmed and not empty, as its first and last characters are read without a
    // test.
    void takeLine(const std::string& line, int lineNo) {
        if (line[0] == '[') {
            // A lone "[" fails here too, so at least two characters are left and size() - 2 below
            // cannot wrap around.
            if (line.back() != ']') fail(lineNo, "", "a section header must end with ]: " + line);
            std::string name = normalizeKey(line.substr(1, line.size() - 2));
            SectionType type;
            if (name == "server") type = SectionType::server;
            else if (name == "group") type = SectionType::group;
            else if (name == "item") type = SectionType::item;
            else fail(lineNo, "", "unknown section [" + name + "] (expected [server], [group] or [item])");
            if (type == SectionType::group && !seenServer_) fail(lineNo, "", "[group] before the first [server]");
            if (type == SectionType::item && !seenGroup_) fail(lineNo, "", "[item] before the first [group] of its server");
            // A new server ends the group before it, so an [item] directly under [server] is
            // refused. Together with the two checks above, this is what lets build() use back() on
            // servers and groups without testing for empty ones.
            if (type == SectionType::server) seenServer_ = true, seenGroup_ = false;
            if (type == SectionType::group) seenGroup_ = true;
            sections_.push_back(Section{type, lineNo, {}});
            return;
        }
        // Only the first = separates, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos) fail(lineNo, "", "expected key = value: " + line);
        Section& section = sections_.back();
        Entry entry{normalizeKey(line.substr(0, eq)), trim(line.substr(eq + 1)), lineNo};
        // Taken before this entry joins the section: errors name an item by its ID only if the id
        // line came earlier, and by its header's line until then.
        const std::string where = placeOf(section);
        const auto& keys = keysFor(section.type, options_.format);
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) {
            // The messages run from the most specific to the least. A "name = ..." above the first
            // [server] is reported as coming too early, not as unknown.
            if (section.type == SectionType::file && belongsToARecord(entry.key))
                fail(lineNo, "", entry.key + ": comes before the first [server] section");
            if (keyInOtherFormat(section.type, options_.format, entry.key))
                fail(lineNo, where, entry.key + ": not stored in the " + formatName(options_.format) +
                                        " (choose the format with the output name or --format)");
            fail(lineNo, where, "unknown key \"" + entry.key + "\" in [" + sectionName(section.type) + "]");
        }
        // Refusing repeats, rather than letting the last one win, also means that field() runs its
        // parser at most once.
        for (const Entry& e : section.entries)
            if (e.key == entry.key)
                fail(lineNo, where, entry.key + ": given twice (first on line " + std::to_string(e.line) + ")");
        section.entries.push_back(entry);
    }

    // Searches both formats, so "logon user" above the first section counts as misplaced even when
    // the own format is chosen.
    static bool belongsToARecord(const std::string& key) {
        for (SectionType t : {SectionType::server, SectionType::group, SectionType::item})
            for (FileFormat f : {FileFormat::own, FileFormat::archive}) {
                const auto& keys = keysFor(t, f);
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) return true;
            }
        return false;
    }

    static std::string formatName(FileFormat f) {
        return f == FileFormat::own ? "own format (.osf)" : "toolkit archive format";
    }

    // How errors name a record: by its name once the section has one.
    std::string placeOf(const Section& section) const {
        if (section.type == SectionType::file) return "";
        const char* nameKey = section.type == SectionType::item ? "id" : "name";
        for (const Entry& e : section.entries) {
            if (e.key == nameKey) {
                // This runs while another error is being reported, so a name that cannot be parsed
                // must not raise a second one; the section is then named by its line.
                try {
                    StoredText t = parseTextLiteral(e.value, true);
                    if (t.kind == StoredText::Kind::narrow) return std::string(sectionName(section.type)) + " \"" + t.bytes + "\"";
                    // A wide name is shown as it was written, because its UTF-16 units do not fit
                    // a narrow message.
                    if (t.kind == StoredText::Kind::wide) return std::string(sectionName(section.type)) + " " + e.value;
                } catch (const std::exception&) {
                }
            }
        }
        return std::string(sectionName(section.type)) + " on line " + std::to_string(section.line);
    }

    // Runs one field's parser, turning its ValueError into a located error.
    template <typename F>
    void field(const Section& section, const char* key, F&& apply) {
        // Without a matching entry nothing runs and the record keeps its default. Errors carry the
        // line of the entry, not that of the section header.
        for (const Entry& e : section.entries) {
            if (e.key != key) continue;
            try {
                apply(e.value);
            } catch (const ValueError& error) {
                fail(e.line, placeOf(section), std::string(key) + ": " + error.what());
            }
        }
    }

    static bool has(const Section& section, const char* key) {
        for (const Entry& e : section.entries)
            if (e.key == key) return true;
        return false;
    }

    const Entry& entry(const Section& section, const char* key) const {
        for (const Entry& e : section.entries)
            if (e.key == key) return e;
        return section.entries.front();  // callers test has() first
    }

    // Makes a key that the chosen version cannot store an error, where ignoring it would lose the
    // value unnoticed. The version has to be known before this is called.
    void refuse(const Section& section, const char* key, const std::string& why) {
        if (has(section, key)) fail(entry(section, key).line, placeOf(section), std::string(key) + ": " + why);
    }

    // Has to be called from within field(), which adds place and line to the ValueError thrown
    // here. The limit applies to the parsed bytes, not to the literal as written.
    StoredText text(const std::string& value) const {
        StoredText t = parseTextLiteral(value, options_.format == FileFormat::archive);
        if (options_.format == FileFormat::own && t.bytes.size() > 255)
            throw ValueError(std::to_string(t.bytes.size()) + " bytes, the own format stores at most 255");
        return t;
    }

    static uint32_t namedOrNumber(const std::string& value, const char* name1, uint32_t value1, const char* name2,
                                  uint32_t value2) {
        // Case and extra blanks do not matter for the two names. A value that starts with a digit
        // is taken as a number without comparing it to the named ones, so "kind = 7" stores 7,
        // while "-1" ends in the error below.
        std::string lower = normalizeKey(value);
        if (lower == name1) return value1;
        if (lower == name2) return value2;
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) return parseUnsigned(value, 0xFFFFFFFFu);
        throw ValueError(std::string("expected ") + name1 + ", " + name2 + " or a number: \"" + value + "\"");
    }

    void build(const Section& s, ConfigFile& model) {
        switch (s.type) {
        case SectionType::file: buildFile(s, model); break;
        case SectionType::server: model.servers.push_back(buildServer(s, model)); break;
        case SectionType::group: model.servers.back().groups.push_back(buildGroup(s, model)); break;
        case SectionType::item: model.servers.back().groups.back().items.push_back(buildItem(s, model)); break;
        }
    }

    void buildFile(const Section& s, ConfigFile& model) {
        field(s, "magic", [&](const std::string& v) { model.magic = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "outer version", [&](const std::string& v) { model.outerVersion = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "archive version", [&](const std::string& v) { model.archiveVersion = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "trailing bytes", [&](const std::string& v) {
            // Passes false in both formats, as text() does for the own format alone, because
            // trailing bytes are kept as narrow bytes only.
            StoredText t = parseTextLiteral(v, false);
            model.trailingBytes = t.bytes;
        });
    }

    ServerRecord buildServer(const Section& s, const ConfigFile& model) {
        ServerRecord r;
        r.line = s.line;
        const bool own = model.format == FileFormat::own;
        // Read before everything else because the refusals below depend on it. The comparison is
        // signed: a version of 0xFFFF counts as -1 and so lies below 2.
        field(s, "version", [&](const std::string& v) { r.version = parseVersion16(v); });
        if (own && !serverHasClassContext(r.version))
            refuse(s, "class context", "not stored in a server record below version 2");
        if (own && !serverHasFlags(r.version)) {
            refuse(s, "flags", "not stored in a server record below version 3");
            refuse(s, "client name", "not stored in a server record below version 3");
            refuse(s, "locale", "not stored in a server record below version 3");
        }
        // The default archive version already stores the logon keys, so they are refused only when
        // the text sets a lower one.
        if (!own && !archiveHasLogon(model.archiveVersion)) {
            refuse(s, "logon user", "stored only from archive version 0x00040001");
            refuse(s, "logon password", "stored only from archive version 0x00040001");
        }
        field(s, "name", [&](const std::string& v) { r.name = text(v); });
        field(s, "node", [&](const std::string& v) { r.node = text(v); });
        // Both keys fill the same classId, so exactly one must be given; the all-zero default
        // names no server.
        if (has(s, "class id") && has(s, "prog id"))
            fail(entry(s, "prog id").line, placeOf(s), "prog id: give either class id or prog id, not both");
        if (!has(s, "class id") && !has(s, "prog id"))
            fail(s.line, placeOf(s), "class id: missing (give class id = {...} or prog id = Vendor.Server.1)");
        field(s, "class id", [&](const std::string& v) { r.classId = parseGuid(v); });
        field(s, "prog id", [&](const std::string& v) {
            std::string progId = v;
            // A ProgID may stand bare or in quotes, and only the quoted form goes through the
            // literal parser.
            if (!v.empty() && v[0] == '"') progId = parseTextLiteral(v, false).bytes;
            if (progId.empty()) throw ValueError("empty");
            // The resolver writes the class ID straight into the record. A missing resolver is
            // tested first and counts as a failed lookup.
            if (!options_.resolveProgId || !options_.resolveProgId(progId, r.classId))
                throw ValueError("not registered on this computer: \"" + progId + "\"");
        });
        field(s, "class context", [&](const std::string& v) { r.classContext = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "client name", [&](const std::string& v) { r.clientName = text(v); });
        field(s, "locale", [&](const std::string& v) { r.locale = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "logon user", [&](const std::string& v) { r.logonUser = text(v); });
        field(s, "logon password", [&](const std::string& v) { r.logonPassword = text(v); });
        // A flags key is taken as it stands, even 0. Without it the bits follow from which keys
        // are present, not from their values, so "locale = 0" sets its bit too. Client name and
        // locale together give 0x108 in the own format and 0x3 in the archive.
        if (has(s, "flags")) {
            field(s, "flags", [&](const std::string& v) { r.flags = parseUnsigned(v, 0xFFFFFFFFu); });
        } else {
            if (has(s, "client name")) r.flags |= own ? 0x100u : 0x1u;
            if (has(s, "locale")) r.flags |= own ? 0x8u : 0x2u;
        }
        return r;
    }

    GroupRecord buildGroup(const Section& s, const ConfigFile& model) {
        GroupRecord r;
        r.line = s.line;
        const bool own = model.format == FileFormat::own;
        if (!own && !archiveHasKeepAlive(model.archiveVersion))
            refuse(s, "keep alive", "stored only from archive version 0x00030014");
        // Unlike a server's version, this one is only stored: no other key of the group depends on
        // it. The limit of 0xFFFF keeps the cast from cutting anything off.
        field(s, "version", [&](const std::string& v) { r.version = static_cast<uint16_t>(parseUnsigned(v, 0xFFFF)); });
        field(s, "name", [&](const std::string& v) { r.name = text(v); });
        field(s, "update rate", [&](const std::string& v) { r.updateRate = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "keep alive", [&](const std::string& v) { r.keepAlive = parseUnsigned(v, 0xFFFFFFFFu); });
        // Negative minutes are kept as their 32-bit pattern: -60 becomes 0xFFFFFFC4.
        field(s, "time bias", [&](const std::string& v) { r.timeBias = parseSigned32(v); });
        field(s, "dead band", [&](const std::string& v) { r.deadbandBits = parseFloatBits(v); });
        field(s, "locale", [&](const std::string& v) { r.locale = parseUnsigned(v, 0xFFFFFFFFu); });
        field(s, "kind", [&](const std::string& v) { r.kind = namedOrNumber(v, "private", 1, "public", 2); });
        field(s, "retrieval", [&](const std::string& v) { r.retrieval = namedOrNumber(v, "callback", 1, "cyclic", 2); });
        // As for servers, a flags key replaces the derived bits entirely. The formats place the
        // bits differently: update rate plus dead band gives 0x5 in the own format and 0xA in the
        // archive. An update rate equal to the default still sets its bit, because being written
        // is what counts.
        if (has(s, "flags")) {
            field(s, "flags", [&](const std::string& v) { r.flags = parseUnsigned(v, 0xFFFFFFFFu); });
        } else if (own) {
            if (has(s, "update rate")) r.flags |= 0x1;
            if (has(s, "time bias")) r.flags |= 0x2;
            if (has(s, "dead band")) r.flags |= 0x4;
            if (has(s, "locale")) r.flags |= 0x8;
        } else {
            if (has(s, "update rate")) r.flags |= 0x2;
            if (has(s, "keep alive")) r.flags |= 0x40;
            if (has(s, "time bias")) r.flags |= 0x4;
            if (has(s, "dead band")) r.flags |= 0x8;
            if (has(s, "locale")) r.flags |= 0x10;
        }
        return r;
    }

    ItemRecord buildItem(const Section& s, const ConfigFile& model) {
        ItemRecord r;
        r.line = s.line;
        const bool own = model.format == FileFormat::own;
        // The own format needs no test here, as its item list has no dead band key and takeLine
        // has refused it already.
        if (!own && !archiveHasKeepAlive(model.archiveVersion))
            refuse(s, "dead band", "stored only from archive version 0x00030014");
        field(s, "version", [&](const std::string& v) { r.version = static_cast<uint16_t>(parseUnsigned(v, 0xFFFF)); });
        field(s, "id", [&](const std::string& v) { r.itemId = text(v); });
        field(s, "access path", [&](const std::string& v) { r.accessPath = text(v); });
        // The limit follows the width each format stores. Without this key the type stays 0, which
        // is VT_EMPTY and asks for no particular type.
        field(s, "type", [&](const std::string& v) { r.requestedType = parseVarType(v, own ? 0xFFFFu : 0xFFFFFFFFu); });
        field(s, "dead band", [&](const std::string& v) { r.deadbandBits = parseFloatBits(v); });
        return r;
    }

    const std::string& text_;
    const DescriptionOptions& options_;
    std::vector<Section> sections_;
    bool seenServer_ = false;
    // Tells whether the current server has a group yet, not whether the text has one anywhere.
    bool seenGroup_ = false;
};

}  // namespace

// The first problem ends the reading with an exception, so a caller never receives a partly filled
// model.
ConfigFile readDescription(const std::string& text, const DescriptionOptions& options) {
    return Reader(text, options).read();
}

}  // namespace osftool
