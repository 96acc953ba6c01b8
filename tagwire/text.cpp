#include "text.h"

#include "../toolkit/format.h"
#include "../toolkit/real_text.h"

namespace {

using toolkit::ToolkitText;
using toolkit::ValueForm;

// Array element types the value text shows.
bool showsArrayOf(VARTYPE type) {
    switch (type) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// "[lower,upper] (e1, e2, ...)". The running count starts with the header and
// then adds each element's text, not its separator; an element that would
// bring it to limit - 4 is replaced by "...)". The separators are not counted,
// so the text can be longer than the limit: OPCreadQueue bounds its output.
void appendValueArray(ToolkitText& out, const VARIANT* v, LCID lcid) {
    const VARTYPE type = v->vt & VT_TYPEMASK;
    LONG lower, upper;
    if (!showsArrayOf(type) || !toolkit::arrayBounds(v, &lower, &upper)) {
        toolkit::appendFallback(out, v->vt);
        return;
    }
    out.appendFormat("[%d,%d] (", static_cast<int>(lower), static_cast<int>(upper));
    if (upper < lower) {
        out.append(")");
        return;
    }
    const size_t cutAt = static_cast<size_t>(kValueTextLimit) - 4;
    size_t counted = out.length();
    ToolkitText elementText;
    char digits[toolkit::kShortScalarTextSize];
    for (LONGLONG index = lower; index <= upper; ++index) {
        VARIANT element;
        VariantInit(&element);
        // Integer elements are written on the stack; the others need a text.
        const char* elementChars = digits;
        size_t elementLength = 0;
        if (toolkit::readArrayElement(v, static_cast<LONG>(index), &element)) {
            elementLength = toolkit::shortScalarText(digits, &element, ValueForm::value);
            if (elementLength == 0) elementLength = toolkit::shortRealText(digits, &element, lcid);
            if (elementLength == 0) {
                elementText.clear();
                toolkit::appendScalar(elementText, &element, lcid, ValueForm::value);
                elementChars = elementText.c_str();
                elementLength = elementText.length();
            }
        } else {
            elementText.clear();
            toolkit::appendFallback(elementText, type);
            elementChars = elementText.c_str();
            elementLength = elementText.length();
        }
        VariantClear(&element);
        if (counted + elementLength >= cutAt) {
            out.append("...)");
            return;
        }
        out.append(elementChars, elementLength);
        counted += elementLength;
        out.append(index == upper ? ")" : ", ");
    }
}

}  // namespace

const char* formatValue(ToolkitText& out, const VARIANT* v, LCID lcid) {
    if (v && !(v->vt & (VT_ARRAY | VT_BYREF | VT_VECTOR | VT_RESERVED))) {
        // Integers, BOOL and most reals: assigned, so the text's storage is reused.
        char digits[toolkit::kShortScalarTextSize];
        size_t length = toolkit::shortScalarText(digits, v, ValueForm::value);
        if (length == 0) length = toolkit::shortRealText(digits, v, lcid);
        if (length != 0) {
            out.assign(digits, length);
            return out.c_str();
        }
    }
    out.clear();
    if (!v) {
        toolkit::appendFallback(out, VT_EMPTY);
    } else if (v->vt & VT_ARRAY) {
        appendValueArray(out, v, lcid);
    } else if (v->vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) {
        toolkit::appendFallback(out, v->vt);
    } else {
        toolkit::appendScalar(out, v, lcid, ValueForm::value);
    }
    return out.c_str();
}
