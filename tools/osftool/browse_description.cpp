/*
 * Turns the outcome of a walk into description text. Each item's ID is checked first, then whether
 * the server refused its properties, and the item ends as a skipped reason, a commented-out block
 * or an [item] block. The items are rendered before the header, because the header quotes their
 * counts and explains type hints only when one was written. The parts are then joined as header,
 * server, group and items.
 */
#include "browse_description.h"

#include <map>

#include "number_values.h"
#include "text_encoding.h"
#include "text_literal.h"
#include "value_error.h"
#include "value_text_types.h"
#include "vartype_names.h"

namespace osftool {
namespace {

// Counted in bytes after the conversion to ANSI, not in characters: in a double-byte code page 200
// characters of two bytes each make 400 bytes, which is too long.
constexpr size_t kOwnTextLimit = 255;
constexpr size_t kCommentColumn = 36;

std::string quoted(const std::string& bytes) { return formatTextLiteral(StoredText::narrowText(bytes)); }

// The line must not end in a newline, since the comment goes on its end. A line of 20 characters
// gets 16 spaces before the #, one of 36 or more gets a single space.
std::string withComment(std::string line, const std::string& comment) {
    if (line.size() < kCommentColumn) line.resize(kCommentColumn, ' ');
    else line += ' ';
    return line + "# " + comment;
}

std::string itemComment(const BrowsedItem& item) {
    std::string type = item.typeKnown ? formatVarType(item.canonicalType) : "type unknown";
    std::string rights = item.rightsKnown ? accessRightsText(item.accessRights) : "rights unknown";
    return type + ", " + rights;
}

// The ID as the configuration stores it; false (with the reason) when it cannot be.
bool storedId(const std::wstring& id, std::string& bytes, std::string& reason) {
    try {
        // wchar_t holds one UTF-16 unit on Windows, so copying unit by unit keeps surrogate pairs
        // whole.
        bytes = utf16ToAnsi(std::u16string(id.begin(), id.end()));
    } catch (const ValueError& e) {
        reason = e.what();
        return false;
    }
    // The IOPCBrowse walk gives an element without an item ID the empty ID, and such an item is
    // dropped here.
    if (bytes.empty()) {
        reason = "an empty item ID";
        return false;
    }
    if (bytes.size() > kOwnTextLimit) {
        reason = "longer than " + std::to_string(kOwnTextLimit) + " bytes";
        return false;
    }
    return true;
}

// A commented `type` line for an item whose values the value texts do not
// show; empty when they show them.
std::string typeHintFor(VARTYPE canonical) {
    const VARTYPE wanted = shownTypeFor(canonical);
    if (wanted == VT_EMPTY) return std::string();
    // The mask removes the array and by-reference flags, so an array of VT_I8 (0x2014) gets the
    // note about digits just as a plain VT_I8 (0x14) does.
    const VARTYPE base = canonical & VT_TYPEMASK;
    std::string why = formatVarType(canonical) + " values show as \"" + sampleValueText(canonical) +
                      "\" in tagwire's texts; " + formatVarType(wanted) + " shows them";
    if (base == VT_I8 || base == VT_UI8) why += " (BSTR keeps every digit)";
    // The line starts with its own #, so it has no effect until that is removed; the second # then
    // still sets off the explanation.
    return withComment("# type = " + formatVarType(wanted), why) + "\n";
}

// The same, asked once per type: a space of many items has few types.
class TypeHints {
public:
    // The reference stays valid while this object lives, because a std::map does not move its
    // entries when others are added.
    const std::string& of(const BrowsedItem& item) {
        static const std::string none;
        if (!item.typeKnown) return none;
        auto found = hints_.find(item.canonicalType);
        if (found == hints_.end()) found = hints_.emplace(item.canonicalType, typeHintFor(item.canonicalType)).first;
        return found->second;
    }

private:
    // Empty hints are stored too, so a type that needs none is also worked out only once.
    std::map<VARTYPE, std::string> hints_;
};

// The item as comments: build leaves it out.
std::string refusedItem(const BrowsedItem& item, const std::string& quotedId) {
    // A failing HRESULT is negative; the cast keeps its bits, so E_FAIL shows as 80004005.
    return "\n# The server refused this item's properties (" + formatHex(static_cast<uint32_t>(item.refusal), 8) +
           "): left out.\n# [item]\n# id = " + quotedId + "\n";
}

// The ProgID, when that is what was given, stays beside the class ID it named.
std::string classIdLine(const BrowsedServer& server) {
    const std::string line = "class id = " + formatGuid(server.classId);
    if (!server.argument.empty() && server.argument[0] == '{') return line;
    return withComment(line, server.argument);
}

}  // namespace

// The cases compare the whole value, not single bits: 5 is OPC_READABLE plus a further bit and is
// shown as a number instead of "read".
std::string accessRightsText(DWORD rights) {
    switch (rights) {
    case 0: return "no access";
    case OPC_READABLE: return "read";
    case OPC_WRITEABLE: return "write";
    case OPC_READABLE | OPC_WRITEABLE: return "read/write";
    default: return "rights " + formatHex(rights, 2);
    }
}

// Each item adds to exactly one of written, refused and skipped, so the three together give the
// number of items in the outcome.
BrowseDescription describeBrowse(const BrowsedServer& server, const BrowseOutcome& outcome) {
    BrowseDescription result;
    std::string body;
    TypeHints hints;
    bool hinted = false;
    for (const BrowsedItem& item : outcome.items) {
        std::string bytes, reason;
        // This comes before the check for refused properties because a commented-out block quotes
        // the stored ID as well.
        if (!storedId(item.id, bytes, reason)) {
            std::string shown;
            // The ID may be one that has no ANSI form, so only printable ASCII is shown. Each
            // other UTF-16 unit becomes a '?', two for a surrogate pair.
            for (wchar_t c : item.id) shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
            result.skipped.push_back("\"" + shown + "\": " + reason);
            continue;
        }
        if (item.propertiesRefused()) {
            body += refusedItem(item, quoted(bytes));
            ++result.refused;
            continue;
        }
        const std::string& hint = hints.of(item);
        hinted = hinted || !hint.empty();
        body += "\n[item]\n" + withComment("id = " + quoted(bytes), itemComment(item)) + "\n" + hint;
        ++result.written;
    }

    std::string head = "# Browsed from " + server.argument + " on " +
                       (server.nodeShown.empty() ? std::string("this computer") : server.nodeShown) + " through " +
                       outcome.method + ": " + std::to_string(result.written) + " items.\n";
    if (outcome.countLimited) head += "# The walk stopped at the item limit: the server has more items.\n";
    if (outcome.depthLimited) head += "# Branches below the depth limit were left out.\n";
    if (!result.skipped.empty())
        head += "# " + std::to_string(result.skipped.size()) + " items could not be stored and are left out.\n";
    if (result.refused > 0)
        head += "# " + std::to_string(result.refused) +
                " items are written as comments only: the server refused their properties.\n";
    head += "# Comments give each item's canonical type and access rights; the items ask\n"
            "# for no type of their own (type EMPTY), so the server's type applies.\n";
    if (hinted)
        head += "# A commented type line marks a type whose values tagwire's texts do not\n"
                "# show; remove its # to ask the server for a type they show.\n";

    // Names that the configuration stores are ANSI bytes and go through quoted(); the header uses
    // the UTF-8 forms meant for comments.
    std::string serverPart = "\n[server]\nname = " + quoted(server.name) + "\nnode = " + quoted(server.node) + "\n" +
                             classIdLine(server) + "\n";
    std::string groupPart = "\n[group]\nname = " + quoted(server.groupName) + "\nupdate rate = 1000\n";
    result.text = head + serverPart + groupPart + body;
    return result;
}

}  // namespace osftool
