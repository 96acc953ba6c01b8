// The server object's item access without groups: item properties, the
// IOPCBrowseServerAddressSpace (flat or hierarchical) and IOPCBrowse views of
// the address space, and IOPCItemIO.
#include "tools/simserver/sim_server.h"

#include "tools/simserver/sim_enums.h"

#include <map>

namespace sim {
namespace {

// Reported as the scan rate of an item whatever the item is; no per-item rate is consulted.
constexpr float kFastestRateMs = 10.0f;

// '*' any run, '?' any one character; L"" matches everything.
bool matches(const wchar_t* pattern, const wchar_t* text) {
    // An exhausted pattern matches only exhausted text, so the match covers the whole name and not
    // just its start. An empty pattern therefore matches only empty text here; filterMatches() is
    // what lets an empty filter pass everything.
    if (*pattern == 0) return *text == 0;
    // '*' is first tried as an empty run, then as swallowing one more character while staying in
    // the pattern. For "*b" on "ab": "b" fails against "ab", so 'a' is swallowed and "*b" meets
    // "b", where the empty run succeeds.
    if (*pattern == L'*') return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    // This test must come after the '*' case, since a trailing '*' may still match nothing, while
    // '?' and a literal need a character to consume.
    if (*text == 0) return false;
    return (*pattern == L'?' || *pattern == *text) && matches(pattern + 1, text + 1);
}

// A null or empty filter means no filtering and has to be caught before matches(). Comparison is
// case-sensitive.
bool filterMatches(LPCWSTR filter, const std::wstring& text) {
    return filter == nullptr || *filter == 0 || matches(filter, text.c_str());
}

// One day is 24 * 60 * 60 * 10,000,000 = 864000000000 ticks, and the two epochs lie 109205 days
// apart. For 1970-01-01 the tick count 116444736000000000 gives 134774 days, less 109205 is 25569,
// the usual DATE for that day. A zero FILETIME gives -109205.0.
double toOleDate(const FILETIME& ft) {
    // FILETIME counts 100 ns from 1601-01-01; DATE counts days from 1899-12-30.
    return static_cast<double>(toUInt64(ft)) / 864000000000.0 - 109205.0;
}

// Separates a malformed ID (null or empty) from a well-formed one that is not in the address
// space, as clients see different codes for the two. The address space is shared, so callers hold
// the lock. `out` is set only when the result is S_OK.
HRESULT lookupItem(LPCWSTR id, ItemPtr& out) {
    if (id == nullptr || *id == 0) return OPC_E_INVALIDITEMID;
    out = state().space.find(id);
    return out ? S_OK : OPC_E_UNKNOWNITEMID;
}

// Without values the property still carries its type, ID and description, with an empty variant
// and S_OK. The strings and the variant pass to the client with the enclosing array, so they must
// stay separately allocated.
void fillProperty(const Item& item, const PropertyInfo& info, bool withValue, bool withDa3, OPCITEMPROPERTY& out) {
    out.vtDataType = info.vt;
    out.dwPropertyID = info.id;
    out.szItemID = nullptr;
    out.szDescription = allocString(info.description);
    VariantInit(&out.vValue);
    out.hrErrorID = withValue ? propertyValue(item, info.id, withDa3, out.vValue) : S_OK;
}

// Properties of one item for IOPCBrowse: all of them, or those asked for.
void fillProperties(const Item& item, bool all, DWORD count, const DWORD* ids, bool withValues,
                    OPCITEMPROPERTIES& out) {
    // IOPCBrowse works with the DA 3.0 property set whatever the server's class, unlike the
    // IOPCItemProperties methods, which ask atLeast().
    std::vector<PropertyInfo> available = itemProperties(item, true);
    std::vector<PropertyInfo> chosen;
    std::vector<bool> known;
    if (all) {
        chosen = available;
        known.assign(chosen.size(), true);
    } else {
        for (DWORD i = 0; i < count; ++i) {
            // An ID that is not found keeps its place in `chosen`, marked in `known`, so that
            // result i always answers ids[i]. Repeated IDs are answered repeatedly.
            PropertyInfo info{ids[i], L"", VT_EMPTY};
            bool found = false;
            for (const PropertyInfo& a : available) {
                if (a.id == ids[i]) {
                    info = a;
                    found = true;
                }
            }
            chosen.push_back(info);
            known.push_back(found);
        }
    }
    out.hrErrorID = S_OK;
    out.dwNumProperties = static_cast<DWORD>(chosen.size());
    out.pItemProperties = chosen.empty() ? nullptr : allocArray<OPCITEMPROPERTY>(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        OPCITEMPROPERTY& p = out.pItemProperties[i];
        if (!known[i]) {
            // An unknown ID gets its own error and an empty variant, while the item as a whole
            // drops to S_FALSE: the item exists, but the client has to look at the single results.
            p.dwPropertyID = chosen[i].id;
            VariantInit(&p.vValue);
            p.hrErrorID = OPC_E_INVALID_PID;
            out.hrErrorID = S_FALSE;
            continue;
        }
        fillProperty(item, chosen[i], withValues, true, p);
        // A value that could not be read also lowers the item to S_FALSE. The loop goes on, so one
        // bad property does not cost the client the others.
        if (FAILED(p.hrErrorID)) out.hrErrorID = S_FALSE;
    }
}

// A child of a branch, by '.' in the item IDs: an item, a branch, or both.
struct Element {
    bool isItem = false;
    bool hasChildren = false;
};

// The dot keeps a branch "Tank1" from claiming "Tank10.Level". The root has no dot, because an
// empty prefix is what makes each ID count as below it.
std::wstring childPrefix(const std::wstring& branch) { return branch.empty() ? std::wstring() : branch + L"."; }

// The children of a branch (L"" = the root) by name; lock held.
std::map<std::wstring, Element> childrenOf(const std::wstring& branch) {
    std::map<std::wstring, Element> children;
    const std::wstring prefix = childPrefix(branch);
    // Branches are not stored anywhere; they are derived from the item IDs on each call, by a pass
    // over the whole address space. The map merges the many items below one branch into a single
    // child and gives the children a stable name order, which paging in Browse() depends on.
    for (const auto& entry : state().space.items()) {
        const std::wstring& id = entry.first;
        // The size test drops an ID equal to the prefix, which would otherwise produce a child
        // with an empty name.
        if (id.compare(0, prefix.size(), prefix) != 0 || id.size() == prefix.size()) continue;
        std::wstring rest = id.substr(prefix.size());
        size_t dot = rest.find(L'.');
        // For branch "Plant" and item "Plant.T1.Level", rest is "T1.Level" and the dot is at 2, so
        // child "T1" gets hasChildren. If an item "Plant.T1" exists as well, it has no dot in its
        // rest and sets isItem on the same entry. With no dot, substr(0, npos) takes the whole
        // rest.
        Element& e = children[rest.substr(0, dot)];
        if (dot == std::wstring::npos) {
            e.isItem = true;
        } else {
            e.hasChildren = true;
        }
    }
    return children;
}

// True when some item lies below `id`; lock held.
bool isBranch(const std::wstring& id) {
    // Relies on the items being ordered by ID: the first key not less than "Plant." is one that
    // starts with it, if there is one, so a single lookup replaces a scan. The root is not
    // handled, as L"" would become the prefix "."; callers test for an empty ID first.
    const std::wstring prefix = id + L".";
    auto it = state().space.items().lower_bound(prefix);
    return it != state().space.items().end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// VT_EMPTY switches the type filter off, and a rights filter of 0 passes everything. Otherwise the
// item must have all requested bits: filter 3 on rights 1 gives 1 & 3 = 1, which is not 3, so the
// item is left out.
bool itemPasses(const Item& item, VARTYPE vtFilter, DWORD rightsFilter) {
    if (vtFilter != VT_EMPTY && item.vt != vtFilter) return false;
    return (item.rights & rightsFilter) == rightsFilter;
}

}  // namespace

std::vector<PropertyInfo> itemProperties(const Item& item, bool withDa3) {
    // This list decides which properties an item has; propertyValue() and LookupItemIDs() check
    // IDs against it. New entries must go in at the place that keeps the ID order. An analog item
    // with the DA 3.0 set has 11 properties, a non-analog one without it has 7.
    std::vector<PropertyInfo> out = {
        {OPC_PROPERTY_DATATYPE, OPC_PROPERTY_DESC_DATATYPE, VT_I2},
        {OPC_PROPERTY_VALUE, OPC_PROPERTY_DESC_VALUE, item.vt},
        {OPC_PROPERTY_QUALITY, OPC_PROPERTY_DESC_QUALITY, VT_I2},
        {OPC_PROPERTY_TIMESTAMP, OPC_PROPERTY_DESC_TIMESTAMP, VT_DATE},
        {OPC_PROPERTY_ACCESS_RIGHTS, OPC_PROPERTY_DESC_ACCESS_RIGHTS, VT_I4},
        {OPC_PROPERTY_SCAN_RATE, OPC_PROPERTY_DESC_SCAN_RATE, VT_R4},
    };
    if (withDa3) out.push_back({OPC_PROPERTY_EU_TYPE, OPC_PROPERTY_DESC_EU_TYPE, VT_I4});
    if (withDa3 && item.analog) out.push_back({OPC_PROPERTY_EU_INFO, OPC_PROPERTY_DESC_EU_INFO, VT_ARRAY | VT_R8});
    out.push_back({OPC_PROPERTY_DESCRIPTION, OPC_PROPERTY_DESC_DESCRIPTION, VT_BSTR});
    if (item.analog) {
        out.push_back({OPC_PROPERTY_HIGH_EU, OPC_PROPERTY_DESC_HIGH_EU, VT_R8});
        out.push_back({OPC_PROPERTY_LOW_EU, OPC_PROPERTY_DESC_LOW_EU, VT_R8});
    }
    return out;
}

HRESULT propertyValue(const Item& item, DWORD id, bool withDa3, VARIANT& out) {
    // Initialised first so that each failing return leaves a valid empty variant that the caller
    // may clear. The old content is overwritten without being freed, so `out` must not own
    // anything on entry.
    VariantInit(&out);
    bool available = false;
    // The switch has a case for each property of the fullest set, so availability is settled here:
    // the EU type is refused without the DA 3.0 set, and the EU limits are refused for a
    // non-analog item.
    for (const PropertyInfo& p : itemProperties(item, withDa3)) available = available || p.id == id;
    if (!available) return OPC_E_INVALID_PID;
    switch (id) {
    case OPC_PROPERTY_DATATYPE:
        V_VT(&out) = VT_I2;
        V_I2(&out) = static_cast<SHORT>(item.vt);
        return S_OK;
    case OPC_PROPERTY_VALUE:
        // Goes through the same clientRead() as IOPCItemIO::Read, so a failing read becomes the
        // result of this property. The cast is needed because clientRead() takes a non-const item.
        return AddressSpace::clientRead(const_cast<Item&>(item), out);
    case OPC_PROPERTY_QUALITY:
        V_VT(&out) = VT_I2;
        V_I2(&out) = static_cast<SHORT>(item.quality);
        return S_OK;
    case OPC_PROPERTY_TIMESTAMP:
        V_VT(&out) = VT_DATE;
        V_DATE(&out) = toOleDate(item.timestamp);
        return S_OK;
    case OPC_PROPERTY_ACCESS_RIGHTS:
        V_VT(&out) = VT_I4;
        V_I4(&out) = static_cast<LONG>(item.rights);
        return S_OK;
    case OPC_PROPERTY_SCAN_RATE:
        V_VT(&out) = VT_R4;
        V_R4(&out) = kFastestRateMs;
        return S_OK;
    case OPC_PROPERTY_EU_TYPE:
        V_VT(&out) = VT_I4;
        V_I4(&out) = item.analog ? OPC_ANALOG : OPC_NOENUM;
        return S_OK;
    case OPC_PROPERTY_EU_INFO: {
        // The range is a two-element array with the low limit at index 0 and the high limit at 1.
        // Once stored in `out` it belongs to the variant, and VariantClear releases it.
        SAFEARRAY* range = makeArray(VT_R8, 2);
        if (range == nullptr) return E_OUTOFMEMORY;
        double* data = nullptr;
        SafeArrayAccessData(range, reinterpret_cast<void**>(&data));
        data[0] = item.euLow;
        data[1] = item.euHigh;
        SafeArrayUnaccessData(range);
        V_VT(&out) = VT_ARRAY | VT_R8;
        V_ARRAY(&out) = range;
        return S_OK;
    }
    case OPC_PROPERTY_DESCRIPTION:
        V_VT(&out) = VT_BSTR;
        V_BSTR(&out) = SysAllocString(item.description.c_str());
        return S_OK;
    case OPC_PROPERTY_HIGH_EU:
        V_VT(&out) = VT_R8;
        V_R8(&out) = item.euHigh;
        return S_OK;
    case OPC_PROPERTY_LOW_EU:
        V_VT(&out) = VT_R8;
        V_R8(&out) = item.euLow;
        return S_OK;
    // Reached only if itemProperties() lists an ID that has no case above; a new property needs
    // both.
    default:
        return OPC_E_INVALID_PID;
    }
}

// --- IOPCItemProperties -------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount,
                                                              DWORD** ppPropertyIDs, LPWSTR** ppDescriptions,
                                                              VARTYPE** ppvtDataTypes) {
    // The outputs are reset before the first return, so a refused or failing call leaves no stale
    // count or pointers with the client. They are assigned again only once the arrays are
    // completely filled.
    if (pdwCount) *pdwCount = 0;
    clearOut(ppPropertyIDs, ppDescriptions, ppvtDataTypes);
    CallScope call(this, nullptr, "IOPCItemProperties::QueryAvailableProperties");
    if (szItemID) call.item(szItemID);
    // Any nonzero result of the gate ends the call, not just a failure code, and is returned as it
    // is without done(). The gate comes before the argument checks, so its answer takes precedence
    // over E_INVALIDARG.
    if (HRESULT hr = call.gate()) return hr;
    if (pdwCount == nullptr || ppPropertyIDs == nullptr || ppDescriptions == nullptr || ppvtDataTypes == nullptr)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    ItemPtr item;
    // From here on done() runs with the lock held, while the argument check above calls it
    // without, so done() has to work both ways. The guard is declared after `call` and is
    // therefore released before `call` is destroyed.
    if (HRESULT hr = lookupItem(szItemID, item)) return call.done(hr);
    // The class of the server chooses the set: a DA 1.0 or 2.0 server does not list the EU type
    // and EU info.
    std::vector<PropertyInfo> props = itemProperties(*item, atLeast(ServerClass::DA30));
    DWORD* ids;
    LPWSTR* descriptions;
    VARTYPE* types;
    if (!allocArrays(props.size(), &ids, &descriptions, &types)) return call.done(E_OUTOFMEMORY);
    for (size_t i = 0; i < props.size(); ++i) {
        ids[i] = props[i].id;
        descriptions[i] = allocString(props[i].description);
        types[i] = props[i].vt;
    }
    *pdwCount = static_cast<DWORD>(props.size());
    *ppPropertyIDs = ids;
    *ppDescriptions = descriptions;
    *ppvtDataTypes = types;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                       VARIANT** ppvData, HRESULT** ppErrors) {
    clearOut(ppvData, ppErrors);
    CallScope call(this, nullptr, "IOPCItemProperties::GetItemProperties");
    if (szItemID) call.item(szItemID);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pdwPropertyIDs == nullptr || ppvData == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    ItemPtr item;
    if (HRESULT hr = lookupItem(szItemID, item)) return call.done(hr);
    VARIANT* values;
    HRESULT* errors;
    if (!allocArrays(dwCount, &values, &errors)) return call.done(E_OUTOFMEMORY);
    for (DWORD i = 0; i < dwCount; ++i) {
        // Properties fail one by one: an unavailable ID puts its code in errors[i] and the loop
        // continues. Only an item that cannot be found fails the call as a whole.
        errors[i] = propertyValue(*item, pdwPropertyIDs[i], atLeast(ServerClass::DA30), values[i]);
        // A failing read may have left something in the variant; the client should find VT_EMPTY
        // beside an error. Clearing is valid because propertyValue() initialises the variant on
        // each path.
        if (FAILED(errors[i])) VariantClear(&values[i]);
    }
    *ppvData = values;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

HRESULT STDMETHODCALLTYPE SimServer::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                   LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) {
    clearOut(ppszNewItemIDs, ppErrors);
    CallScope call(this, nullptr, "IOPCItemProperties::LookupItemIDs");
    if (szItemID) call.item(szItemID);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pdwPropertyIDs == nullptr || ppszNewItemIDs == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    ItemPtr item;
    if (HRESULT hr = lookupItem(szItemID, item)) return call.done(hr);
    LPWSTR* ids;
    HRESULT* errors;
    if (!allocArrays(dwCount, &ids, &errors)) return call.done(E_OUTOFMEMORY);
    // No property of this server is an item of its own: IDs 1 to 8 and
    // unknown IDs are invalid, the others exist but have no item ID.
    std::vector<PropertyInfo> props = itemProperties(*item, atLeast(ServerClass::DA30));
    for (DWORD i = 0; i < dwCount; ++i) {
        bool known = false;
        for (const PropertyInfo& p : props) known = known || p.id == pdwPropertyIDs[i];
        // For example 5 is refused for being at most 8, and 101 (the description) gives E_FAIL
        // since each item has it. 102 (the high EU limit) gives E_FAIL for an analog item but
        // OPC_E_INVALID_PID for another.
        errors[i] = (!known || pdwPropertyIDs[i] <= 8) ? OPC_E_INVALID_PID : E_FAIL;
    }
    *ppszNewItemIDs = ids;
    *ppErrors = errors;
    // Each entry of the error array is a failure, so the result is fixed and need not be computed
    // from the list.
    return call.done(S_FALSE);
}

// --- IOPCBrowse ------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs,
                                                   BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                                                   DWORD* pdwPropertyIDs, OPCITEMPROPERTIES** ppItemProperties) {
    clearOut(ppItemProperties);
    CallScope call(this, nullptr, "IOPCBrowse::GetProperties");
    // A null entry is noted as an empty ID here and later gets OPC_E_INVALIDITEMID from
    // lookupItem(), without failing the other items.
    for (DWORD i = 0; pszItemIDs && i < dwItemCount; ++i) call.item(pszItemIDs[i] ? pszItemIDs[i] : L"");
    if (HRESULT hr = call.gate()) return hr;
    if (dwItemCount == 0 || pszItemIDs == nullptr || ppItemProperties == nullptr ||
        (dwPropertyCount > 0 && pdwPropertyIDs == nullptr))
        return call.done(E_INVALIDARG);
    Guard guard(lock());
    OPCITEMPROPERTIES* out = allocArray<OPCITEMPROPERTIES>(dwItemCount);
    if (out == nullptr) return call.done(E_OUTOFMEMORY);
    HRESULT overall = S_OK;
    for (DWORD i = 0; i < dwItemCount; ++i) {
        ItemPtr item;
        HRESULT hr = lookupItem(pszItemIDs[i], item);
        if (FAILED(hr)) {
            // An item that is not found takes up its slot with only its error. With three IDs of
            // which the second is unknown, the first and third are filled, out[1] carries
            // OPC_E_UNKNOWNITEMID and the call returns S_FALSE.
            out[i].hrErrorID = hr;
            overall = S_FALSE;
            continue;
        }
        // A property count of 0 asks for all properties, which is why a null ID array is accepted
        // in that case.
        fillProperties(*item, dwPropertyCount == 0, dwPropertyCount, pdwPropertyIDs, bReturnPropertyValues != FALSE,
                       out[i]);
        if (out[i].hrErrorID != S_OK) overall = S_FALSE;
    }
    *ppItemProperties = out;
    return call.done(overall);
}

