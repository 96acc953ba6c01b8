#include "tagwire/write_text.h"

#include "toolkit/values.h"

namespace tagwire {

namespace {

bool isIntegerOrCurrency(VARTYPE type) {
    switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_CY:
        return true;
    default:
        return false;
    }
}

// Whether `converted` holds the very number `text` says. OLE coercion rounds a
// text to the target's resolution without a word ("12.7" becomes the integer
// 13, "1.23456" the currency 1.2346); the text read as a DECIMAL, under the
// same locale, keeps every digit and shows it. A text DECIMAL cannot read
// (too many digits) is not judged.
bool holdsTheTextsNumber(const VARIANT* text, const VARIANT* converted, LCID lcid) {
    DECIMAL said;
    if (FAILED(VarDecFromStr(text->bstrVal, lcid, 0, &said))) return true;
    VARIANT stored;
    VariantInit(&stored);
    if (FAILED(VariantChangeTypeEx(&stored, const_cast<VARIANT*>(converted), lcid, 0, VT_DECIMAL))) return false;
    const bool same = VarDecCmp(&said, &stored.decVal) == VARCMP_EQ;
    VariantClear(&stored);
    return same;
}

}  // namespace

HRESULT convertWriteText(VARIANT* value, VARTYPE target, LCID lcid) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantCopy(&text, value))) return E_OUTOFMEMORY;
    const HRESULT converted = toolkit::changeDataType(value, target, lcid);
    HRESULT outcome = S_OK;
    if (target == VT_I8 || target == VT_UI8) {
        outcome = converted;  // the library reads these itself: no other reading to leave to the server
    } else if (FAILED(converted)) {
        outcome = S_FALSE;
    } else if (isIntegerOrCurrency(target) && !holdsTheTextsNumber(&text, value, lcid)) {
        outcome = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&text);
    return outcome;
}

}  // namespace tagwire
