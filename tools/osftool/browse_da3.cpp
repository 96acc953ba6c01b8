// The walk through IOPCBrowse: each branch in pages of pageSize elements,
// following the continuation points, the type and rights coming with each
// element.
#include "browse_collector.h"

namespace osftool {
namespace {

void freeProperties(OPCITEMPROPERTIES& properties) {
    for (DWORD i = 0; properties.pItemProperties && i < properties.dwNumProperties; ++i) {
        OPCITEMPROPERTY& p = properties.pItemProperties[i];
        CoTaskMemFree(p.szItemID);
        CoTaskMemFree(p.szDescription);
        VariantClear(&p.vValue);
    }
    CoTaskMemFree(properties.pItemProperties);
}

void freeElements(OPCBROWSEELEMENT* elements, DWORD count) {
    for (DWORD i = 0; elements && i < count; ++i) {
        CoTaskMemFree(elements[i].szName);
        CoTaskMemFree(elements[i].szItemID);
        freeProperties(elements[i].ItemProperties);
    }
    CoTaskMemFree(elements);
}

BrowsedItem itemOf(const OPCBROWSEELEMENT& element) {
    BrowsedItem item;
    item.id = element.szItemID ? element.szItemID : L"";
    const OPCITEMPROPERTIES& properties = element.ItemProperties;
    if (FAILED(properties.hrErrorID) && properties.dwNumProperties == 0) item.refuse(properties.hrErrorID, 2);
    for (DWORD i = 0; properties.pItemProperties && i < properties.dwNumProperties; ++i) {
        const OPCITEMPROPERTY& p = properties.pItemProperties[i];
        takeProperty(p.dwPropertyID, p.hrErrorID, p.vValue, item);
    }
    return item;
}

void walkBranch(IOPCBrowse* browse, const std::wstring& branch, int depth, ItemCollector& collector) {
    // Under COM's rules for [in, out] strings the callee (or the proxy) may
    // free the point passed in, so the one returned is passed back as it
    // came and only the last is freed here.
    LPWSTR point = nullptr;
    std::vector<std::wstring> branches;
    for (;;) {
        BOOL more = FALSE;
        DWORD count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        DWORD ids[] = {kTypeAndRights[0], kTypeAndRights[1]};
        const HRESULT hr = browse->Browse(const_cast<LPWSTR>(branch.c_str()), &point, collector.pageSize(),
                                          OPC_BROWSE_FILTER_ALL, const_cast<LPWSTR>(L""), const_cast<LPWSTR>(L""),
                                          FALSE, TRUE, 2, ids, &more, &count, &elements);
        if (FAILED(hr)) {
            CoTaskMemFree(point);
            collector.fail("IOPCBrowse::Browse", hr);
            return;
        }
        for (DWORD i = 0; i < count; ++i) {
            const OPCBROWSEELEMENT& e = elements[i];
            if (e.dwFlagValue & OPC_BROWSE_ISITEM) collector.offer(itemOf(e));
            if ((e.dwFlagValue & OPC_BROWSE_HASCHILDREN) && e.szItemID) branches.push_back(e.szItemID);
        }
        freeElements(elements, count);
        const bool again = point != nullptr && *point != 0 && !collector.stopped();
        if (!again) break;
    }
    CoTaskMemFree(point);
    for (const std::wstring& child : branches) {
        if (collector.stopped()) return;
        if (collector.entersBranchAt(depth + 1)) walkBranch(browse, child, depth + 1, collector);
    }
}

}  // namespace

void walkWithBrowse(IOPCBrowse* browse, ItemCollector& collector) { walkBranch(browse, L"", 1, collector); }

}  // namespace osftool
