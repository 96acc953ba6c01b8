// How a host's write text becomes a value of an item's data type, and when it
// is refused because it would store another value than it says.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace tagwire {

struct NumberGrouping;

// Converts the text in `value` (VT_BSTR) in place to `target` under `lcid`.
// S_OK: converted. S_FALSE: it does not convert and stays text, for the server
// to judge. A failure: refused, `value` is not to be sent -
// DISP_E_TYPEMISMATCH for a 64-bit integer text that is not wholly a number in
// C form, a number text (integer, R4, R8, CY, DECIMAL) whose thousands
// separators do not stand where lcid groups digits ("12,5" or "1,000.5,5"
// where the comma groups thousands: separatorsAtGroupPositions), or a number
// an integer or currency type would hold rounded;
// DISP_E_OVERFLOW for a number beyond a 64-bit type, or one too small for R4
// or R8 that would become 0; E_OUTOFMEMORY.
// An array target takes the array's value text and nothing else
// (convertArrayWriteText): it never gives S_FALSE.
HRESULT convertWriteText(VARIANT* value, VARTYPE target, LCID lcid);

// The same for one element of an array, with the locale's grouping given: a
// text that does not convert is refused with the coercion's own failure
// (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW), since an element cannot stay text.
HRESULT convertElementText(VARIANT* value, VARTYPE target, LCID lcid, const NumberGrouping& grouping);

}  // namespace tagwire
