# tw_export_def(<var> <def file>)
#
# Sets <var> to the .def file a DLL of this build links with. The .def files in
# the tree are written for 32-bit Windows, where stdcall exports carry their
# argument size: `Name = Name@N` exports the plain name and `_Name@N = Name@N`
# the decorated alias. 64-bit Windows has one calling convention and no
# decorations, so there each export is its plain name only: the x64 copy keeps
# `Name` (and any PRIVATE or @ordinal after it) and drops the aliases. Written
# at configure time into the calling folder's build folder; a change of the
# source .def configures again.
function(tw_export_def var def)
  get_filename_component(_def "${def}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT TW_ARCH STREQUAL "x64")
    set(${var} "${_def}" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${_def}" _lines)
  set(_out "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*_[A-Za-z_][A-Za-z0-9_]*@[0-9]+[ \t]*=")
      continue()
    endif()
    if(_line MATCHES "^([ \t]*)([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+(.*)$")
      set(_line "${CMAKE_MATCH_1}${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    endif()
    string(APPEND _out "${_line}\n")
  endforeach()
  get_filename_component(_name "${_def}" NAME)
  set(_x64 "${CMAKE_CURRENT_BINARY_DIR}/x64-def/${_name}")
  if(EXISTS "${_x64}")
    file(READ "${_x64}" _old)
  else()
    set(_old "")
  endif()
  if(NOT _old STREQUAL _out)
    file(WRITE "${_x64}" "${_out}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_def}")
  set(${var} "${_x64}" PARENT_SCOPE)
endfunction()
