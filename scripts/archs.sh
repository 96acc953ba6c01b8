# Sourced by the build, test, benchmark and package scripts: which bitnesses to
# work on and where each is built.
#   ARCHS          "x86 x64" (the default), "x86" or "x64"
#   BUILD_DIR      the 32-bit (x86) build folder (default: build)
#   BUILD_DIR_X64  the 64-bit (x64) build folder (default: BUILD_DIR's name + -x64)
# Relative folders are taken from the project root ($root, set by the caller).
read -r -a tw_archs <<<"${ARCHS:-x86 x64}"
for tw_arch in "${tw_archs[@]}"; do
  case "$tw_arch" in
    x86|x64) ;;
    *) echo "ARCHS may name x86 and x64, not $tw_arch" >&2; exit 2 ;;
  esac
done
[ ${#tw_archs[@]} -gt 0 ] || { echo "ARCHS names no bitness" >&2; exit 2; }

tw_build_x86=${BUILD_DIR:-build}
case "$tw_build_x86" in /*) ;; *) tw_build_x86="$root/$tw_build_x86" ;; esac
tw_build_x64=${BUILD_DIR_X64:-$tw_build_x86-x64}
case "$tw_build_x64" in /*) ;; *) tw_build_x64="$root/$tw_build_x64" ;; esac

# tw_build_dir ARCH: that bitness's build folder.
tw_build_dir() { if [ "$1" = x64 ]; then echo "$tw_build_x64"; else echo "$tw_build_x86"; fi; }
# tw_toolchain ARCH: its CMake toolchain file.
tw_toolchain() {
  if [ "$1" = x64 ]; then echo "$root/cmake/toolchain-x86_64-mingw.cmake"; else echo "$root/cmake/toolchain-i686-mingw.cmake"; fi
}
