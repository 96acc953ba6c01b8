// One-character code of a data type in the item list ('0'-'9', 'A'-'V').
#pragma once

#include <windows.h>
#include <oleauto.h>

// The item list's character for vt; 'F' for every type not in the table,
// including any vt that carries a flag bit other than the array flag.
char typeCode(VARTYPE vt);
