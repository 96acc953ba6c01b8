// Under Wine the stubs of this DLL describe each [in] array of complex
// elements (VARIANTs, structures with pointers) through its reference pointer:
// Wine's stub interpreter frees the array itself only in that form (see
// in_arrays_by_reference.pl). Elsewhere the stubs run what widl generated.
#pragma once

namespace opcproxy {

// Whether this process runs under Wine (ntdll has wine_get_version).
bool runningUnderWine();

// Under Wine, rewrites the procedure descriptions once; before the first
// proxy or stub exists (DllMain). Does nothing elsewhere.
void prepareStubsForWine();

}  // namespace opcproxy
