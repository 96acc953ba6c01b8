/*
 * Renders the outcome of a walk as description text: a head of # lines, a server section, a group
 * section, then one section per item. The items are rendered first although they come last,
 * because only that loop tells how many were written and how many skipped, and the head reports
 * both numbers. An ID that fails the ANSI conversion or the length check goes to the caller's
 * skipped list instead of the text.
 */
#include "browse_description.h"

#include "number_values.h"
#include "text_encoding.h"
#include "text_literal.h"
#include "value_error.h"
#include "vartype_names.h"

namespace osftool {
namespace {

// The same limit that the description reader puts on texts of the own format, so an ID accepted
// here is not refused there for its length.
constexpr size_t kOwnTextLimit = 255;
constexpr size_t kCommentColumn = 36;

std::string quoted(const std::string& bytes) { return formatTextLiteral(StoredText::narrowText(bytes)); }

std::string withComment(std::string line, const std::string& comment) {
    // A line already at the column or beyond still gets one space, so the # never touches the
    // value.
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
        bytes = utf16ToAnsi(std::u16string(id.begin(), id.end()));
    } catch (const ValueError& e) {
        reason = e.what();
        return false;
    }
    if (bytes.empty()) {
        reason = "an empty item ID";
        return false;
    }
    // Counted after the conversion: in a double-byte code page 200 characters can take 400 bytes
    // and be refused.
    if (bytes.size() > kOwnTextLimit) {
        reason = "longer than " + std::to_string(kOwnTextLimit) + " bytes";
        return false;
    }
    return true;
}

// The ProgID, when that is what was given, stays beside the class ID it named.
std::string classIdLine(const BrowsedServer& server) {
    const std::string line = "class id = " + formatGuid(server.classId);
    // An argument that opens with a brace is taken as the class ID itself, so repeating it would
    // add nothing.
    if (!server.argument.empty() && server.argument[0] == '{') return line;
    return withComment(line, server.argument);
}

}  // namespace

std::string accessRightsText(DWORD rights) {
    switch (rights) {
    case 0: return "no access";
    case OPC_READABLE: return "read";
    case OPC_WRITEABLE: return "write";
    case OPC_READABLE | OPC_WRITEABLE: return "read/write";
    default: return "rights " + formatHex(rights, 2);
    }
}

std::string describeBrowse(const BrowsedServer& server, const BrowseOutcome& outcome,
                           std::vector<std::string>& skipped) {
    std::string body;
    size_t written = 0;
    for (const BrowsedItem& item : outcome.items) {
        std::string bytes, reason;
        if (!storedId(item.id, bytes, reason)) {
            std::string shown;
            // The ID may be here just because it has no narrow form, so the message shows whatever
            // is outside printable ASCII as '?'.
            for (wchar_t c : item.id) shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
            skipped.push_back("\"" + shown + "\": " + reason);
            continue;
        }
        body += "\n[item]\n" + withComment("id = " + quoted(bytes), itemComment(item)) + "\n";
        ++written;
    }

    std::string head = "# Browsed from " + server.argument + " on " +
                       (server.node.empty() ? std::string("this computer") : server.node) + " through " +
                       outcome.method + ": " + std::to_string(written) + " items.\n";
    if (outcome.countLimited) head += "# The walk stopped at the item limit: the server has more items.\n";
    if (outcome.depthLimited) head += "# Branches below the depth limit were left out.\n";
    // Counts the whole vector, so the caller has to pass skipped in empty for this number to be
    // right.
    if (!skipped.empty()) head += "# " + std::to_string(skipped.size()) + " items could not be stored and are left out.\n";
    head += "# Comments give each item's canonical type and access rights; the items ask\n"
            "# for no type of their own (type EMPTY), so the server's type applies.\n";

    std::string serverPart = "\n[server]\nname = " + quoted(server.name) + "\nnode = " + quoted(server.node) + "\n" +
                             classIdLine(server) + "\n";
    std::string groupPart = "\n[group]\nname = " + quoted(server.groupName) + "\nupdate rate = 1000\n";
    return head + serverPart + groupPart + body;
}

}  // namespace osftool