HRESULT STDMETHODCALLTYPE SimServer::Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint,
                                            DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
                                            LPWSTR szElementNameFilter, LPWSTR szVendorFilter,
                                            BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
                                            DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements,
                                            DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements) {
    (void)szVendorFilter;
    // Stays FALSE for the whole call: that more elements follow is told by a non-empty
    // continuation point.
    if (pbMoreElements) *pbMoreElements = FALSE;
    if (pdwCount) *pdwCount = 0;
    clearOut(ppBrowseElements);
    CallScope call(this, nullptr, "IOPCBrowse::Browse");
    if (szItemID) call.item(szItemID);
    if (HRESULT hr = call.gate()) return hr;
    if (szItemID == nullptr || pszContinuationPoint == nullptr || pbMoreElements == nullptr ||
        pdwCount == nullptr || ppBrowseElements == nullptr || (dwPropertyCount > 0 && pdwPropertyIDs == nullptr))
        return call.done(E_INVALIDARG);
    if (dwBrowseFilter < OPC_BROWSE_FILTER_ALL || dwBrowseFilter > OPC_BROWSE_FILTER_ITEMS)
        return call.done(E_INVALIDARG);
    // The continuation point is the index of the next element. The caller's
    // string is left alone (it may not come from CoTaskMemAlloc); a new one
    // is always returned, L"" when the list is complete.
    size_t start = 0;
    if (*pszContinuationPoint && **pszContinuationPoint) {
        wchar_t* end = nullptr;
        // The whole string must be a number, so "12x" is refused here. Whether the index lies
        // within the list can be told only after filtering, further down.
        unsigned long value = wcstoul(*pszContinuationPoint, &end, 10);
        if (end == nullptr || *end != 0) return call.done(OPC_E_INVALIDCONTINUATIONPOINT);
        start = value;
    }
    std::wstring branch = szItemID;
    Guard guard(lock());
    const auto& items = state().space.items();
    std::wstring prefix = childPrefix(branch);
    std::map<std::wstring, Element> children = childrenOf(branch);
    // No children is an error only if the ID names nothing at all. An existing leaf item simply
    // yields an empty list, and so does the root of an empty address space.
    if (children.empty() && !branch.empty()) {
        if (!items.count(branch)) return call.done(OPC_E_UNKNOWNITEMID);
    }
    std::vector<std::pair<std::wstring, Element>> chosen;
    // Filtering comes before paging, so the continuation index counts filtered elements. It holds
    // no snapshot: a client has to repeat the same filters, and items added or removed between two
    // calls shift the positions. A child that is both item and branch passes either filter.
    for (const auto& c : children) {
        if (dwBrowseFilter == OPC_BROWSE_FILTER_BRANCHES && !c.second.hasChildren) continue;
        if (dwBrowseFilter == OPC_BROWSE_FILTER_ITEMS && !c.second.isItem) continue;
        if (!filterMatches(szElementNameFilter, c.first)) continue;
        chosen.push_back(c);
    }
    // An index equal to the size is accepted and gives an empty page; only one beyond it is
    // invalid.
    if (start > chosen.size()) return call.done(OPC_E_INVALIDCONTINUATIONPOINT);
    size_t count = chosen.size() - start;
    // A maximum of 0 means no limit. With 25 elements and a maximum of 10, start 10 gives 10
    // elements and the point "20"; start 20 leaves 5, next becomes 25 and the returned point is
    // L"".
    if (dwMaxElementsReturned > 0 && count > dwMaxElementsReturned) count = dwMaxElementsReturned;
    OPCBROWSEELEMENT* out = allocArray<OPCBROWSEELEMENT>(count);
    if (out == nullptr) return call.done(E_OUTOFMEMORY);
    for (size_t i = 0; i < count; ++i) {
        const auto& c = chosen[start + i];
        OPCBROWSEELEMENT& e = out[i];
        std::wstring full = prefix + c.first;
        e.szName = allocString(c.first);
        e.szItemID = allocString(full);
        e.dwFlagValue = (c.second.isItem ? OPC_BROWSE_ISITEM : 0) | (c.second.hasChildren ? OPC_BROWSE_HASCHILDREN : 0);
        // A pure branch has no item behind it and so no properties; `item` then stays empty and
        // the block below is skipped.
        ItemPtr item = c.second.isItem ? state().space.find(full) : nullptr;
        if (item && (bReturnAllProperties || dwPropertyCount > 0)) {
            // When the client asks for all properties, that wins over a list of IDs passed along
            // with it.
            fillProperties(*item, bReturnAllProperties != FALSE, dwPropertyCount, pdwPropertyIDs,
                           bReturnPropertyValues != FALSE, e.ItemProperties);
        }
    }
    size_t next = start + count;
    *pszContinuationPoint = allocString(next < chosen.size() ? std::to_wstring(next) : std::wstring());
    *pdwCount = static_cast<DWORD>(count);
    *ppBrowseElements = out;
    return call.done(count == 0 ? S_FALSE : S_OK);
}

