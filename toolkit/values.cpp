#include "values.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "codepage.h"

namespace toolkit {

namespace {

// Byte size of the element types whose equality is bitwise; 0 for the rest.
size_t bitwiseSize(VARTYPE type) {
    switch (type) {
    case VT_I1: case VT_UI1:
        return 1;
    case VT_I2: case VT_UI2:
        return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
        return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY:
        return 8;
    default:
        return 0;
    }
}

bool bstrEquals(BSTR a, BSTR b) {
    const UINT length = SysStringByteLen(a);
    if (length != SysStringByteLen(b)) return false;
    return length == 0 || std::memcmp(a, b, length) == 0;
}

bool variantBoolEquals(VARIANT_BOOL a, VARIANT_BOOL b) { return (a != 0) == (b != 0); }

// The same number with the same sign: 12.5 equals 12.50 (both read "12.5"),
// 0 does not equal -0. The reserved word is left out: in a VARIANT it is the
// vt itself, in an array element it may hold anything.
bool decimalEquals(const DECIMAL& a, const DECIMAL& b) {
    if (a.sign != b.sign) return false;
    if (a.scale == b.scale && a.Hi32 == b.Hi32 && a.Lo64 == b.Lo64) return true;
    return VarDecCmp(const_cast<DECIMAL*>(&a), const_cast<DECIMAL*>(&b)) == VARCMP_EQ;
}

// Size a safe array element of type must have; 0 for types arrays are not compared in.
size_t arrayElementSize(VARTYPE type) {
    if (size_t size = bitwiseSize(type)) return size;
    switch (type) {
    case VT_BOOL: return sizeof(VARIANT_BOOL);
    case VT_BSTR: return sizeof(BSTR);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

bool elementEquals(VARTYPE type, const void* a, const void* b) {
    switch (type) {
    case VT_BOOL:
        return variantBoolEquals(*static_cast<const VARIANT_BOOL*>(a), *static_cast<const VARIANT_BOOL*>(b));
    case VT_BSTR:
        return bstrEquals(*static_cast<BSTR const*>(a), *static_cast<BSTR const*>(b));
    case VT_DECIMAL:
        return decimalEquals(*static_cast<const DECIMAL*>(a), *static_cast<const DECIMAL*>(b));
    case VT_VARIANT:
        return variantEquals(static_cast<const VARIANT*>(a), static_cast<const VARIANT*>(b));
    default:
        return std::memcmp(a, b, bitwiseSize(type)) == 0;
    }
}

bool oneDimensionBounds(SAFEARRAY* array, LONG* lower, LONG* upper) {
    return array && SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetLBound(array, 1, lower)) &&
           SUCCEEDED(SafeArrayGetUBound(array, 1, upper));
}

bool arrayEquals(VARTYPE type, SAFEARRAY* a, SAFEARRAY* b) {
    const size_t size = arrayElementSize(type);
    if (size == 0) return false;
    LONG lowerA, upperA, lowerB, upperB;
    if (!oneDimensionBounds(a, &lowerA, &upperA) || !oneDimensionBounds(b, &lowerB, &upperB)) return false;
    if (lowerA != lowerB || upperA != upperB) return false;
    if (SafeArrayGetElemsize(a) != size || SafeArrayGetElemsize(b) != size) return false;
    if (upperA < lowerA) return true;

    void* dataA = nullptr;
    void* dataB = nullptr;
    if (FAILED(SafeArrayAccessData(a, &dataA))) return false;
    if (FAILED(SafeArrayAccessData(b, &dataB))) {
        SafeArrayUnaccessData(a);
        return false;
    }
    bool equal = true;
    const size_t count = static_cast<size_t>(static_cast<LONGLONG>(upperA) - lowerA + 1);
    for (size_t i = 0; i < count && equal; ++i) {
        equal = elementEquals(type, static_cast<const char*>(dataA) + i * size,
                              static_cast<const char*>(dataB) + i * size);
    }
    SafeArrayUnaccessData(b);
    SafeArrayUnaccessData(a);
    return equal;
}

bool isBlank(wchar_t c) { return std::iswspace(c) != 0; }

// The text of a BSTR as a 64-bit integer in the forms wcstoll and wcstoull read
// with base 0 (decimal, 0x hexadecimal, leading-0 octal, optional sign), with
// blanks around it. Anything else in the text, no digits at all, or a number
// beyond the type (a negative one for VT_UI8) is refused rather than read as
// far as it goes: that would store another number than the text says.
HRESULT textToInteger64(const VARIANT* v, VARTYPE target, VARIANT* result) {
    const wchar_t* text = v->bstrVal ? v->bstrVal : L"";
    const wchar_t* const textEnd = text + SysStringLen(v->bstrVal);
    const wchar_t* start = text;
    while (start < textEnd && isBlank(*start)) ++start;
    const bool negative = start < textEnd && *start == L'-';

    wchar_t* numberEnd = nullptr;
    errno = 0;
    LONGLONG signedValue = 0;
    ULONGLONG unsignedValue = 0;
    if (target == VT_I8 || negative) {
        signedValue = std::wcstoll(start, &numberEnd, 0);
    } else {
        unsignedValue = std::wcstoull(start, &numberEnd, 0);
    }
    const bool outOfRange = errno == ERANGE;
    if (numberEnd == start) return DISP_E_TYPEMISMATCH;
    // wcstoll reads "0x" and "08" as 0 followed by text; that text is caught below.
    const wchar_t* rest = numberEnd;
    while (rest < textEnd && isBlank(*rest)) ++rest;
    if (rest != textEnd) return DISP_E_TYPEMISMATCH;
    if (outOfRange) return DISP_E_OVERFLOW;
    if (target == VT_UI8 && negative) {
        if (signedValue != 0) return DISP_E_OVERFLOW;  // "-0" is 0
        unsignedValue = 0;
    }

    VariantInit(result);
    if (target == VT_I8) {
        result->vt = VT_I8;
        result->llVal = signedValue;
    } else {
        result->vt = VT_UI8;
        result->ullVal = unsignedValue;
    }
    return S_OK;
}

}  // namespace

bool variantEquals(const VARIANT* a, const VARIANT* b) {
    if (!a || !b || a->vt != b->vt) return false;
    const VARTYPE vt = a->vt;
    if (vt & VT_BYREF) return false;
    if (vt & VT_ARRAY) {
        if ((vt & ~VT_ARRAY) != (vt & VT_TYPEMASK)) return false;  // other flags set
        return arrayEquals(vt & VT_TYPEMASK, a->parray, b->parray);
    }
    switch (vt) {
    case VT_EMPTY: case VT_NULL:
        return true;  // no value beside the type
    case VT_BOOL:
        return variantBoolEquals(a->boolVal, b->boolVal);
    case VT_DECIMAL:
        return decimalEquals(a->decVal, b->decVal);
    case VT_BSTR:
        return bstrEquals(a->bstrVal, b->bstrVal);
    default:
        if (size_t size = bitwiseSize(vt)) return std::memcmp(&a->llVal, &b->llVal, size) == 0;
        return false;
    }
}

bool variantIsFlat(const VARIANT* v) {
    if (!v) return false;
    switch (v->vt) {
    case VT_EMPTY: case VT_NULL:
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_ERROR: case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

HRESULT variantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_POINTER;
    return VariantCopy(dest, const_cast<VARIANT*>(src));
}

void variantClear(VARIANT* v) {
    if (!v) return;
    VariantClear(v);
    v->vt = VT_EMPTY;
}

void variantFromText(VARIANT* v, const char* text) {
    if (!v) return;
    variantClear(v);
    if (!text) return;
    BSTR wide = widenToBstr(text);
    v->bstrVal = wide;
    v->vt = VT_BSTR;
}

HRESULT changeDataType(VARIANT* v, VARTYPE target, LCID lcid) {
    if (!v) return E_POINTER;
    if (target & VT_ARRAY) return DISP_E_TYPEMISMATCH;  // a single value never becomes an array

    VARIANT converted;
    VariantInit(&converted);
    HRESULT result;
    if ((target == VT_I8 || target == VT_UI8) && (v->vt == VT_BSTR || v->vt == VT_EMPTY)) {
        if (v->vt == VT_EMPTY) return DISP_E_TYPEMISMATCH;
        result = textToInteger64(v, target, &converted);
    } else {
        result = VariantChangeTypeEx(&converted, v, lcid, 0, target);
    }
    if (FAILED(result)) {
        VariantClear(&converted);
        return result;
    }
    VariantClear(v);
    *v = converted;  // ownership of any storage moves to v
    return result;
}

bool textEquals(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace toolkit
