# tw_add_dll_table_test(NAME <test> TARGET <dll target> DEF <def file>
#                       [HEADERS <chief headers...> [MACRO <export macro>]])
#
# Registers a host-side CTest test that runs tests/dll_tables/check_dll_tables.sh
# with bash on the built DLL: its imports must all be Windows system DLLs, and its
# export name table must equal the .def file's exports, which must equal the names
# the headers declare with the export macro (default: <TARGET in upper case>_API).
# Without HEADERS (a DLL of COM's standard exports) the .def alone is compared.
# See the script for the header and .def conventions.
set(_tw_dll_tables_script "${CMAKE_CURRENT_LIST_DIR}/../tests/dll_tables/check_dll_tables.sh")

function(tw_add_dll_table_test)
    cmake_parse_arguments(ARG "" "NAME;TARGET;DEF;MACRO" "HEADERS" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_TARGET OR NOT ARG_DEF)
        message(FATAL_ERROR "tw_add_dll_table_test needs NAME, TARGET and DEF")
    endif()
    if(NOT ARG_HEADERS)
        set(ARG_MACRO -)
    elseif(NOT ARG_MACRO)
        string(TOUPPER "${ARG_TARGET}_API" ARG_MACRO)
    endif()
    if(CMAKE_OBJDUMP AND CMAKE_OBJDUMP MATCHES "mingw")
        set(_objdump "${CMAKE_OBJDUMP}")
    else()
        find_program(TW_MINGW_OBJDUMP NAMES ${TW_MINGW_PREFIX}-objdump i686-w64-mingw32-objdump REQUIRED)
        set(_objdump "${TW_MINGW_OBJDUMP}")
    endif()
    find_program(TW_BASH NAMES bash REQUIRED)
    set(_headers "")
    foreach(h IN LISTS ARG_HEADERS)
        get_filename_component(_abs "${h}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND _headers "${_abs}")
    endforeach()
    # The .def the DLL was linked with: on x64 the copy without stdcall aliases.
    tw_export_def(_def "${ARG_DEF}")
    get_filename_component(_script "${_tw_dll_tables_script}" ABSOLUTE)
    add_test(NAME ${ARG_NAME}
             COMMAND "${TW_BASH}" "${_script}" "${_objdump}" "$<TARGET_FILE:${ARG_TARGET}>"
                     "${_def}" "${ARG_MACRO}" ${_headers})
endfunction()
