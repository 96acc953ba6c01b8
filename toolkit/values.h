// Operations on OLE Automation values (VARIANT) that the toolkit and the
// library share: comparison, copying, making a value from host text and
// converting it to an item's data type.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace toolkit {

// True only when both values have the same vt and: nothing more for EMPTY and
// NULL; the same bits for 1-, 2-, 4- and 8-byte numbers, DATE, CY and ERROR;
// the same number and sign for DECIMAL; both zero or both non-zero
// for BOOL; the same byte length and bytes for BSTR; one dimension each with
// the same bounds and equal elements for arrays (of the types above and of
// VARIANT). Interfaces and by-reference values never count as equal.
bool variantEquals(const VARIANT* a, const VARIANT* b);

// VariantCopy: dest is cleared first, then receives a deep copy of src.
// Returns the HRESULT of VariantCopy (E_POINTER for a null argument).
HRESULT variantCopy(VARIANT* dest, const VARIANT* src);

// True when the VARIANT's own bytes are the whole value (EMPTY, NULL, the
// numbers, DATE, CY, BOOL, ERROR, DECIMAL): a plain copy of the struct copies
// the value, and nothing needs clearing. False for strings, arrays,
// interfaces, records, by-reference values and unknown types, and for null.
bool variantIsFlat(const VARIANT* v);

// VariantClear, then vt = VT_EMPTY even when VariantClear refused. Null is ignored.
void variantClear(VARIANT* v);

// Clears v and sets it to VT_BSTR holding text widened with conversionCodePage;
// null text gives VT_EMPTY. Throws ToolkitError::outOfMemory.
void variantFromText(VARIANT* v, const char* text);

// Converts v in place to target: an array target fails (DISP_E_TYPEMISMATCH);
// VT_I8 and VT_UI8 read text as a C integer with base 0 (decimal, 0x hex,
// leading 0 octal, optional sign, blanks around it): a text that is not wholly
// such a number fails with DISP_E_TYPEMISMATCH, a number beyond the type with
// DISP_E_OVERFLOW, and VT_EMPTY into them fails; any other target uses
// VariantChangeTypeEx with lcid and no flags. On failure v is unchanged and the
// failure HRESULT is returned.
HRESULT changeDataType(VARIANT* v, VARTYPE target, LCID lcid);

// Byte-exact comparison (case counts, no trimming); null equals "".
bool textEquals(const char* a, const char* b);

}  // namespace toolkit
