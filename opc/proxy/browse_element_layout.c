/* The proxy marshals OPCBROWSEELEMENT with its OPCITEMPROPERTIES written out
 * as four fields (see flatten_browse_element.cmake). That is sound only while
 * the written-out structure has the layout of the declared one. */
#include "opc_da.h"

#include <stddef.h>

_Static_assert(sizeof(OPCITEMPROPERTIES) == 16, "OPCITEMPROPERTIES size");
_Static_assert(sizeof(OPCBROWSEELEMENT) == 16 + sizeof(OPCITEMPROPERTIES), "OPCBROWSEELEMENT size");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_hrErrorID) ==
                   16 + offsetof(OPCITEMPROPERTIES, hrErrorID), "hrErrorID offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_dwNumProperties) ==
                   16 + offsetof(OPCITEMPROPERTIES, dwNumProperties), "dwNumProperties offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_pItemProperties) ==
                   16 + offsetof(OPCITEMPROPERTIES, pItemProperties), "pItemProperties offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, ItemProperties_dwReserved) ==
                   16 + offsetof(OPCITEMPROPERTIES, dwReserved), "dwReserved offset");
_Static_assert(offsetof(OPCBROWSEELEMENT, dwReserved) == 12, "element's own fields first");
