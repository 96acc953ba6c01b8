# Writes the copy of opc_da_types.idl that the proxy is built from: in it,
# OPCBROWSEELEMENT's embedded OPCITEMPROPERTIES is written out as its four
# fields (the same memory layout). widl evaluates the size of the property
# array of an embedded structure against the outer structure, so the stub
# reads the count from the wrong field and the call fails with 0x800703E6;
# with the fields written out the count is the element's own.
#
# cmake -DIN=opc_da_types.idl -DOUT=<copy> -P flatten_browse_element.cmake
# Stops with an error when the declaration no longer reads as expected.
file(READ "${IN}" text)
set(embedded "    DWORD dwReserved;\n    OPCITEMPROPERTIES ItemProperties;\n} OPCBROWSEELEMENT;")
string(CONCAT flat "    DWORD dwReserved;\n"
       "    HRESULT ItemProperties_hrErrorID;\n"
       "    DWORD ItemProperties_dwNumProperties;\n"
       "    [size_is(ItemProperties_dwNumProperties)] OPCITEMPROPERTY* ItemProperties_pItemProperties;\n"
       "    DWORD ItemProperties_dwReserved;\n"
       "} OPCBROWSEELEMENT;")
string(FIND "${text}" "${embedded}" first)
string(FIND "${text}" "${embedded}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${IN}: OPCBROWSEELEMENT does not end with exactly one embedded "
                      "'OPCITEMPROPERTIES ItemProperties;' after 'DWORD dwReserved;'; "
                      "the proxy's copy with the fields written out cannot be made. Check the declaration.")
endif()
string(CONCAT properties "    HRESULT hrErrorID;\n    DWORD dwNumProperties;\n"
       "    [size_is(dwNumProperties)] OPCITEMPROPERTY* pItemProperties;\n"
       "    DWORD dwReserved;\n} OPCITEMPROPERTIES;")
string(FIND "${text}" "${properties}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${IN}: OPCITEMPROPERTIES no longer has the four fields the written-out copy "
                      "in OPCBROWSEELEMENT repeats; update opc/proxy/flatten_browse_element.cmake.")
endif()
string(REPLACE "${embedded}" "${flat}" text "${text}")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
