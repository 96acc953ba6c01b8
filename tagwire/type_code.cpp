/*
 * Turns a VARTYPE into one character with a single stateless switch, so a type gets its own code
 * only by being listed here.
 */
#include "type_code.h"

char typeCode(VARTYPE vt) {
    // The comparison is exact: any further flag bit makes the type unlisted.
    switch (vt) {
    case VT_EMPTY: return '0';
    case VT_UI1: return '1';
    case VT_I2: return '2';
    case VT_I4: return '3';
    case VT_R4: return '4';
    case VT_R8: return '5';
    case VT_BOOL: return '6';
    case VT_BSTR: return '7';
    // The array flag is part of the label: VT_ARRAY | VT_UI1 (0x2011) gives '8', while VT_UI1
    // alone (0x11) gives '1'.
    case VT_ARRAY | VT_UI1: return '8';
    case VT_ARRAY | VT_I2: return '9';
    case VT_ARRAY | VT_I4: return 'A';
    case VT_ARRAY | VT_R4: return 'B';
    case VT_ARRAY | VT_R8: return 'C';
    case VT_ARRAY | VT_BOOL: return 'D';
    case VT_ARRAY | VT_BSTR: return 'E';
    case VT_I1: return 'G';
    case VT_UI2: return 'H';
    case VT_UI4: return 'I';
    case VT_INT: return 'J';
    case VT_UINT: return 'K';
    case VT_DATE: return 'L';
    case VT_DECIMAL: return 'M';
    case VT_CY: return 'N';
    case VT_ARRAY | VT_I1: return 'O';
    case VT_ARRAY | VT_UI2: return 'P';
    case VT_ARRAY | VT_UI4: return 'Q';
    case VT_ARRAY | VT_INT: return 'R';
    case VT_ARRAY | VT_UINT: return 'S';
    case VT_ARRAY | VT_DATE: return 'T';
    case VT_ARRAY | VT_DECIMAL: return 'U';
    case VT_ARRAY | VT_CY: return 'V';
    // No listed type uses 'F', so it always means "not in the table", as for VT_I8 or VT_BYREF |
    // VT_I4.
    default: return 'F';
    }
}
