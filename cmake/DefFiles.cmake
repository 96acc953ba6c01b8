# The one reader of the tree's .def files. They are written for 32-bit
# Windows, where a stdcall export carries its argument size: `Name = Name@N`
# exports the plain name and `_Name@N = Name@N` the decorated twin; a cdecl
# export is its name alone. From such a source .def this writes
#  - LINK, the .def a DLL links with: on x86 the source as it is; on x64 (one
#    calling convention, no decorations) each export as its plain name, with
#    any PRIVATE or @ordinal after it, and no twins;
#  - IMPORT, the .def of an import library (for dlltool): one line per export
#    as a caller's object file names it, without the leading underscore the
#    tools add on x86 (OPCconnect@4 on x86, OPCconnect on x64; a cdecl export
#    as it is), DATA kept, twins and PRIVATE exports left out.
#
# In a project: tw_export_def and tw_import_def below. As a script:
#   cmake -DDEF=<source .def> -DARCH=x86|x64 -DFORM=LINK|IMPORT -DOUT=<file>
#         [-DLIBRARY=<dll name>] -P cmake/DefFiles.cmake
# (LIBRARY: the name imported from, for IMPORT; default the .def's own.)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# tw_def_text(<var> <def file> <x86|x64> <LINK|IMPORT> [<library>])
function(tw_def_text var def arch form)
  if(NOT arch MATCHES "^(x86|x64)$" OR NOT form MATCHES "^(LINK|IMPORT)$")
    message(FATAL_ERROR "tw_def_text: arch ${arch} (x86 or x64), form ${form} (LINK or IMPORT)")
  endif()
  if(form STREQUAL "LINK" AND arch STREQUAL "x86")
    file(READ "${def}" _text)
    set(${var} "${_text}" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${def}" _lines)
  set(_library "${ARGV4}")
  set(_out "")
  set(_count 0)
  foreach(_line IN LISTS _lines)
    if(form STREQUAL "LINK")
      if(_line MATCHES "^[ \t]*_[A-Za-z_][A-Za-z0-9_]*@[0-9]+[ \t]*=")
        continue()
      endif()
      if(_line MATCHES "^([ \t]*)([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+(.*)$")
        set(_line "${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      endif()
      string(APPEND _out "${_line}\n")
      continue()
    endif()
    # IMPORT: the export's name, its internal name and its keywords.
    string(REGEX REPLACE ";.*" "" _line "${_line}")
    string(REGEX REPLACE "[ \t]*=[ \t]*" "=" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" _words "${_line}")
    list(GET _words 0 _entry)
    if(_entry STREQUAL "LIBRARY")
      if(NOT _library)
        list(GET _words 1 _library)
      endif()
      continue()
    endif()
    if(_entry STREQUAL "EXPORTS" OR "PRIVATE" IN_LIST _words)
      continue()
    endif()
    string(FIND "${_entry}" "=" _eq)
    if(_eq LESS 0)
      set(_name "${_entry}")
      set(_internal "")
    else()
      string(SUBSTRING "${_entry}" 0 ${_eq} _name)
      math(EXPR _after "${_eq} + 1")
      string(SUBSTRING "${_entry}" ${_after} -1 _internal)
    endif()
    if(_name MATCHES "^_.*@[0-9]+$")
      continue()
    endif()
    if(arch STREQUAL "x86" AND _internal MATCHES "(@[0-9]+)$")
      string(APPEND _name "${CMAKE_MATCH_1}")
    endif()
    if("DATA" IN_LIST _words)
      string(APPEND _name " DATA")
    endif()
    string(APPEND _out "    ${_name}\n")
    math(EXPR _count "${_count} + 1")
  endforeach()
  if(form STREQUAL "IMPORT")
    if(_count EQUAL 0 OR NOT _library)
      message(FATAL_ERROR "${def}: no LIBRARY name or no exports read")
    endif()
    set(_out "LIBRARY ${_library}\nEXPORTS\n${_out}")
  endif()
  set(${var} "${_out}" PARENT_SCOPE)
endfunction()

# tw_write_def(<def file> <x86|x64> <LINK|IMPORT> <out file> [<library>]):
# writes the file only when its text changes (what depends on it is not
# rebuilt for nothing).
function(tw_write_def def arch form out)
  tw_def_text(_text "${def}" ${arch} ${form} ${ARGN})
  file(WRITE "${out}.new" "${_text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${out}.new" "${out}"
                  RESULT_VARIABLE _result)
  file(REMOVE "${out}.new")
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "could not write ${out}")
  endif()
endfunction()

# tw_derived_def(<var> <def file> <LINK|IMPORT> <folder>): sets <var> to the
# <form> of the .def for this build's bitness, written into <folder> of the
# calling folder's build folder. A 32-bit DLL links with its source .def as
# it is. A change of the source .def configures again.
function(tw_derived_def var def form folder)
  get_filename_component(_def "${def}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_def}")
  if(form STREQUAL "LINK" AND TW_ARCH STREQUAL "x86")
    set(${var} "${_def}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(_name "${_def}" NAME)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${folder}/${_name}")
  tw_write_def("${_def}" ${TW_ARCH} ${form} "${_out}")
  set(${var} "${_out}" PARENT_SCOPE)
endfunction()

# tw_export_def(<var> <def file>): sets <var> to the .def a DLL of this
# build's bitness links with (x64: written into x64-def/).
function(tw_export_def var def)
  tw_derived_def(_derived "${def}" LINK x64-def)
  set(${var} "${_derived}" PARENT_SCOPE)
endfunction()

# tw_import_def(<var> <def file>): sets <var> to the import library's .def for
# this build's bitness (written into import-def/).
function(tw_import_def var def)
  tw_derived_def(_derived "${def}" IMPORT import-def)
  set(${var} "${_derived}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(_arg DEF ARCH FORM OUT)
    if(NOT DEFINED ${_arg})
      message(FATAL_ERROR "usage: cmake -DDEF=<source .def> -DARCH=x86|x64 -DFORM=LINK|IMPORT -DOUT=<file> "
                          "[-DLIBRARY=<dll name>] -P DefFiles.cmake")
    endif()
  endforeach()
  tw_write_def("${DEF}" ${ARCH} ${FORM} "${OUT}" "${LIBRARY}")
endif()
