// OPCreadMultiple and OPCwriteMultiple: many items, one path per line, handed
// to the toolkit as one request per group.
//
// Order of requests: servers in the order of their first line, within a server
// the groups in the order of their first line, within a request the items in
// line order. The lines are grouped in one pass (hash maps from the server part
// to its lines, then from the group part to its lines), which gives that order
// without comparing every line with every later one. The call stops at the
// first line that does not resolve or the first request that fails; requests
// made before stand, and in a write the items of the failing group handled
// before the failing line keep the write value they were given. A value text
// the write refuses leaves its item out of the request, with the refusal as
// its write result, and does not stop the call.
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "opc/opc_com.h"
#include "tagwire/library_state.h"
#include "tagwire/line_list.h"
#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
#include "tagwire/tree_gate.h"
#include "tagwire/write_value.h"
#include "toolkit/held.h"
#include "toolkit/toolkit.h"

namespace {

using toolkit::Held;
using LineNumbers = std::vector<std::uint32_t>;

// Lines that share one part, in text order, keyed by that part; buckets in the
// order of their first line.
class Buckets {
public:
    void add(std::string_view key, std::uint32_t line) {
        auto found = slot_.emplace(key, lines_.size());
        if (found.second) lines_.emplace_back();
        lines_[found.first->second].push_back(line);
    }
    // Adds the line only to a bucket that exists already.
    void addToExisting(std::string_view key, std::uint32_t line) {
        auto it = slot_.find(key);
        if (it != slot_.end()) lines_[it->second].push_back(line);
    }
    std::size_t size() const { return lines_.size(); }
    const LineNumbers& operator[](std::size_t i) const { return lines_[i]; }

private:
    std::unordered_map<std::string_view, std::size_t> slot_;
    std::vector<LineNumbers> lines_;
};

// Every success code of a group's request counts as accepted, as for one item.
bool accepted(HRESULT result) { return SUCCEEDED(result); }

// What one operation does with the items of one group.
class GroupOperation {
public:
    virtual ~GroupOperation() = default;
    // Decides whether the item joins the request and prepares it; false fails the call.
    virtual bool take(toolkit::OpcItem* item, std::uint32_t line, toolkit::ObjectList& request) = 0;
    virtual HRESULT send(toolkit::OpcGroup* group, toolkit::ObjectList& request) = 0;
};

class ReadOperation : public GroupOperation {
public:
    explicit ReadOperation(DWORD maxAge) : maxAge_(maxAge) {}
    bool take(toolkit::OpcItem* item, std::uint32_t, toolkit::ObjectList& request) override {
        if (item->getAccessRights() & OPC_READABLE) request.add(item);
        return true;
    }
    HRESULT send(toolkit::OpcGroup* group, toolkit::ObjectList& request) override {
        return group->readItems(request, maxAge_);
    }

private:
    DWORD maxAge_;
};

class WriteOperation : public GroupOperation {
public:
    explicit WriteOperation(const LineList& values) : values_(values) {}
    bool take(toolkit::OpcItem* item, std::uint32_t line, toolkit::ObjectList& request) override {
        if (!(item->getAccessRights() & OPC_WRITEABLE)) return true;  // left out, write value untouched
        switch (tagwire::setWriteValueFromText(item, values_.line(line), value_.get())) {
        case tagwire::WritePreparation::ready:
            // Each line sends its own value, also when an item stands on two.
            request.add(item, *value_.get());
            return true;
        case tagwire::WritePreparation::refused:
            return true;  // left out like a server's refusal of one item: its write result says why
        default:
            return false;
        }
    }
    HRESULT send(toolkit::OpcGroup* group, toolkit::ObjectList& request) override {
        return group->writeItems(request);
    }

private:
    const LineList& values_;
    tagwire::ScopedVariant value_;
};

// The shared batching of both exports; 1 when every line resolved and every
// request was accepted.
int runMultiple(const LineList& paths, GroupOperation& operation) {
    const char delimiter = NamespaceDelimiter.load();
    if (delimiter == '\0' || paths.size() == 0) return 0;

    std::vector<PathParts> parts(paths.size());
    Buckets servers;
    for (std::uint32_t i = 0; i < paths.size(); ++i) {
        parts[i] = splitPathLine(paths.line(i), delimiter);
        servers.add(parts[i].server, i);
    }

    toolkit::ObjectList request;
    for (std::size_t s = 0; s < servers.size(); ++s) {
        const LineNumbers& serverLines = servers[s];
        Held<toolkit::OpcServer> server(findServer(parts[serverLines.front()].server));
        if (!server.get()) return 0;

        // Groups in the order of their first line. A line without a group part
        // fails the call when its turn comes: after the groups opened before it,
        // which still collect their later lines.
        Buckets groups;
        std::size_t groupsBeforeFailure = SIZE_MAX;
        for (std::uint32_t line : serverLines) {
            const char* groupPart = parts[line].group;
            if (!groupPart) {
                if (groupsBeforeFailure == SIZE_MAX) groupsBeforeFailure = groups.size();
                continue;
            }
            if (groupsBeforeFailure == SIZE_MAX) {
                groups.add(groupPart, line);
            } else {
                groups.addToExisting(groupPart, line);
            }
        }

        for (std::size_t g = 0; g < groups.size() && g < groupsBeforeFailure; ++g) {
            const LineNumbers& groupLines = groups[g];
            Held<toolkit::OpcGroup> group(findGroup(server.get(), parts[groupLines.front()].group));
            if (!group.get()) return 0;
            request.clear();
            for (std::uint32_t line : groupLines) {
                Held<toolkit::OpcItem> item(findItem(group.get(), parts[line].item));
                if (!item.get()) return 0;
                if (!operation.take(item.get(), line, request)) return 0;
            }
            if (!accepted(operation.send(group.get(), request))) return 0;
        }
        if (groupsBeforeFailure != SIZE_MAX) return 0;
    }
    return 1;
}

}  // namespace

extern "C" int __stdcall OPCreadMultiple(const char* pathList, int fromCache) {
    const TreeUse use;
    try {
        if (!pathList || !*pathList) return 0;
        const LineList paths(pathList);
        ReadOperation read((fromCache & 0xFF) ? toolkit::kMaxAgeCache : toolkit::kMaxAgeDevice);
        return runMultiple(paths, read);
    } catch (...) {
        return 0;
    }
}

extern "C" int __stdcall OPCwriteMultiple(const char* pathList, const char* valueList) {
    const TreeUse use;
    try {
        if (!pathList || !*pathList) return 0;
        const LineList paths(pathList);
        // Every path line needs its value line; without them nothing is touched.
        if (!valueList) return 0;
        const LineList values(valueList);
        if (values.size() < paths.size()) return 0;
        WriteOperation write(values);
        return runMultiple(paths, write);
    } catch (...) {
        return 0;
    }
}