// --- IOPCBrowseServerAddressSpace ----------------------------------------------
// Flat by default; hierarchical by '.' (with a browse position per server
// object) when the test asks for it.

HRESULT STDMETHODCALLTYPE SimServer::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
    CallScope call(this, nullptr, "IOPCBrowseServerAddressSpace::QueryOrganization");
    if (HRESULT hr = call.gate()) return hr;
    if (pNameSpaceType == nullptr) return call.done(E_INVALIDARG);
    // The setting is read under the lock on each call, so a switch by the test takes effect with
    // the next call.
    Guard guard(lock());
    *pNameSpaceType = state().settings.hierarchicalBrowse ? OPC_NS_HIERARCHIAL : OPC_NS_FLAT;
    return call.done(S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) {
    CallScope call(this, nullptr, "IOPCBrowseServerAddressSpace::ChangeBrowsePosition");
    if (HRESULT hr = call.gate()) return hr;
    Guard guard(lock());
    if (!state().settings.hierarchicalBrowse) {
        // A flat space has only its root.
        bool toRoot = dwBrowseDirection == OPC_BROWSE_TO && szString && *szString == 0;
        // Only a move to L"" succeeds; up, down, and a move to null or to a name fail.
        // browsePosition_ is neither used nor changed in this mode.
        return call.done(toRoot ? S_OK : E_FAIL);
    }
    switch (dwBrowseDirection) {
    case OPC_BROWSE_UP: {
        if (browsePosition_.empty()) return call.done(E_FAIL);
        size_t dot = browsePosition_.rfind(L'.');
        // Cuts off the last part: "Plant.T1" becomes "Plant", and "Plant", having no dot, becomes
        // the root. Going up from the root is an error.
        browsePosition_.resize(dot == std::wstring::npos ? 0 : dot);
        return call.done(S_OK);
    }
    case OPC_BROWSE_DOWN: {
        if (szString == nullptr || *szString == 0) return call.done(E_INVALIDARG);
        // Down is relative to the current position and may span several levels, as "T1.Sub" is
        // just appended. The target must have items below it, so a plain leaf is refused, and the
        // position stays as it was on failure.
        std::wstring target = childPrefix(browsePosition_) + szString;
        if (!isBranch(target)) return call.done(E_INVALIDARG);
        browsePosition_ = target;
        return call.done(S_OK);
    }
    case OPC_BROWSE_TO: {
        if (szString == nullptr) return call.done(E_INVALIDARG);
        // Unlike down, this is the full ID of a branch counted from the root, with L"" for the
        // root itself.
        std::wstring target = szString;
        if (!target.empty() && !isBranch(target)) return call.done(E_INVALIDARG);
        browsePosition_ = target;
        return call.done(S_OK);
    }
    default:
        return call.done(E_INVALIDARG);
    }
}

