// The walk through IOPCBrowseServerAddressSpace: a hierarchical space branch
// by branch from the root (moving the server's browse position down and up
// again), a flat one as its single list. Type and rights come from
// IOPCItemProperties where the server has it.
#include "browse_collector.h"

#include "toolkit/com_ptr.h"

namespace osftool {
namespace {

using toolkit::ComPtr;

// Every string of an enumerator, or the failing HRESULT.
HRESULT names(IOPCBrowseServerAddressSpace* space, OPCBROWSETYPE type, std::vector<std::wstring>& out) {
    ComPtr<IEnumString> strings;
    const HRESULT hr = space->BrowseOPCItemIDs(type, L"", VT_EMPTY, 0, strings.put());
    if (FAILED(hr)) return hr;
    if (!strings) return S_OK;  // S_FALSE may come without an enumerator
    LPOLESTR batch[64] = {};
    for (;;) {
        ULONG fetched = 0;
        const HRESULT next = strings->Next(64, batch, &fetched);
        if (FAILED(next)) return next;
        for (ULONG i = 0; i < fetched && i < 64; ++i) {
            out.push_back(batch[i] ? batch[i] : L"");
            CoTaskMemFree(batch[i]);
        }
        if (next != S_OK || fetched == 0) return S_OK;
    }
}

void addTypeAndRights(IOPCItemProperties* properties, BrowsedItem& item) {
    if (properties == nullptr) return;
    DWORD ids[] = {kTypeAndRights[0], kTypeAndRights[1]};
    VARIANT* values = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = properties->GetItemProperties(const_cast<LPWSTR>(item.id.c_str()), 2, ids, &values, &errors);
    if (FAILED(hr)) return item.refuse(hr, 2);
    for (DWORD i = 0; values && errors && i < 2; ++i) {
        takeProperty(ids[i], errors[i], values[i], item);
        VariantClear(&values[i]);
    }
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
}

// The fully qualified ID of a name at the current position; the name itself
// when the server cannot say.
std::wstring itemIdOf(IOPCBrowseServerAddressSpace* space, const std::wstring& name) {
    LPWSTR id = nullptr;
    if (FAILED(space->GetItemID(const_cast<LPWSTR>(name.c_str()), &id)) || id == nullptr) return name;
    std::wstring out = id;
    CoTaskMemFree(id);
    return out;
}

void offerNames(IOPCBrowseServerAddressSpace* space, IOPCItemProperties* properties,
                const std::vector<std::wstring>& leaves, ItemCollector& collector) {
    for (const std::wstring& leaf : leaves) {
        if (collector.stopped()) return;
        BrowsedItem item;
        item.id = itemIdOf(space, leaf);
        // Properties only for the items kept: a filtered walk asks for no more.
        if (!collector.matches(item.id)) continue;
        addTypeAndRights(properties, item);
        collector.offer(std::move(item));
    }
}

void walkBranch(IOPCBrowseServerAddressSpace* space, IOPCItemProperties* properties, int depth,
                ItemCollector& collector) {
    std::vector<std::wstring> leaves, branches;
    HRESULT hr = names(space, OPC_LEAF, leaves);
    if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::BrowseOPCItemIDs", hr);
    offerNames(space, properties, leaves, collector);
    hr = names(space, OPC_BRANCH, branches);
    if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::BrowseOPCItemIDs", hr);
    for (const std::wstring& branch : branches) {
        if (collector.stopped() || !collector.entersBranchAt(depth + 1)) return;
        hr = space->ChangeBrowsePosition(OPC_BROWSE_DOWN, branch.c_str());
        if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::ChangeBrowsePosition", hr);
        walkBranch(space, properties, depth + 1, collector);
        hr = space->ChangeBrowsePosition(OPC_BROWSE_UP, L"");
        if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::ChangeBrowsePosition", hr);
    }
}

}  // namespace

void walkWithAddressSpace(IOPCBrowseServerAddressSpace* space, IOPCItemProperties* properties, bool hierarchical,
                          ItemCollector& collector) {
    if (!hierarchical) {
        std::vector<std::wstring> all;
        const HRESULT hr = names(space, OPC_FLAT, all);
        if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::BrowseOPCItemIDs", hr);
        return offerNames(space, properties, all, collector);
    }
    // The position is the server object's: start from the root whatever it was.
    const HRESULT hr = space->ChangeBrowsePosition(OPC_BROWSE_TO, L"");
    if (FAILED(hr)) return collector.fail("IOPCBrowseServerAddressSpace::ChangeBrowsePosition", hr);
    walkBranch(space, properties, 1, collector);
}

}  // namespace osftool
