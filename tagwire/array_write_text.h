// The write text of an array item: exactly the form the value text of an
// array has (text.h), "[lower,upper] (e1, e2, ...)", each element in the
// element type's own text under the locale ("[0,1] (2,5, 0,5)" on a German
// system), made into a one-dimensional SAFEARRAY of the element type.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace tagwire {

// The element types an array write text may have: those the value text shows
// (I1, I2, I4, INT, UI1, UI2, UI4, UINT, R4, R8, CY, DATE, BOOL, BSTR).
bool writesArrayOf(VARTYPE elementType);

// Converts the text in `value` (VT_BSTR) in place to the array type `target`
// (VT_ARRAY | element type) under `lcid`. The array has the text's bounds: its
// lower bound, upper - lower + 1 elements (the server decides whether it takes
// other bounds than its item has). The header is written as the value text
// writes it ("%d", no blanks); elements are separated by ", ", so a BSTR
// element that holds ", " can be written only as an array's only element.
// Each element goes through the checks of a scalar write text
// (convertElementText). S_OK: converted. Refused, `value` not to be sent:
// DISP_E_BADVARTYPE for an element type not listed above (VARIANT, I8, UI8,
// DECIMAL, ...); DISP_E_TYPEMISMATCH for a text not of this form, bounds that
// give a negative count, a count of elements other than the bounds say, a
// last element "..." (a value text cut at its limit ends so); an element's
// own refusal (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW); E_OUTOFMEMORY.
HRESULT convertArrayWriteText(VARIANT* value, VARTYPE target, LCID lcid);

}  // namespace tagwire