HRESULT STDMETHODCALLTYPE SimServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                                      VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                                      LPENUMSTRING* ppIEnumString) {
    clearOut(ppIEnumString);
    CallScope call(this, nullptr, "IOPCBrowseServerAddressSpace::BrowseOPCItemIDs");
    if (HRESULT hr = call.gate()) return hr;
    if (ppIEnumString == nullptr) return call.done(E_INVALIDARG);
    if (dwBrowseFilterType < OPC_BRANCH || dwBrowseFilterType > OPC_FLAT) return call.done(E_INVALIDARG);
    // Gathered under the lock in the inner block, so that the enumerator is built from this
    // private list after the lock is released.
    std::vector<std::wstring> ids;
    {
        Guard guard(lock());
        const bool hierarchical = state().settings.hierarchicalBrowse;
        const std::wstring position = hierarchical ? browsePosition_ : std::wstring();
        // This branch returns full item IDs and matches the name filter against them; in a flat
        // space leaves and the flat view are the same. Asking a flat space for branches enters
        // neither this block nor the next and ends as an empty list.
        if (dwBrowseFilterType == OPC_FLAT || (!hierarchical && dwBrowseFilterType == OPC_LEAF)) {
            const std::wstring prefix = childPrefix(position);
            for (const auto& entry : state().space.items()) {
                const Item& item = *entry.second;
                // Keeps the items at any depth below the position. With position "Plant" the
                // prefix is "Plant.", so an item named "Plant" itself is not included.
                if (item.id.compare(0, prefix.size(), prefix) != 0) continue;
                if (!filterMatches(szFilterCriteria, item.id)) continue;
                if (!itemPasses(item, vtDataTypeFilter, dwAccessRightsFilter)) continue;
                ids.push_back(item.id);
            }
        } else if (hierarchical) {
            // Here names are relative to the position, and the filter sees just the child's name.
            // GetItemID() turns such a name into a full ID.
            for (const auto& child : childrenOf(position)) {
                if (!filterMatches(szFilterCriteria, child.first)) continue;
                if (dwBrowseFilterType == OPC_BRANCH) {
                    // The type and access rights filters describe items and are not applied to
                    // branches. A child that is both shows up under OPC_BRANCH and also under
                    // OPC_LEAF.
                    if (child.second.hasChildren) ids.push_back(child.first);
                    continue;
                }
                if (!child.second.isItem) continue;
                ItemPtr item = state().space.find(childPrefix(position) + child.first);
                if (item && itemPasses(*item, vtDataTypeFilter, dwAccessRightsFilter)) ids.push_back(child.first);
            }
        }
    }
    HRESULT hr = makeStringEnum(this, ids, ppIEnumString);
    if (FAILED(hr)) return call.done(hr);
    // An empty result still hands out a valid, empty enumerator; S_FALSE tells the client so.
    return call.done(ids.empty() ? S_FALSE : S_OK);
}

