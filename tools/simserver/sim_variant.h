// VARIANT helpers of the simulation server: an owning wrapper, type checks,
// coercion (arrays element by element), comparison and dead-band numbers.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace sim {

// Owns one VARIANT; copies deep.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant& other) {
        VariantInit(&v_);
        VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
    }
    explicit Variant(const VARIANT& other) {
        VariantInit(&v_);
        VariantCopy(&v_, const_cast<VARIANT*>(&other));
    }
    Variant& operator=(const Variant& other) {
        if (this != &other) VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
        return *this;
    }
    ~Variant() { VariantClear(&v_); }

    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARTYPE vt() const { return V_VT(&v_); }
    void clear() { VariantClear(&v_); }
    // Takes over `src` (which is left VT_EMPTY).
    void take(VARIANT& src) {
        VariantClear(&v_);
        v_ = src;
        VariantInit(&src);
    }

private:
    VARIANT v_;
};

// True for every canonical type the server supports (scalars and arrays).
bool isSupportedType(VARTYPE vt);

// True if values of type `from` can in general be converted to `to`
// (VT_EMPTY as `to` means "canonical", always true).
bool isCoercible(VARTYPE from, VARTYPE to);

// Converts src to type vt into dst (dst cleared first). Arrays convert
// element by element. Returns S_OK, OPC_E_BADTYPE or OPC_E_RANGE.
HRESULT coerce(VARIANT& dst, const VARIANT& src, VARTYPE vt, LCID lcid);

// Deep value equality (same type and same contents).
bool variantsEqual(const VARIANT& a, const VARIANT& b);

// Scalar numeric value as a double, for dead-band tests; false if the value
// is not a number.
bool numericValue(const VARIANT& v, double& out);

// True for VT_R4/VT_R8 NaN.
bool isNaN(const VARIANT& v);

// The empty value of type vt (zero, "", empty array).
HRESULT makeDefault(VARIANT& dst, VARTYPE vt);

// Makes a one-dimensional array of `count` elements of type `elementVt`.
SAFEARRAY* makeArray(VARTYPE elementVt, ULONG count);

// Text for the request record and messages.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const char* text);

}  // namespace sim
