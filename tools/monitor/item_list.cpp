#include "tools/monitor/item_list.h"

#include <functional>

#include "tools/monitor/console.h"
#include "tools/monitor/stop_request.h"
#include "tools/monitor/watched_call.h"

namespace monitor {

namespace {

// Lines ended by a line feed; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The generating exports are not told the buffer's size, and a list can grow
// between the size call and the generating call (a server registered, a
// server that answers with descriptions), so the buffer gets room to spare
// and the text is taken only up to its NUL.
std::string fetch(int size, const std::function<int(char*)>& generate) {
    if (size < 1) size = 1;
    std::string buffer(static_cast<size_t>(size) * 2 + 65536, '\0');
    generate(&buffer[0]);
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace

std::vector<ServerEntry> parseServerList(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    std::vector<ServerEntry> servers;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) servers.push_back({lines[i], lines[i + 1]});
    return servers;
}

std::vector<ItemEntry> parseItemList(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    std::vector<ItemEntry> items;
    for (size_t i = 0; i + 2 < lines.size(); i += 4) {
        ItemEntry item;
        item.path = lines[i];
        item.typeCode = lines[i + 1].empty() ? '?' : lines[i + 1][0];
        item.access = lines[i + 2].empty() ? '?' : lines[i + 2][0];
        if (i + 3 < lines.size()) item.description = lines[i + 3];
        items.push_back(item);
    }
    return items;
}

std::vector<ServerEntry> fetchServerList(const TagwireApi& api) {
    int size = api.getServerlistSize();
    return parseServerList(fetch(size, [&](char* buffer) { return api.generateServerlist(buffer); }));
}

std::vector<ItemEntry> fetchItemList(const TagwireApi& api, bool withDescriptions) {
    int flag = withDescriptions ? 1 : 0;
    int size = api.getItemlistSize(flag);
    return parseItemList(fetch(size, [&](char* buffer) { return api.generateItemlist(buffer, flag); }));
}

bool fetchDescribedItemList(const TagwireApi& api, std::size_t itemCount, std::vector<ItemEntry>& items) {
    items.clear();
    if (stopRequested()) return false;
    // The size call asks the servers; the generating call uses what it got
    // unless the configuration or a connection changed in between.
    const auto onSecond = [itemCount](int seconds) {
        warn("monitor: asking the servers for the descriptions of %zu items ... %d s\n", itemCount, seconds);
    };
    const auto onStop = [] {
        warn("monitor: stopping once tagwire's list call returns (a call into the library cannot be interrupted; "
             "it waits for each server at most the answer time)\n");
    };
    const int size = runWatched([&] { return api.getItemlistSize(1); }, onSecond, onStop);
    if (stopRequested()) return false;
    std::string text;
    runWatched([&] {
        text = fetch(size, [&](char* buffer) { return api.generateItemlist(buffer, 1); });
        return 0;
    }, onSecond, onStop);
    if (stopRequested()) return false;
    items = parseItemList(text);
    return true;
}

const char* typeName(char typeCode) {
    static const char* const kNames[] = {
        "EMPTY",       "UI1",         "I2",          "I4",          "R4",           "R8",
        "BOOL",        "BSTR",        "ARRAY|UI1",   "ARRAY|I2",    "ARRAY|I4",     "ARRAY|R4",
        "ARRAY|R8",    "ARRAY|BOOL",  "ARRAY|BSTR",  "other",       "I1",           "UI2",
        "UI4",         "INT",         "UINT",        "DATE",        "DECIMAL",      "CY",
        "ARRAY|I1",    "ARRAY|UI2",   "ARRAY|UI4",   "ARRAY|INT",   "ARRAY|UINT",   "ARRAY|DATE",
        "ARRAY|DECIMAL", "ARRAY|CY"};
    int index = -1;
    if (typeCode >= '0' && typeCode <= '9') index = typeCode - '0';
    if (typeCode >= 'A' && typeCode <= 'V') index = 10 + (typeCode - 'A');
    return index >= 0 ? kNames[index] : "?";
}

bool isArrayType(char typeCode) { return std::string(typeName(typeCode)).compare(0, 6, "ARRAY|") == 0; }

const char* accessName(char access) {
    switch (access) {
        case 'b': return "read/write";
        case 'r': return "read";
        case 'w': return "write";
        case 'u': return "no access known";
        default: return "?";
    }
}

}  // namespace monitor
