// Which canonical types tagwire's value texts show, asked of the library's own
// formatter (tagwire_core's formatValue) with a sample value of the type. The
// texts give "VARIANT vt; 0x..." for a type they do not show (64-bit integers,
// arrays of DECIMAL or VARIANT, ...); browse then proposes a requested type
// whose values they show, which the server converts to.
#pragma once

#include <windows.h>

#include <string>

namespace osftool {

// The value text of a sample value of this type (zero, an empty text, or an
// array of one such element).
std::string sampleValueText(VARTYPE type);

// False when the texts give "VARIANT vt; 0x..." for values of this type.
bool valueTextShows(VARTYPE type);

// A requested type whose values the texts show, for a canonical type whose
// values they do not show; VT_EMPTY when no such type is needed or known.
VARTYPE shownTypeFor(VARTYPE canonical);

}  // namespace osftool
