# Test and benchmark programs. Each test program is one CTest entry, run through
# Wine in the build tree's private prefix (see scripts/wine-run.sh).

set(TW_WINE_RUN "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
set(TW_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
# The tests of the local simulation server (simserver.exe) register it and the
# OPC proxy for their run, which no other test may see: each program has a
# prefix of its own, wineprefix-local-server-KEY (a prefix costs a few MB, see
# scripts/wine-prefix.sh), so that the programs run at the same time, and the
# entries of one prefix take turns through its resource lock.
# tw_local_server_prefix(KEY PREFIX_VAR LOCK_VAR) names both.
set(TW_LOCAL_SERVER_PREFIX "${CMAKE_BINARY_DIR}/wineprefix-local-server")
function(tw_local_server_prefix key prefix_var lock_var)
  set(${prefix_var} "${TW_LOCAL_SERVER_PREFIX}-${key}" PARENT_SCOPE)
  set(${lock_var} "local_server_prefix_${key}" PARENT_SCOPE)
endfunction()
# A 64-bit build runs in a 64-bit prefix of its own; the build tree's wine-arch
# file tells the scripts which (see scripts/wine-loader.sh).
if(TW_ARCH STREQUAL "x64")
  set(TW_WINE_ARCH win64)
else()
  set(TW_WINE_ARCH win32)
endif()
file(WRITE "${CMAKE_BINARY_DIR}/wine-arch" "${TW_WINE_ARCH}\n")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TW_WINE_RUN};--prefix;${TW_WINE_PREFIX};--arch;${TW_WINE_ARCH}"
    CACHE STRING "" FORCE)

# The x86 build tree, whose 32-bit simulation server a 64-bit build's tests
# also reach across processes (scripts/build.sh sets it for the x64 tree).
set(TW_X86_BUILD_DIR "" CACHE PATH "The x86 build tree (for the x64 tree's tests against its 32-bit server)")
# The x64 tree's Wine prefixes share the 32-bit DLLs they have in common
# with the x86 tree's (see scripts/wine-prefix.sh).
if(TW_ARCH STREQUAL "x64" AND TW_X86_BUILD_DIR)
  file(WRITE "${CMAKE_BINARY_DIR}/wine-template-peer" "${TW_X86_BUILD_DIR}/wineprefix-template-win32\n")
else()
  file(REMOVE "${CMAKE_BINARY_DIR}/wine-template-peer")
endif()

# Paths handed to test programs in the form Wine's Windows side understands.
set(TW_SOURCE_DIR_WIN "Z:${CMAKE_SOURCE_DIR}")
set(TW_BINARY_DIR_WIN "Z:${CMAKE_BINARY_DIR}")

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
find_path(TW_GOOGLETEST_DIR CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TW_GOOGLETEST_DIR)
  message(FATAL_ERROR "googletest sources not found in /usr/src/googletest: run scripts/setup.sh")
endif()
add_subdirectory(${TW_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# tw_add_test(NAME n SOURCES ... [LIBS ...] [ARGS ...] [LOCALE l] [TIMEOUT s] [NO_GTEST_MAIN | NO_GTEST])
# LOCALE runs the program in a separate prefix whose Wine session starts under
# that Unix locale (the system default locale of the Windows side follows it).
# ARGS are given to the program by its CTest entry.
# NO_GTEST: a plain program (a C host, say) whose exit code is the verdict.
function(tw_add_test)
  cmake_parse_arguments(T "NO_GTEST_MAIN;NO_GTEST" "NAME;LOCALE;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tw_build_settings)
  if(T_NO_GTEST)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  elseif(T_NO_GTEST_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest ${T_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main ${T_LIBS})
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    TW_SOURCE_DIR="${TW_SOURCE_DIR_WIN}" TW_BINARY_DIR="${TW_BINARY_DIR_WIN}")
  if(T_LOCALE)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "${TW_WINE_RUN};--prefix;${TW_WINE_PREFIX}-${T_LOCALE};--arch;${TW_WINE_ARCH};--locale;${T_LOCALE}")
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# tw_add_linux_signals_test(NAME n PROGRAM target PREFIX prefix [ARGS ...] [TIMEOUT s] [RESOURCE_LOCK lock]):
# an entry that runs a test program (of tw_add_test) in PREFIX under tests/support/linux_signals.sh,
# which kills, stops and continues that prefix's processes from Linux when the program asks
# (tests/support/linux_signals.h). ARGS go to the program, for example a --gtest_filter.
function(tw_add_linux_signals_test)
  cmake_parse_arguments(S "" "NAME;PROGRAM;PREFIX;TIMEOUT;RESOURCE_LOCK" "ARGS" ${ARGN})
  add_test(NAME ${S_NAME}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/linux_signals.sh ${TW_WINE_RUN} ${S_PREFIX}
                   $<TARGET_FILE:${S_PROGRAM}> ${S_ARGS}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 300)
  endif()
  set_tests_properties(${S_NAME} PROPERTIES TIMEOUT ${S_TIMEOUT})
  if(S_RESOURCE_LOCK)
    set_tests_properties(${S_NAME} PROPERTIES RESOURCE_LOCK ${S_RESOURCE_LOCK})
  endif()
endfunction()

# tw_add_bench(NAME n SOURCES ... [LIBS ...]): a program run by scripts/bench.sh, not a test.
function(tw_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE tw_build_settings ${B_LIBS})
  target_compile_definitions(${B_NAME} PRIVATE
    TW_SOURCE_DIR="${TW_SOURCE_DIR_WIN}" TW_BINARY_DIR="${TW_BINARY_DIR_WIN}")
  set_property(GLOBAL APPEND PROPERTY TW_BENCHMARKS ${B_NAME})
endfunction()
