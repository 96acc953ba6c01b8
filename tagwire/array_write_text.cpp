/*
 * Parses the text with a cursor that take and takeBound move through the header, then cuts the
 * rest into spans that point into the caller's BSTR. The SAFEARRAY is created only once the bounds
 * and the number of pieces agree, and putElement then converts and stores one piece at a time.
 * Since the spans borrow the caller's text, that text must stay alive until the last element is
 * stored. A refusal at any step therefore leaves the caller's VARIANT as it was.
 */
#include "tagwire/array_write_text.h"

#include <climits>
#include <cwchar>
#include <vector>

#include "tagwire/number_grouping.h"
#include "tagwire/write_text.h"

namespace tagwire {

namespace {

// One element's text, [begin, end) of the write text.
struct Span {
    const wchar_t* begin;
    const wchar_t* end;
    size_t length() const { return static_cast<size_t>(end - begin); }
};

constexpr wchar_t kElementSeparator[] = L", ";
constexpr size_t kElementSeparatorLength = 2;
// How the value text ends an array it cut at its limit.
constexpr wchar_t kCutMark[] = L"...";

// On a mismatch the cursor stays after the characters that did match, so a caller has to give up
// rather than try another literal.
bool take(const wchar_t*& at, const wchar_t* end, const wchar_t* literal) {
    for (; *literal != L'\0'; ++literal, ++at) {
        if (at >= end || *at != *literal) return false;
    }
    return true;
}

// A bound as "%d" writes it: an optional '-', digits without a leading 0
// (other than 0 itself), no "-0"; within a LONG.
bool takeBound(const wchar_t*& at, const wchar_t* end, LONGLONG& bound) {
    const bool negative = at < end && *at == L'-';
    const wchar_t* const digits = negative ? at + 1 : at;
    const wchar_t* c = digits;
    LONGLONG value = 0;
    while (c < end && *c >= L'0' && *c <= L'9') {
        value = value * 10 + (*c - L'0');
        // Tested after each digit, so a long run of digits cannot overflow the LONGLONG.
        // 2147483648 still passes here because "-2147483648" needs it; without the minus the range
        // check below refuses it.
        if (value > -static_cast<LONGLONG>(LONG_MIN)) return false;
        ++c;
    }
    const size_t count = static_cast<size_t>(c - digits);
    if (count == 0 || (count > 1 && *digits == L'0') || (negative && value == 0)) return false;
    if (negative) value = -value;
    if (value < LONG_MIN || value > LONG_MAX) return false;
    bound = value;
    // The cursor moves only on success.
    at = c;
    return true;
}

// Splits [begin, end) at every ", ".
std::vector<Span> splitElements(const wchar_t* begin, const wchar_t* end) {
    // A decimal comma has no blank after it, so "2,5, 0,5" gives "2,5" and "0,5".
    std::vector<Span> pieces;
    const wchar_t* start = begin;
    for (const wchar_t* at = begin; at + kElementSeparatorLength <= end;) {
        if (at[0] == kElementSeparator[0] && at[1] == kElementSeparator[1]) {
            pieces.push_back(Span{start, at});
            at += kElementSeparatorLength;
            start = at;
        } else {
            ++at;
        }
    }
    // Added even when empty, so the result has at least one piece and "a, " gives two.
    pieces.push_back(Span{start, end});
    return pieces;
}

// Owns a safe array until it is handed on.
class ArrayHolder {
public:
    explicit ArrayHolder(SAFEARRAY* array) : array_(array) {}
    ~ArrayHolder() {
        // Also frees the elements stored before a later one failed.
        if (array_) SafeArrayDestroy(array_);
    }
    ArrayHolder(const ArrayHolder&) = delete;
    ArrayHolder& operator=(const ArrayHolder&) = delete;
    SAFEARRAY* get() const { return array_; }
    SAFEARRAY* release() {
        SAFEARRAY* array = array_;
        array_ = nullptr;
        return array;
    }

private:
    SAFEARRAY* array_;
};

// Converts one element's text and stores it at index.
HRESULT putElement(SAFEARRAY* array, LONG index, const Span& text, VARTYPE elementType, LCID lcid,
                   const NumberGrouping& grouping) {
    VARIANT element;
    VariantInit(&element);
    element.bstrVal = SysAllocStringLen(text.begin, static_cast<UINT>(text.length()));
    if (!element.bstrVal) return E_OUTOFMEMORY;
    // Set only once the string exists.
    element.vt = VT_BSTR;
    HRESULT result = convertElementText(&element, elementType, lcid, grouping);
    if (SUCCEEDED(result)) {
        // A BSTR is handed over as itself (the array copies it), any other
        // element by the address of its value.
        void* data = elementType == VT_BSTR ? static_cast<void*>(element.bstrVal) : static_cast<void*>(&element.llVal);
        // The members of the VARIANT's union share one address, so that of llVal serves every
        // scalar type; the array copies just its own element size.
        result = SafeArrayPutElement(array, &index, data);
    }
    VariantClear(&element);
    return result;
}

}  // namespace

bool writesArrayOf(VARTYPE elementType) {
    switch (elementType) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

HRESULT convertArrayWriteText(VARIANT* value, VARTYPE target, LCID lcid) {
    const VARTYPE elementType = target & VT_TYPEMASK;
    // The comparison also refuses extra flags such as VT_BYREF.
    if (target != (VT_ARRAY | elementType) || !writesArrayOf(elementType)) return DISP_E_BADVARTYPE;
    if (value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;

    const wchar_t* at = value->bstrVal ? value->bstrVal : L"";
    // A null BSTR has length 0 and fails at the "[".
    const wchar_t* const end = at + SysStringLen(value->bstrVal);
    LONGLONG lower = 0;
    LONGLONG upper = 0;
    if (!take(at, end, L"[") || !takeBound(at, end, lower) || !take(at, end, L",") || !takeBound(at, end, upper) ||
        !take(at, end, L"] (") || at == end || end[-1] != L')') {
        return DISP_E_TYPEMISMATCH;
    }
    const wchar_t* const innerEnd = end - 1;
    // Computed in 64 bits, as the full LONG range gives 4294967296. "[0,-1]" gives 0, an empty
    // array, and "[3,1]" gives -1.
    const LONGLONG count = upper - lower + 1;
    if (count < 0) return DISP_E_TYPEMISMATCH;

    std::vector<Span> elements;
    if (count == 0) {
        if (at != innerEnd) return DISP_E_TYPEMISMATCH;
    } else {
        elements = splitElements(at, innerEnd);
        // One text element may hold the separator: nothing else can be meant.
        if (elements.size() != static_cast<size_t>(count) && elementType == VT_BSTR && count == 1) {
            // "[0,0] (a, b)" becomes the single string "a, b".
            elements.assign(1, Span{at, innerEnd});
        }
        // Huge bounds over a short text are refused here, before any array memory is requested.
        if (elements.size() != static_cast<size_t>(count)) return DISP_E_TYPEMISMATCH;
        // "[0,2] (1, 2, ...)" passes the count check with three pieces, so the mark needs its own
        // test.
        const Span& last = elements.back();
        if (last.length() == std::wcslen(kCutMark) && std::wmemcmp(last.begin, kCutMark, last.length()) == 0) {
            return DISP_E_TYPEMISMATCH;
        }
    }

    ArrayHolder array(SafeArrayCreateVector(elementType, static_cast<LONG>(lower), static_cast<ULONG>(count)));
    if (!array.get()) return E_OUTOFMEMORY;
    const NumberGrouping grouping = numberGroupingOf(lcid);
    for (size_t i = 0; i < elements.size(); ++i) {
        const HRESULT put = putElement(array.get(), static_cast<LONG>(lower + static_cast<LONGLONG>(i)), elements[i],
                                       elementType, lcid, grouping);
        if (FAILED(put)) return put;
    }
    // Frees the text the spans point into, so it must follow the loop.
    VariantClear(value);
    value->vt = target;
    value->parray = array.release();
    return S_OK;
}

}  // namespace tagwire
