#include "tagwire/write_text.h"

#include "tagwire/array_write_text.h"
#include "tagwire/number_grouping.h"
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

// The types whose text OLE reads as a number, thousands separators and all.
bool readsANumber(VARTYPE type) {
    return isIntegerOrCurrency(type) || type == VT_R4 || type == VT_R8 || type == VT_DECIMAL;
}

bool separatorsInPlace(const VARIANT* text, const NumberGrouping& grouping) {
    return separatorsAtGroupPositions(text->bstrVal, SysStringLen(text->bstrVal), grouping);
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

// A floating-point conversion that gives 0 for a number that is not 0 lost the
// whole value below the type's smallest number ("1e-400" in R8). The text's
// number is not 0 when a digit other than 0 stands before its exponent.
bool lostToZero(const VARIANT* text, const VARIANT* converted) {
    const bool zero = converted->vt == VT_R8 ? converted->dblVal == 0.0 : converted->fltVal == 0.0f;
    if (!zero) return false;
    const OLECHAR* end = text->bstrVal + SysStringLen(text->bstrVal);
    for (const OLECHAR* c = text->bstrVal; c < end && *c != L'e' && *c != L'E'; ++c) {
        if (*c >= L'1' && *c <= L'9') return true;
    }
    return false;
}

// The conversion of one text. A text that does not convert gives S_FALSE, and
// *coercionFailure (when given) the coercion's own failure. grouping: the
// locale's, when the caller has it already (an array's elements share it).
HRESULT convertScalar(VARIANT* value, VARTYPE target, LCID lcid, const NumberGrouping* grouping,
                      HRESULT* coercionFailure) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantCopy(&text, value))) return E_OUTOFMEMORY;
    const HRESULT converted = toolkit::changeDataType(value, target, lcid);
    HRESULT outcome = S_OK;
    if (target == VT_I8 || target == VT_UI8) {
        outcome = converted;  // the library reads these itself: no other reading to leave to the server
    } else if (FAILED(converted)) {
        if (coercionFailure) *coercionFailure = converted;
        outcome = S_FALSE;
    } else if ((readsANumber(target) &&
                !separatorsInPlace(&text, grouping ? *grouping : numberGroupingOf(lcid))) ||
               (isIntegerOrCurrency(target) && !holdsTheTextsNumber(&text, value, lcid))) {
        // "12,5" would be 125 where the comma groups thousands; "12.7" would be the integer 13
        outcome = DISP_E_TYPEMISMATCH;
    } else if ((target == VT_R4 || target == VT_R8) && lostToZero(&text, value)) {
        outcome = DISP_E_OVERFLOW;  // what the coercion itself answers for such a number in R4
    }
    VariantClear(&text);
    return outcome;
}

}  // namespace

HRESULT convertWriteText(VARIANT* value, VARTYPE target, LCID lcid) {
    if (target & VT_ARRAY) return convertArrayWriteText(value, target, lcid);
    return convertScalar(value, target, lcid, nullptr, nullptr);
}

HRESULT convertElementText(VARIANT* value, VARTYPE target, LCID lcid, const NumberGrouping& grouping) {
    HRESULT coercionFailure = DISP_E_TYPEMISMATCH;
    const HRESULT outcome = convertScalar(value, target, lcid, &grouping, &coercionFailure);
    return outcome == S_FALSE ? coercionFailure : outcome;
}

}  // namespace tagwire
