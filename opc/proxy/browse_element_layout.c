/* The proxy marshals OPCBROWSEELEMENT with its OPCITEMPROPERTIES written out
 * as four fields (see flatten_browse_element.cmake). That is sound only while
 * the written-out structure has the layout of the declared one. */
#include "opc_da.h"

#include <stddef.h>

/* The element's own fields: two string pointers, dwFlagValue, dwReserved
 * (16 bytes in 32-bit code, 24 in 64-bit code, where no padding follows them). */
#define ELEMENT_HEAD (2 * sizeof(LPWSTR) + 2 * sizeof(DWORD))

_Static_assert(sizeof(OPCITEMPROPERTIES) == (sizeof(void*) == 8 ? 24 : 16), "OPCITEMPROPERTIES size");
_Static_assert(sizeof(OPCBROWSEELEMENT) == ELEMENT_HEAD + sizeof(OPCITEMPROPERTIES), "OPCBROWSEELEMENT size");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_hrErrorID) ==
                   ELEMENT_HEAD + offsetof(OPCITEMPROPERTIES, hrErrorID), "hrErrorID offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_dwNumProperties) ==
                   ELEMENT_HEAD + offsetof(OPCITEMPROPERTIES, dwNumProperties), "dwNumProperties offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_pItemProperties) ==
                   ELEMENT_HEAD + offsetof(OPCITEMPROPERTIES, pItemProperties), "pItemProperties offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_dwReserved) ==
                   ELEMENT_HEAD + offsetof(OPCITEMPROPERTIES, dwReserved), "dwReserved offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, dwReserved) == ELEMENT_HEAD - sizeof(DWORD), "element's own fields first");
