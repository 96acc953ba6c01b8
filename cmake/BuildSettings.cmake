# tw_build_settings: what every library and program of ours is compiled with
# (the project root as include folder, C++17, the Windows version targeted,
# and warnings that stop the build). Each target of ours links it PRIVATE;
# tw_add_test and tw_add_bench do so themselves. googletest's own build does
# not get it.
add_library(tw_build_settings INTERFACE)
target_include_directories(tw_build_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_features(tw_build_settings INTERFACE cxx_std_17)
target_compile_definitions(tw_build_settings INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)
target_compile_options(tw_build_settings INTERFACE -Wall -Wextra -Werror)

# tw_check_build_settings(<folder>...): stops the configure when a library or
# program defined in one of the folders does not link tw_build_settings.
function(tw_check_build_settings)
  foreach(folder IN LISTS ARGN)
    get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        get_target_property(_links ${_target} LINK_LIBRARIES)
        if(NOT "tw_build_settings" IN_LIST _links)
          message(FATAL_ERROR "${folder}: target ${_target} does not link tw_build_settings")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