HRESULT STDMETHODCALLTYPE SimServer::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) {
    clearOut(szItemID);
    CallScope call(this, nullptr, "IOPCBrowseServerAddressSpace::GetItemID");
    if (HRESULT hr = call.gate()) return hr;
    if (szItemDataID == nullptr || szItemID == nullptr) return call.done(E_INVALIDARG);
    std::wstring id = szItemDataID;
    {
        Guard guard(lock());
        if (state().settings.hierarchicalBrowse) {
            // An empty name stands for the current position itself, which at the root gives L"".
            // At "Plant" the name "T1" gives "Plant.T1".
            id = id.empty() ? browsePosition_ : childPrefix(browsePosition_) + id;
            // Branches are accepted as well as items, so the result is not necessarily an ID that
            // can be read. The flat case below accepts only items and L"".
            if (!id.empty() && !state().space.find(id) && !isBranch(id)) return call.done(E_INVALIDARG);
        } else if (!id.empty() && !state().space.find(id)) {
            return call.done(E_INVALIDARG);
        }
    }
    *szItemID = allocString(id);
    return call.done(*szItemID ? S_OK : E_OUTOFMEMORY);
}

HRESULT STDMETHODCALLTYPE SimServer::BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) {
    (void)szItemID;
    clearOut(ppIEnumString);
    CallScope call(this, nullptr, "IOPCBrowseServerAddressSpace::BrowseAccessPaths");
    if (HRESULT hr = call.gate()) return hr;
    // Access paths are not offered; the output has been cleared, so the client holds no
    // enumerator.
    return call.done(E_NOTIMPL);
}

