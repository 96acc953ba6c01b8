// The text lists of tagwire (servers and configured items), fetched with the
// size-then-generate pair of exports and split into records.
#pragma once

#include <cstddef>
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
// The list with descriptions, which asks every server for its items' and may
// take a while: while a call runs, a line on stderr each second says that
// the descriptions of itemCount items are being asked for; a stop request
// (Ctrl+C) is noticed at once, said on stderr, and takes effect when the
// call has returned (a call into the library cannot be interrupted). False,
// and no items, when stopped before the list was written.
bool fetchDescribedItemList(const TagwireApi& api, std::size_t itemCount, std::vector<ItemEntry>& items);

// "R8", "ARRAY|BSTR", ... for a type character of the item list.
const char* typeName(char typeCode);
// True for the type characters of array types.
bool isArrayType(char typeCode);
// "read/write", "read", "write", "no access (never added)".
const char* accessName(char access);

}  // namespace monitor
