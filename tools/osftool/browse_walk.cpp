/*
 * Chooses the browsing interface and decides which items found are kept. browseAddressSpace
 * prefers IOPCBrowse, falls back to IOPCBrowseServerAddressSpace, and hands either walk an
 * ItemCollector. The walks offer items to it, ask it before entering a branch and report failed
 * calls to it, and all of this ends up in the one BrowseOutcome returned.
 */
#include "browse_walk.h"

#include <cwctype>

#include "browse_collector.h"
#include "toolkit/com_ptr.h"

namespace osftool {
namespace {

bool matchFrom(const wchar_t* pattern, const wchar_t* text) {
    for (; *pattern; ++pattern, ++text) {
        if (*pattern == L'*') {
            while (pattern[1] == L'*') ++pattern;
            // Tries the rest of the pattern at each position, the end of the text included, so '*'
            // can stand for nothing. With "*.PV" and "T1.PV" the tries at "T1.PV" and "1.PV" fail
            // and the one at ".PV" matches.
            for (const wchar_t* rest = text;; ++rest) {
                if (matchFrom(pattern + 1, rest)) return true;
                if (*rest == 0) return false;
            }
        }
        if (*text == 0) return false;
        if (*pattern != L'?' && std::towlower(*pattern) != std::towlower(*text)) return false;
    }
    // The whole text must be used up: "Tank" does not match "Tank1".
    return *text == 0;
}

}  // namespace

bool patternMatches(const std::wstring& pattern, const std::wstring& id) {
    return pattern.empty() || matchFrom(pattern.c_str(), id.c_str());
}

void ItemCollector::offer(BrowsedItem item) {
    if (stopped() || !patternMatches(limits_.pattern, item.id)) return;
    // The flag is set by a matching item beyond the limit, not by reaching it: with a limit of 100
    // and exactly 100 matches it stays false.
    if (limits_.maxCount != 0 && outcome_.items.size() >= limits_.maxCount) {
        outcome_.countLimited = true;
        return;
    }
    outcome_.items.push_back(std::move(item));
    if (progress_ && outcome_.items.size() % kProgressEvery == 0) {
        std::fprintf(progress_, "osftool: browse: %lu items so far\n", static_cast<unsigned long>(outcome_.items.size()));
        std::fflush(progress_);
    }
}

// Ask only about a branch that exists, since a refusal is recorded. With maxDepth 2, depth 2 is
// entered and depth 3 is not.
bool ItemCollector::entersBranchAt(int depth) {
    if (limits_.maxDepth == 0 || depth <= limits_.maxDepth) return true;
    outcome_.depthLimited = true;
    return false;
}

void ItemCollector::fail(const char* call, HRESULT hr) {
    // The first failure is kept: the address space walk still moves back up after a failure below,
    // and that call may fail too.
    if (FAILED(outcome_.error)) return;
    outcome_.error = hr;
    outcome_.failedCall = call;
}

void takeProperty(DWORD id, HRESULT result, const VARIANT& value, BrowsedItem& item) {
    if (FAILED(result)) return item.refuse(result, 1);
    VARIANT number;
    VariantInit(&number);
    // A value that does not convert leaves the property unknown but does not count as refused. The
    // result is a plain number, so it needs no VariantClear.
    if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_I4))) return;
    if (id == kTypeAndRights[0]) {
        item.typeKnown = true;
        item.canonicalType = static_cast<VARTYPE>(V_I4(&number));
    } else if (id == kTypeAndRights[1]) {
        item.rightsKnown = true;
        item.accessRights = static_cast<DWORD>(V_I4(&number));
    }
}

BrowseOutcome browseAddressSpace(IOPCServer* server, const BrowseLimits& limits, std::FILE* progress) {
    BrowseOutcome outcome;
    ItemCollector collector(limits, outcome, progress);
    toolkit::ComPtr<IOPCBrowse> browse;
    if (SUCCEEDED(browse.queryFrom(server, IID_IOPCBrowse)) && browse) {
        outcome.method = "IOPCBrowse";
        walkWithBrowse(browse.get(), collector);
        return outcome;
    }
    toolkit::ComPtr<IOPCBrowseServerAddressSpace> space;
    if (FAILED(space.queryFrom(server, IID_IOPCBrowseServerAddressSpace)) || !space) {
        outcome.method = "no browsing interface";
        collector.fail("QueryInterface(IOPCBrowseServerAddressSpace)", E_NOINTERFACE);
        return outcome;
    }
    toolkit::ComPtr<IOPCItemProperties> properties;
    // Without this interface the walk goes on, and the items' types and rights stay unknown.
    if (FAILED(properties.queryFrom(server, IID_IOPCItemProperties))) properties.reset();
    OPCNAMESPACETYPE organization = OPC_NS_FLAT;
    const HRESULT hr = space->QueryOrganization(&organization);
    if (FAILED(hr)) organization = OPC_NS_FLAT;  // a server that cannot tell is walked as a list
    outcome.method = organization == OPC_NS_HIERARCHIAL ? "IOPCBrowseServerAddressSpace, hierarchical"
                                                        : "IOPCBrowseServerAddressSpace, flat";
    walkWithAddressSpace(space.get(), properties.get(), organization == OPC_NS_HIERARCHIAL, collector);
    return outcome;
}

}  // namespace osftool
