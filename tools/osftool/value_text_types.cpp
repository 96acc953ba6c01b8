#include "value_text_types.h"

#include <oleauto.h>

#include <cstring>

#include "tagwire/text.h"
#include "toolkit/toolkit_error.h"

namespace osftool {
namespace {

constexpr char kFallbackText[] = "VARIANT vt;";

}  // namespace

std::string sampleValueText(VARTYPE type) {
    VARIANT sample;
    std::memset(&sample, 0, sizeof sample);
    sample.vt = type;
    if (type & VT_ARRAY) {
        sample.parray = SafeArrayCreateVector(type & VT_TYPEMASK, 0, 1);
        if (!sample.parray) return kFallbackText;  // no such array exists to be shown
    } else if (type == VT_BSTR) {
        sample.bstrVal = SysAllocString(L"");
    }
    std::string text;
    try {
        toolkit::ToolkitText out;
        text = formatValue(out, &sample, LOCALE_SYSTEM_DEFAULT);
    } catch (const toolkit::ToolkitError&) {
        text.clear();  // out of memory: nothing to judge by
    }
    // Only what was made here is freed: the other fields are zero.
    if (type & VT_ARRAY) SafeArrayDestroy(sample.parray);
    else if (type == VT_BSTR) SysFreeString(sample.bstrVal);
    return text;
}

bool valueTextShows(VARTYPE type) {
    return sampleValueText(type).compare(0, sizeof kFallbackText - 1, kFallbackText) != 0;
}

VARTYPE shownTypeFor(VARTYPE canonical) {
    // A VARIANT item's values come in types of their own, which the texts
    // show or not one by one: its canonical type says nothing about that.
    if (canonical == VT_VARIANT || valueTextShows(canonical)) return VT_EMPTY;
    const VARTYPE base = canonical & VT_TYPEMASK;
    VARTYPE wanted = VT_BSTR;
    if (base == VT_I8 || base == VT_UI8 || base == VT_DECIMAL) wanted = VT_R8;  // numbers stay numbers
    if (base == VT_ERROR) wanted = VT_I4;
    wanted = static_cast<VARTYPE>(wanted | (canonical & VT_ARRAY));
    return valueTextShows(wanted) ? wanted : static_cast<VARTYPE>(VT_EMPTY);
}

}  // namespace osftool
