# Cross-build for 32-bit Windows with clang and lld (the second compiler).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TW_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-common.cmake)
