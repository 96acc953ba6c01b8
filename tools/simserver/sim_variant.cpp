// VARIANT helpers of the simulation server.
#include "tools/simserver/sim_variant.h"

#include "opc/opc_com.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace sim {
namespace {

// Each type listed here also needs a size in elementSize, which the array code uses to step
// through elements. VT_VARIANT is left out because it is accepted only as an array element.
bool isScalarType(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL: case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

size_t elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: return 4;
    case VT_BSTR: return sizeof(BSTR);
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// A borrowed VARIANT view of one array element (no ownership taken).
void elementView(const void* element, VARTYPE vt, VARIANT& out) {
    VariantInit(&out);
    if (vt == VT_VARIANT) {
        // The copied bits still point to the array's own strings and nested data, so a view must
        // never be passed to VariantClear.
        std::memcpy(&out, element, sizeof(VARIANT));
    } else if (vt == VT_DECIMAL) {
        std::memcpy(&V_DECIMAL(&out), element, sizeof(DECIMAL));
        // A DECIMAL overlays the whole VARIANT and its wReserved field shares the bytes of the
        // type tag, so the tag has to be set after the copy.
        V_VT(&out) = VT_DECIMAL;
    } else {
        std::memcpy(&V_UI1(&out), element, elementSize(vt));
        V_VT(&out) = vt;
    }
}

// Moves a VARIANT of type vt (or any type for VT_VARIANT elements) into an
// array element; `value` is left VT_EMPTY.
void storeElement(VARIANT& value, VARTYPE vt, void* element) {
    if (vt == VT_VARIANT) {
        std::memcpy(element, &value, sizeof(VARIANT));
    } else if (vt == VT_DECIMAL) {
        DECIMAL d = V_DECIMAL(&value);
        // Inside a VARIANT this field holds the type tag; a plain DECIMAL element should carry 0
        // there.
        d.wReserved = 0;
        std::memcpy(element, &d, sizeof(DECIMAL));
    } else {
        std::memcpy(element, &V_UI1(&value), elementSize(vt));
    }
    // The array element now owns any string or nested data, so the source is reset with
    // VariantInit; VariantClear would free what was just stored.
    VariantInit(&value);
}

HRESULT mapConversionError(HRESULT hr) {
    if (SUCCEEDED(hr)) return S_OK;
    return hr == DISP_E_OVERFLOW ? OPC_E_RANGE : OPC_E_BADTYPE;
}

// Clears dst before reading src, so the two must be different VARIANTs. For example, VT_I4 300 to
// VT_UI1 overflows and gives OPC_E_RANGE, while the text "abc" to VT_R8 gives OPC_E_BADTYPE.
HRESULT coerceScalar(VARIANT& dst, const VARIANT& src, VARTYPE vt, LCID lcid) {
    VariantClear(&dst);
    if (V_VT(&src) == vt) return VariantCopy(&dst, const_cast<VARIANT*>(&src));
    return mapConversionError(VariantChangeTypeEx(&dst, const_cast<VARIANT*>(&src), lcid, 0, vt));
}

ULONG elementCount(SAFEARRAY* sa) {
    ULONG n = 1;
    for (UINT d = 0; d < sa->cDims; ++d) n *= sa->rgsabound[d].cElements;
    // Bounds of 2 and 3 give 6, and a dimension of length 0 gives 0. Without dimensions the
    // product would stay 1, hence the separate case.
    return sa->cDims == 0 ? 0 : n;
}

// Builds a complete new array with the same bounds and attaches it to dst only when every element
// has converted; after a failure dst is left empty.
HRESULT coerceArray(VARIANT& dst, const VARIANT& src, VARTYPE vt, LCID lcid) {
    VariantClear(&dst);
    SAFEARRAY* in = V_ARRAY(&src);
    if (in == nullptr) return OPC_E_BADTYPE;
    VARTYPE inVt = V_VT(&src) & VT_TYPEMASK;
    VARTYPE outVt = vt & VT_TYPEMASK;
    std::vector<SAFEARRAYBOUND> bounds(in->cDims);
    // rgsabound is stored in reverse order of the dimensions SafeArrayCreate takes.
    for (UINT d = 0; d < in->cDims; ++d) bounds[d] = in->rgsabound[in->cDims - 1 - d];
    SAFEARRAY* out = SafeArrayCreate(outVt, in->cDims, bounds.data());
    if (out == nullptr) return E_OUTOFMEMORY;
    void* inData = nullptr;
    void* outData = nullptr;
    HRESULT hr = SafeArrayAccessData(in, &inData);
    if (FAILED(hr)) {
        SafeArrayDestroy(out);
        return OPC_E_BADTYPE;
    }
    SafeArrayAccessData(out, &outData);
    ULONG n = elementCount(in);
    size_t inSize = elementSize(inVt);
    size_t outSize = elementSize(outVt);
    hr = S_OK;
    for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        VARIANT view;
        // Both arrays have the same shape, so one flat index serves any number of dimensions. From
        // VT_R8 to VT_I2, element 2 is read at byte 16 and written at byte 4.
        elementView(static_cast<const BYTE*>(inData) + i * inSize, inVt, view);
        VARIANT converted;
        VariantInit(&converted);
        if (outVt == VT_VARIANT) {
            // VARIANT elements keep their own type; the deep copy is needed because the view owns
            // nothing.
            hr = VariantCopy(&converted, &view);
        } else {
            hr = coerceScalar(converted, view, outVt, lcid);
        }
        if (SUCCEEDED(hr)) storeElement(converted, outVt, static_cast<BYTE*>(outData) + i * outSize);
        // After a successful store this is already VT_EMPTY, so nothing the array owns is freed.
        VariantClear(&converted);
    }
    // Access also locks the array, and SafeArrayDestroy refuses a locked one, so both are released
    // before the failure check. Destroying it also frees the elements stored so far.
    SafeArrayUnaccessData(out);
    SafeArrayUnaccessData(in);
    if (FAILED(hr)) {
        SafeArrayDestroy(out);
        return hr;
    }
    V_VT(&dst) = vt;
    V_ARRAY(&dst) = out;
    return S_OK;
}

bool sameBytes(const void* a, const void* b, VARTYPE vt) {
    if (vt == VT_BSTR) {
        BSTR x = *static_cast<const BSTR*>(a);
        BSTR y = *static_cast<const BSTR*>(b);
        // A null BSTR has length 0 and so equals an empty one. Comparing by length also covers
        // text with embedded null characters.
        UINT lx = SysStringLen(x), ly = SysStringLen(y);
        return lx == ly && (lx == 0 || std::memcmp(x, y, lx * sizeof(OLECHAR)) == 0);
    }
    if (vt == VT_DECIMAL) {
        const DECIMAL* x = static_cast<const DECIMAL*>(a);
        const DECIMAL* y = static_cast<const DECIMAL*>(b);
        // Compares the representation, not the number: 1.0 (scale 1) and 1.00 (scale 2) count as
        // different.
        return x->scale == y->scale && x->sign == y->sign && x->Hi32 == y->Hi32 && x->Lo64 == y->Lo64;
    }
    if (vt == VT_VARIANT) {
        return variantsEqual(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    }
    // For floating point this means that NaNs with the same bits are equal, while 0.0 and -0.0
    // differ.
    return std::memcmp(a, b, elementSize(vt)) == 0;
}

}  // namespace

bool isSupportedType(VARTYPE vt) {
    if (vt & VT_BYREF) return false;
    if (vt & VT_ARRAY) {
        // Only the array flag is removed, so any other flag bit makes the base type fail the test.
        VARTYPE base = vt & ~VT_ARRAY;
        return base == VT_VARIANT || isScalarType(base);
    }
    return isScalarType(vt);
}

bool isCoercible(VARTYPE from, VARTYPE to) {
    // Identical types pass before the support check, so even an unsupported type can be copied
    // unchanged.
    if (to == VT_EMPTY || from == to) return true;
    if (!isSupportedType(from) || !isSupportedType(to)) return false;
    // A scalar never converts to an array or the other way round.
    return ((from & VT_ARRAY) != 0) == ((to & VT_ARRAY) != 0);
}

HRESULT coerce(VARIANT& dst, const VARIANT& src, VARTYPE vt, LCID lcid) {
    if (vt == VT_EMPTY || vt == V_VT(&src)) {
        VariantClear(&dst);
        return VariantCopy(&dst, const_cast<VARIANT*>(&src));
    }
    if (!isCoercible(V_VT(&src), vt)) return OPC_E_BADTYPE;
    if (vt & VT_ARRAY) return coerceArray(dst, src, vt, lcid);
    return coerceScalar(dst, src, vt, lcid);
}

bool variantsEqual(const VARIANT& a, const VARIANT& b) {
    if (V_VT(&a) != V_VT(&b)) return false;
    VARTYPE vt = V_VT(&a);
    if (vt == VT_EMPTY || vt == VT_NULL) return true;
    if (vt & VT_ARRAY) {
        SAFEARRAY* x = V_ARRAY(&a);
        SAFEARRAY* y = V_ARRAY(&b);
        // Two null arrays are equal; a null one differs from an existing one, even if that is
        // empty.
        if (x == nullptr || y == nullptr) return x == y;
        if (x->cDims != y->cDims) return false;
        for (UINT d = 0; d < x->cDims; ++d) {
            if (x->rgsabound[d].cElements != y->rgsabound[d].cElements ||
                x->rgsabound[d].lLbound != y->rgsabound[d].lLbound)
                return false;
        }
        VARTYPE evt = vt & VT_TYPEMASK;
        size_t size = elementSize(evt);
        ULONG n = elementCount(x);
        const BYTE* px = static_cast<const BYTE*>(x->pvData);
        const BYTE* py = static_cast<const BYTE*>(y->pvData);
        for (ULONG i = 0; i < n; ++i) {
            if (!sameBytes(px + i * size, py + i * size, evt)) return false;
        }
        return true;
    }
    // A DECIMAL starts at the beginning of the VARIANT, not where the other values lie, so it
    // needs its own address.
    if (vt == VT_DECIMAL) return sameBytes(&V_DECIMAL(&a), &V_DECIMAL(&b), vt);
    // Types without a known size cannot be compared and count as different, even from themselves.
    if (elementSize(vt) == 0) return false;
    return sameBytes(&V_UI1(&a), &V_UI1(&b), vt);
}

// VT_BOOL, VT_DATE and VT_BSTR are refused although they could be converted to a double; out is
// written only on success.
bool numericValue(const VARIANT& v, double& out) {
    switch (V_VT(&v)) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8:
    case VT_CY: case VT_DECIMAL: {
        VARIANT r8;
        VariantInit(&r8);
        if (FAILED(VariantChangeType(&r8, const_cast<VARIANT*>(&v), 0, VT_R8))) return false;
        out = V_R8(&r8);
        return true;
    }
    default:
        return false;
    }
}