// --- IOPCItemIO ----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE SimServer::Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                          WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) {
    clearOut(ppvValues, ppwQualities, ppftTimeStamps, ppErrors);
    CallScope call(this, nullptr, "IOPCItemIO::Read");
    for (DWORD i = 0; pszItemIDs && i < dwCount; ++i) call.item(pszItemIDs[i] ? pszItemIDs[i] : L"");
    // The ages go into the record of the request; the loop below reads in the same way whatever
    // they are.
    call.request().maxAge = maxAgeText(dwCount, pdwMaxAge);
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pszItemIDs == nullptr || pdwMaxAge == nullptr || !ppvValues || !ppwQualities ||
        !ppftTimeStamps || !ppErrors)
        return call.done(E_INVALIDARG);
    VARIANT* values;
    WORD* qualities;
    FILETIME* times;
    HRESULT* errors;
    // Allocated before the lock is taken, so a failing allocation returns without touching shared
    // state.
    if (!allocArrays(dwCount, &values, &qualities, &times, &errors)) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    for (DWORD i = 0; i < dwCount; ++i) {
        ItemPtr item;
        errors[i] = lookupItem(pszItemIDs[i], item);
        // Each step runs only if the previous one succeeded, so `item` is set whenever it is used.
        // A failing item leaves its code in errors[i] and the rest are still read.
        if (SUCCEEDED(errors[i])) errors[i] = AddressSpace::clientRead(*item, values[i]);
        if (SUCCEEDED(errors[i])) {
            // Taken after clientRead() and under the same lock, so that value, quality and time
            // belong together.
            qualities[i] = item->quality;
            times[i] = item->timestamp;
        }
    }
    *ppvValues = values;
    *ppwQualities = qualities;
    *ppftTimeStamps = times;
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

