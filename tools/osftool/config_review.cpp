/*
 * Works out what each server, group and item will be called once a configuration is loaded, and
 * reports names that a path could not reach. reviewConfiguration hands the model to a Reviewer,
 * which walks servers, then their groups, then their items in file order and appends to one
 * ConfigReview. Comparisons use the text from loadedText, while messages show the name as the
 * description writes it. The order of the walk matters: the first server of a name is the one a
 * path finds, and a group's final name depends on the groups before it.
 */
#include "config_review.h"

#include <cstdio>
#include <map>

#include "text_encoding.h"
#include "text_literal.h"

namespace osftool {
namespace {

// Printable ASCII is shown quoted, so a dot gives '.'; space, control characters and bytes from
// 0x7F up are shown in hexadecimal, so 0xBA gives 0xBA. Four characters and the NUL fit the buffer
// for every byte value.
std::string delimiterText(unsigned char delimiter) {
    if (delimiter > 0x20 && delimiter < 0x7F) return std::string("'") + static_cast<char>(delimiter) + "'";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(delimiter));
    return text;
}

// How messages name a record: by its name as the description writes it, or
// by its line when it has none.
std::string placeOf(const char* kind, const StoredText& name, int line) {
    // Only an empty narrow text counts as having no name here. An empty wide text or a tag-only
    // text still has a literal that tells the reader what the file holds.
    if (name.kind == StoredText::Kind::narrow && name.bytes.empty())
        return std::string(kind) + " on line " + std::to_string(line);
    return std::string(kind) + " " + formatTextLiteral(name);
}

// Keeps references to the source name and the result, so both must outlive it; reviewConfiguration
// uses it as a temporary within one statement.
class Reviewer {
public:
    Reviewer(const std::string& sourceName, unsigned char delimiter, bool sameServerNames, ConfigReview& out)
        : source_(sourceName), delimiter_(delimiter), sameServerNames_(sameServerNames), out_(out) {}

    void review(const ConfigFile& model) {
        if (model.servers.empty())
            out_.warnings.push_back(source_ + ": warning: no [server]: the file configures nothing");
        std::map<std::string, int> firstServerOfName;
        for (const ServerRecord& server : model.servers) {
            // Comparing loaded texts makes "A" and w"A" the same name, as are two names that
            // differ only after a NUL.
            const std::string name = loadedText(server.name);
            const std::string place = placeOf("server", server.name, server.line);
            const auto first = firstServerOfName.emplace(name, server.line);
            if (!first.second) {
                const std::string problem = "the server on line " + std::to_string(first.first->second) +
                                            " has this name too; a path names the first server of a name, so the "
                                            "items of this one ";
                // The finding is the same in both cases; the option only decides which list
                // receives it.
                if (sameServerNames_)
                    warning(server.line, place, "name", problem + "cannot be addressed");
                else
                    error(server.line, place, "name",
                          problem + "could not be addressed (--allow-same-server-name builds it all the same)");
            }
            if (holdsDelimiter(name))
                warning(server.line, place, "name",
                        "holds the delimiter " + delimiterText(delimiter_) +
                            "; a path ends the server's name at its first delimiter, so the items of this server "
                            "cannot be addressed" + kOtherDelimiter);
            // Groups are reviewed even when the server itself was reported, so one run shows the
            // problems of the whole file.
            reviewGroups(server);
        }
    }

private:
    static constexpr const char* kOtherDelimiter = " (--delimiter names the host's delimiter)";

    bool holdsDelimiter(const std::string& name) const {
        // The search is for a byte of the narrowed text. A delimiter of 0 is never found, because
        // loadedText cuts the text at the first NUL.
        return name.find(static_cast<char>(delimiter_)) != std::string::npos;
    }

    void error(int line, const std::string& place, const char* field, const std::string& problem) {
        out_.errors.push_back(source_ + ":" + std::to_string(line) + ": " + place + ": " + field + ": " + problem);
    }
    void warning(int line, const std::string& place, const char* field, const std::string& problem) {
        out_.warnings.push_back(source_ + ":" + std::to_string(line) + ": warning: " + place + ": " + field + ": " +
                                problem);
    }