bool isNaN(const VARIANT& v) {
    if (V_VT(&v) == VT_R4) return std::isnan(V_R4(&v));
    if (V_VT(&v) == VT_R8) return std::isnan(V_R8(&v));
    return false;
}

SAFEARRAY* makeArray(VARTYPE elementVt, ULONG count) {
    return SafeArrayCreateVector(elementVt, 0, count);
}

HRESULT makeDefault(VARIANT& dst, VARTYPE vt) {
    VariantClear(&dst);
    if (!isSupportedType(vt)) return OPC_E_BADTYPE;
    if (vt & VT_ARRAY) {
        SAFEARRAY* sa = makeArray(vt & VT_TYPEMASK, 0);
        if (sa == nullptr) return E_OUTOFMEMORY;
        V_VT(&dst) = vt;
        V_ARRAY(&dst) = sa;
        return S_OK;
    }
    if (vt == VT_BSTR) {
        V_VT(&dst) = VT_BSTR;
        // Allocates a real empty string, so a null pointer here can only mean that memory ran out.
        V_BSTR(&dst) = SysAllocString(L"");
        return V_BSTR(&dst) ? S_OK : E_OUTOFMEMORY;
    }
    if (vt == VT_DECIMAL) {
        std::memset(&V_DECIMAL(&dst), 0, sizeof(DECIMAL));
    } else {
        // Eight zero bytes cover the largest scalar left at this point.
        V_UI8(&dst) = 0;
    }
    // Set last because zeroing a DECIMAL also wipes the type tag.
    V_VT(&dst) = vt;
    return S_OK;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    // The first call only measures. The explicit length leaves the terminator out of the count and
    // keeps embedded null characters.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring fromUtf8(const char* text) {
    if (text == nullptr || *text == 0) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
    // Length -1 makes the count include the terminator: "abc" gives 4 and is cut to 3. A failed
    // conversion gives 0 and an empty string.
    out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return out;
}

}  // namespace sim
