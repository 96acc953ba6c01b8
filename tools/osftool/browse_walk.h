// Walking a server's address space for `osftool browse`: through IOPCBrowse
// on 3.0 servers, else through IOPCBrowseServerAddressSpace (hierarchical or
// flat). Each leaf found becomes a BrowsedItem with its canonical type and
// access rights when the server tells them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "opc/opc_com.h"

namespace osftool {

struct BrowseLimits {
    std::wstring pattern;   // '*' and '?' over the whole item ID, any case; empty = every item
    int maxDepth = 0;       // branch levels walked, 1 = the root's own items only; 0 = no limit
    size_t maxCount = 0;    // items kept at most; 0 = no limit
    DWORD pageSize = 1000;  // elements asked for per IOPCBrowse::Browse call
};

struct BrowsedItem {
    std::wstring id;
    bool typeKnown = false;
    VARTYPE canonicalType = VT_EMPTY;
    bool rightsKnown = false;
    DWORD accessRights = 0;
    // How many of the two properties asked for the server refused (a failed
    // call refuses both), and its first such answer. An item whose every
    // property was refused is one the server does not know by this ID.
    int refusedProperties = 0;
    HRESULT refusal = S_OK;
    bool propertiesRefused() const { return refusedProperties >= 2; }
    void refuse(HRESULT hr, int count) {
        if (refusedProperties == 0) refusal = hr;
        refusedProperties += count;
    }
};

struct BrowseOutcome {
    std::vector<BrowsedItem> items;
    std::string method;           // how the space was walked, for the description's header
    bool countLimited = false;    // the walk stopped at maxCount
    bool depthLimited = false;    // branches below maxDepth were left out
    HRESULT error = S_OK;         // the call that ended the walk early
    std::string failedCall;       // its name, when error is set
};

// Progress lines on `err` while items are found (null = quiet).
constexpr size_t kProgressEvery = 1000;

// Walks `server`. A failed call ends the walk, keeping what was found.
BrowseOutcome browseAddressSpace(IOPCServer* server, const BrowseLimits& limits, std::FILE* progress);

// True when `id` matches the pattern ('*' any run, '?' any one character,
// letters in any case); an empty pattern matches everything.
bool patternMatches(const std::wstring& pattern, const std::wstring& id);

}  // namespace osftool