    // The loader adds each group under a generated name ("Group" and a number
    // the server's other groups do not use) and then sets the record's name,
    // which is refused when it is empty or another group has it.
    void reviewGroups(const ServerRecord& server) {
        // names and lines grow together, one entry for each group already reviewed, so an index
        // from holder is valid in both.
        std::vector<std::string> names;  // what each group is called once loaded
        std::vector<int> lines;
        auto holder = [&](const std::string& candidate) -> int {
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == candidate) return static_cast<int>(i);
            return -1;
        };
        for (const GroupRecord& group : server.groups) {
            std::string generated;
            // Counting starts one above the number of groups so far and skips names in use. If the
            // first group is called "Group2" and the second has no name, n starts at 2, finds that
            // taken and settles on "Group3". The loop ends because the finite list of names can
            // block only so many numbers.
            for (size_t n = names.size() + 1;; ++n) {
                generated = "Group" + std::to_string(n);
                if (holder(generated) < 0) break;
            }
            const std::string wanted = loadedText(group.name);
            const std::string place = placeOf("group", group.name, group.line);
            std::string chosen = wanted;
            // An empty name is never looked up, so it gets the warning about being empty and not
            // the one about being taken.
            const int other = wanted.empty() ? -1 : holder(wanted);
            if (wanted.empty()) {
                chosen = generated;
                warning(group.line, place, "name", "empty; the library names this group \"" + generated + "\"");
            } else if (other >= 0) {
                chosen = generated;
                warning(group.line, place, "name",
                        "taken by the group on line " + std::to_string(lines[other]) +
                            " of this server; the library names this group \"" + generated + "\" instead");
            }
            // The final name is tested, not the wanted one: a second group "A.B" that is renamed
            // to "Group2" gets no warning for the delimiter '.'.
            if (holdsDelimiter(chosen))
                warning(group.line, place, "name",
                        "holds the delimiter " + delimiterText(delimiter_) +
                            "; a path ends the group's name at the next delimiter, so the items of this group "
                            "cannot be addressed" + kOtherDelimiter);
            // Later groups must be compared with the final name. If an unnamed first group becomes
            // "Group1", a following group that really is called "Group1" is the one renamed, to
            // "Group2".
            names.push_back(chosen);
            lines.push_back(group.line);
            reviewItems(group);
        }
    }

    // One warning a group, naming its first such item: a browsed group of
    // thousands of dotted IDs would otherwise drown the rest.
    void reviewItems(const GroupRecord& group) {
        // Points into the model's own item list, which is const here and so stays put until the
        // warning is written.
        const ItemRecord* first = nullptr;
        size_t count = 0;
        for (const ItemRecord& item : group.items) {
            if (!holdsDelimiter(loadedText(item.itemId))) continue;
            if (!first) first = &item;
            ++count;
        }
        if (!first) return;
        std::string problem = "holds the delimiter " + delimiterText(delimiter_) +
                              "; the library still finds the item (a path's item ID is everything after its "
                              "second delimiter), but a host that splits paths at every delimiter does not" +
                              kOtherDelimiter;
        // The first item is named in the message already, so three matching items read as "2
        // more".
        if (count > 1) problem += "; " + std::to_string(count - 1) + " more items of this group hold it too";
        warning(first->line, placeOf("item", first->itemId, first->line), "id", problem);
    }

    const std::string& source_;
    unsigned char delimiter_;
    bool sameServerNames_;
    ConfigReview& out_;
};

}  // namespace

// A tag-only text yields an empty string, so a group named by one is treated as unnamed. Without a
// NUL, find returns npos and substr keeps the whole text.
std::string loadedText(const StoredText& text) {
    std::string narrow;
    switch (text.kind) {
    case StoredText::Kind::narrow: narrow = text.bytes; break;
    case StoredText::Kind::wide: narrow = utf16ToAnsiAsLoaded(text.units); break;
    case StoredText::Kind::untagged: break;
    }
    // The library hands each text on as a C string.
    return narrow.substr(0, narrow.find('\0'));
}

ConfigReview reviewConfiguration(const ConfigFile& model, const std::string& sourceName, unsigned char delimiter,
                                 bool sameServerNames) {
    ConfigReview review;
    Reviewer(sourceName, delimiter, sameServerNames, review).review(model);
    return review;
}

}  // namespace osftool
