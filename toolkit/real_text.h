// The text of R4 and R8 values made by the library itself, where it is the
// very text OLE's conversion (VariantChangeTypeEx to VT_BSTR) gives: that
// conversion costs microseconds a value, this one tens of nanoseconds.
//
// OLE writes a real as C's "%.15G" (R8) or "%.7G" (R4) does, -0 as "0", and
// puts the locale's decimal separator in place of the point; it rounds the
// exact binary value to the nearest. The library's own text covers the values
// whose text has that plain form: zero and every finite value whose rounded
// decimal exponent lies in -4 to 14 (R8) or -4 to 6 (R4). It leaves to OLE the
// values whose text has an exponent (very small or large ones, subnormals),
// NaN and the infinities (their texts are the platform's own), and the values
// that lie exactly halfway between two texts (the platform's rounding rule
// decides them). A locale is used only after probes showed that OLE gives the
// library's texts under it; tests/values_text compare both over a million
// values.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>

namespace toolkit {

// Room, NUL included, for any text fixedRealText writes.
constexpr size_t kRealTextSize = 24;

// Writes the plain text of value rounded to significantDigits (15 for R8, 7
// for R4) with decimalSeparator, as described above, and returns its length
// (no NUL written); 0 for the values left to OLE.
size_t fixedRealText(char (&text)[kRealTextSize], double value, int significantDigits, char decimalSeparator);

// The decimal separator under which OLE was seen to write the texts of
// fixedRealText for lcid, or '\0' when it was not (or the separator is not one
// ASCII character). Checked with OLE's own texts of a few values, again after
// a second has passed, so that a change of the regional settings is followed.
char verifiedDecimalSeparator(LCID lcid);

// The text of an R4 or R8 value under lcid when the library's own text is
// OLE's text (above); 0 for every other value and type, whose text needs OLE.
size_t shortRealText(char (&text)[kRealTextSize], const VARIANT* v, LCID lcid);

}  // namespace toolkit
