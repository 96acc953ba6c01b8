// What the address-space walkers share: the limits, the items kept so far,
// progress lines and the end of the walk.
#pragma once

#include "browse_walk.h"

namespace osftool {

class ItemCollector {
public:
    ItemCollector(const BrowseLimits& limits, BrowseOutcome& outcome, std::FILE* progress)
        : limits_(limits), outcome_(outcome), progress_(progress) {}

    // Keeps the item when its ID matches the pattern. An item beyond the
    // count limit marks the walk as cut short instead.
    void offer(BrowsedItem item);
    bool matches(const std::wstring& id) const { return patternMatches(limits_.pattern, id); }
    // Whether the walk goes into a branch at `depth` (the root: 1, its child
    // branches: 2); notes a branch left out.
    bool entersBranchAt(int depth);
    void fail(const char* call, HRESULT hr);
    bool stopped() const { return outcome_.countLimited || FAILED(outcome_.error); }
    DWORD pageSize() const { return limits_.pageSize; }

private:
    const BrowseLimits& limits_;
    BrowseOutcome& outcome_;
    std::FILE* progress_;
};

// The properties browse asks for: canonical data type and access rights.
constexpr DWORD kTypeAndRights[] = {1, 5};

// Stores a property value of either kind into the item; a failed one counts
// as refused.
void takeProperty(DWORD id, HRESULT result, const VARIANT& value, BrowsedItem& item);

void walkWithBrowse(IOPCBrowse* browse, ItemCollector& collector);
void walkWithAddressSpace(IOPCBrowseServerAddressSpace* space, IOPCItemProperties* properties, bool hierarchical,
                          ItemCollector& collector);

}  // namespace osftool
