// The text lists of tagwire (servers and configured items), fetched with the
// size-then-generate pair of exports and split into records.
#pragma once

#include <string>
#include <vector>

#include "tools/host_support/tagwire_binding.h"

namespace monitor {

struct ServerEntry {
    std::string description;
    std::string executable;
};

struct ItemEntry {
    std::string path;
    char typeCode = '0';   // '0'..'9', 'A'..'V'
    char access = 'u';     // u none, r read, w write, b both
    std::string description;
};

std::vector<ServerEntry> parseServerList(const std::string& text);
std::vector<ItemEntry> parseItemList(const std::string& text);

std::vector<ServerEntry> fetchServerList(const TagwireApi& api);
std::vector<ItemEntry> fetchItemList(const TagwireApi& api, bool withDescriptions);

// "R8", "ARRAY|BSTR", ... for a type character of the item list.
const char* typeName(char typeCode);
// True for the type characters of array types.
bool isArrayType(char typeCode);
// "read/write", "read", "write", "no access (never added)".
const char* accessName(char access);

}  // namespace monitor
