# The second compiler: clang for the same mingw-w64 targets, linked by lld,
# with mingw-w64's headers and import libraries and the C++ run time of the
# posix mingw gcc (the one the gcc build links). Each clang toolchain file
# sets CMAKE_SYSTEM_PROCESSOR and TW_MINGW_PREFIX first. Only the libraries
# are built this way (scripts/clang-check.sh); the shipped DLLs are gcc's.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-windows-gnu)
set(CMAKE_SYSROOT /usr/${TW_MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${TW_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TW_MINGW_PREFIX}-objdump)
set(CMAKE_DLLTOOL ${TW_MINGW_PREFIX}-dlltool)

# clang 14 does not recognise Debian's gcc folders ("12-posix"), so it is
# told where that gcc keeps libstdc++'s headers and its libraries: the folder
# of the posix gcc's libgcc.a.
execute_process(COMMAND ${TW_MINGW_PREFIX}-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE _tw_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tw_result)
get_filename_component(TW_MINGW_GCC_DIR "${_tw_libgcc}" DIRECTORY)
if(NOT _tw_result EQUAL 0 OR NOT EXISTS "${TW_MINGW_GCC_DIR}/include/c++/${TW_MINGW_PREFIX}")
  message(FATAL_ERROR "${TW_MINGW_PREFIX}-gcc-posix gives no libstdc++ (got \"${_tw_libgcc}\"): run scripts/setup.sh")
endif()
set(_tw_cxx "${TW_MINGW_GCC_DIR}/include/c++")
# Thread-local variables as gcc's mingw keeps them (emulated; libstdc++'s own,
# std::call_once's among them, are made so).
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT
    "-femulated-tls -isystem ${_tw_cxx} -isystem ${_tw_cxx}/${TW_MINGW_PREFIX} -isystem ${_tw_cxx}/backward")

set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# As with gcc: every binary carries its own run time. gcc's posix driver adds
# winpthread (std::thread, std::mutex) itself; clang's is told (lld takes
# archives in any order).
set(_tw_link "-fuse-ld=lld -L${TW_MINGW_GCC_DIR} -static -static-libgcc -static-libstdc++ -lpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tw_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tw_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tw_link}")