HRESULT STDMETHODCALLTYPE SimServer::WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT,
                                              HRESULT** ppErrors) {
    clearOut(ppErrors);
    CallScope call(this, nullptr, "IOPCItemIO::WriteVQT");
    for (DWORD i = 0; pszItemIDs && i < dwCount; ++i) call.item(pszItemIDs[i] ? pszItemIDs[i] : L"");
    if (HRESULT hr = call.gate()) return hr;
    if (dwCount == 0 || pszItemIDs == nullptr || pItemVQT == nullptr || ppErrors == nullptr)
        return call.done(E_INVALIDARG);
    HRESULT* errors = allocArray<HRESULT>(dwCount);
    if (errors == nullptr) return call.done(E_OUTOFMEMORY);
    Guard guard(lock());
    // The batch runs in array order under one lock, so other lock holders see it before or after
    // but not halfway. Nothing is rolled back when an item fails, and an ID given twice is written
    // twice, the later entry last.
    for (DWORD i = 0; i < dwCount; ++i) {
        ItemPtr item;
        errors[i] = lookupItem(pszItemIDs[i], item);
        if (FAILED(errors[i])) continue;
        const OPCITEMVQT& vqt = pItemVQT[i];
        // A null pointer tells clientWrite() that the client gave no quality or no timestamp; the
        // fields of the structure hold meaningful data only when their flag is set. lcid_ is
        // passed along as the locale of this server object.
        errors[i] = AddressSpace::clientWrite(*item, vqt.vDataValue, vqt.bQualitySpecified ? &vqt.wQuality : nullptr,
                                              vqt.bTimeStampSpecified ? &vqt.ftTimeStamp : nullptr, lcid_);
    }
    *ppErrors = errors;
    return call.done(listResult(errors, dwCount));
}

}  // namespace sim
