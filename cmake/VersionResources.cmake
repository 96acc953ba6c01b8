# Gives the shipped binaries a VERSIONINFO resource with the project version
# (FILEVERSION and PRODUCTVERSION major,minor,patch,0). Included by the top
# level after every target is defined.
set(_tw_versioned
    "tagwire|tagwire.dll: OPC DA access for LabVIEW and C hosts"
    "tallybox|tallybox.dll: in-process keyed store of byte blocks"
    "simserver|simserver.dll: OPC DA simulation server"
    "simserver_exe|simserver.exe: OPC DA simulation server (local server)"
    "opcproxy|tagwire_opcproxy.dll: proxy/stub of the OPC DA interfaces"
    "osftool|osftool: configuration files from text and back"
    "monitor|monitor: watches, reads and writes OPC DA items through tagwire.dll")

foreach(_entry IN LISTS _tw_versioned)
    string(FIND "${_entry}" "|" _bar)
    string(SUBSTRING "${_entry}" 0 ${_bar} TW_RC_TARGET)
    math(EXPR _rest "${_bar} + 1")
    string(SUBSTRING "${_entry}" ${_rest} -1 TW_RC_DESCRIPTION)
    get_target_property(_type ${TW_RC_TARGET} TYPE)
    if(_type STREQUAL "EXECUTABLE")
        set(TW_RC_FILETYPE VFT_APP)
        set(_suffix .exe)
    elseif(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
        set(TW_RC_FILETYPE VFT_DLL)
        set(_suffix .dll)
    else()
        message(FATAL_ERROR "${TW_RC_TARGET} is neither a program nor a DLL: no version resource")
    endif()
    get_target_property(_output ${TW_RC_TARGET} OUTPUT_NAME)
    if(NOT _output)
        set(_output ${TW_RC_TARGET})
    endif()
    set(TW_RC_FILENAME "${_output}${_suffix}")
    set(_rc ${CMAKE_BINARY_DIR}/version_resources/${TW_RC_TARGET}.rc)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${_rc} @ONLY)
    target_sources(${TW_RC_TARGET} PRIVATE ${_rc})
endforeach()
