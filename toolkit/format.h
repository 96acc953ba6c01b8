// The toolkit's text forms of values, quality words and timestamps. Each
// routine replaces the content of out and returns out.c_str(); there is no
// error result, every input gives a text.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "toolkit_text.h"

namespace toolkit {

// Property-text form of a value; arrays stop with "..." once the text passes
// kPropertyTextLimit characters. Unsupported types give "VARIANT vt; 0x%8.8X".
constexpr size_t kPropertyTextLimit = 250;
const char* formatVariant(ToolkitText& out, const VARIANT* v, LCID lcid);

// Quality word (low 16 bits) as text: English for languages 0, 1024, 1033 and
// 2048, German (code page 1252) for 1031, "0x%4.4X" for any other language.
const char* formatQuality(ToolkitText& out, DWORD quality, LANGID language);

// UTC time of day "hh:mm:ss.mmm" of the FILETIME, date dropped. A FILETIME
// that the platform cannot split gives "--:--:--.---"; null gives the same.
const char* formatTimestamp(ToolkitText& out, const FILETIME* ft);

// Building blocks shared with the library's own value text.
enum class ValueForm {
    value,     // the library's value text: BOOL 1/0, whole BSTR, DECIMAL, no I8/UI8
    property,  // the toolkit's property text: BOOL -1/0, BSTR cut at 90, I8/UI8, no DECIMAL
};

// Appends "VARIANT vt; 0x%8.8X" of vt.
void appendFallback(ToolkitText& out, VARTYPE vt);

// Appends the text of a scalar value (no array or by-reference flag) in the
// given form; types the form does not list give the fallback.
void appendScalar(ToolkitText& out, const VARIANT* v, LCID lcid, ValueForm form);

// Appends OLE's text of an R4, R8, CY or DECIMAL value under lcid
// (VariantChangeTypeEx to VT_BSTR, narrowed, cut to 90 characters), or the
// fallback when it fails. The value texts use it where the library's own text
// of a real (real_text.h) does not hold.
void appendOleNumber(ToolkitText& out, const VARIANT* v, LCID lcid);

// Room, NUL included, for any text shortScalarText writes.
constexpr size_t kShortScalarTextSize = 24;

// Writes the text of an integer or BOOL scalar (I1, I2, I4, INT, UI1, UI2,
// UI4, UINT, BOOL, and I8/UI8 in the property form) into text, the same
// digits appendScalar gives, and returns its length (no NUL written); 0 for
// every other type, whose text needs appendScalar.
size_t shortScalarText(char (&text)[kShortScalarTextSize], const VARIANT* v, ValueForm form);

// The texts of formatTimestamp and formatQuality, written NUL-terminated into
// the caller's buffer (room for the longest); each returns the length.
constexpr size_t kTimestampTextSize = 13;
constexpr size_t kQualityTextSize = 40;
size_t timestampText(char (&text)[kTimestampTextSize], const FILETIME* ft);
size_t qualityText(char (&text)[kQualityTextSize], DWORD quality, LANGID language);

// Bounds of the one-dimensional array held by v (vt carries VT_ARRAY and
// not VT_BYREF). False when the descriptor is null, has another number of
// dimensions, or does not hold elements of v's element type.
bool arrayBounds(const VARIANT* v, LONG* lower, LONG* upper);

// Reads the element at index into element as a VARIANT of the array's element
// type (for arrays of VARIANT: a copy of the element itself). False when it
// cannot be read; element is then VT_EMPTY. The caller clears element.
bool readArrayElement(const VARIANT* array, LONG index, VARIANT* element);

}  // namespace toolkit
