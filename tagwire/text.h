// Value text for the change queue: the library's own VARIANT-to-text form
// that OPCreadQueue hands to the host.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "../toolkit/toolkit_text.h"

// Upper bound, NUL included, of the text of an array value. Scalar BSTR values
// are not bounded by it (their text is the whole string).
constexpr int kValueTextLimit = 10000;

// Writes the text of v into out and returns out.c_str(). Numbers (R4, R8, CY,
// DECIMAL) follow lcid's separators; BOOL gives "1"/"0"; DATE gives hh:mm:ss;
// arrays give "[lower,upper] (e1, e2, ...)" cut with "...)" before the limit;
// every other type gives "VARIANT vt; 0x%8.8X". Throws ToolkitError::outOfMemory.
const char* formatValue(toolkit::ToolkitText& out, const VARIANT* v, LCID lcid);
