#!/usr/bin/env bash
# The second compiler and the static checker, for the libraries (tagwire.dll
# with tagwire_core and the toolkit, tallybox.dll, tagwire_opcproxy.dll).
#
#   clang-check.sh                  for each bitness of ARCHS (see archs.sh):
#                                   the build below into BUILD_FOLDER/clang,
#                                   then the check below over it
#   clang-check.sh build ARCH DIR   builds the libraries for ARCH (x86, x64)
#                                   with clang and lld into DIR, with the
#                                   project's warnings as errors, and checks
#                                   the DLLs' import and export tables
#   clang-check.sh tidy DIR [FILE...]
#                                   clang-tidy (the checks of .clang-tidy) over
#                                   our sources in tagwire/, toolkit/,
#                                   tallybox/ and opc/proxy/ (or the FILEs),
#                                   with DIR's compile database; fails on a
#                                   finding
#
# JOBS: parallel jobs (default: all cores). The test run does the same through
# its clang_build and clang_tidy entries (tests/clang). The shipped DLLs are
# gcc's; these are only built and checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
libraries=(tagwire tallybox opcproxy)

# build ARCH DIR
build() {
  local arch=$1 dir=$2 toolchain
  case "$arch" in
    x86) toolchain=$root/cmake/toolchain-i686-clang.cmake ;;
    x64) toolchain=$root/cmake/toolchain-x86_64-clang.cmake ;;
    *) echo "clang-check: no bitness $arch (x86 or x64)" >&2; return 2 ;;
  esac
  # The toolchain's flags are cached at the first configure: a changed
  # toolchain file starts the folder afresh.
  if [ -f "$dir/CMakeCache.txt" ] && grep -q "^CMAKE_TOOLCHAIN_FILE:.*=$toolchain\$" "$dir/CMakeCache.txt"; then
    for f in "$root"/cmake/toolchain-*clang*.cmake; do
      if [ "$f" -nt "$dir/CMakeCache.txt" ]; then rm -rf "$dir"; break; fi
    done
  fi
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  fi
  local targets=()
  for t in "${libraries[@]}"; do targets+=(--target "$t"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  # The same table checks as the gcc build's, on these DLLs.
  ctest --test-dir "$dir" -R '^(tagwire|tallybox|opcproxy)_dll_tables$' --no-tests=error --output-on-failure
  echo "clang-check: $arch libraries built with clang in $dir"
}

# tidy DIR [FILE...]
tidy() {
  local dir=$1 files output status=0
  shift
  [ -f "$dir/compile_commands.json" ] || { echo "clang-check: $dir has no compile_commands.json" >&2; return 2; }
  if [ $# -gt 0 ]; then
    files=$(printf '%s\n' "$@")
  else
    # Our sources only: widl's are generated into the build folder.
    files=$(grep -o '"file": "[^"]*"' "$dir/compile_commands.json" | cut -d'"' -f4 |
            grep -E "^$root/(tagwire|toolkit|tallybox|opc/proxy)/" | sort -u)
  fi
  [ -n "$files" ] || { echo "clang-check: no sources to check in $dir" >&2; return 2; }
  output=$(mktemp)
  # clang-tidy reads .clang-tidy from the sources' folders upwards.
  printf '%s\n' "$files" | xargs -P "$jobs" -n 2 clang-tidy -p "$dir" --quiet --use-color=false \
    >"$output" 2>&1 || status=1
  if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$output"; then
    grep -v 'warnings generated\.$' "$output" || true
    # A finding in a header shows once for each source that includes it.
    echo "clang-check: clang-tidy found these (file:line: finding [check]):"
    grep -E '(warning|error):' "$output" | sed "s|^$root/||" | sort -u
    rm -f "$output"
    return 1
  fi
  rm -f "$output"
  echo "clang-check: clang-tidy found nothing in $(printf '%s\n' "$files" | wc -l) sources"
}

case "${1:-}" in
  build) [ $# -eq 3 ] || { echo "usage: $0 build ARCH DIR" >&2; exit 2; }; build "$2" "$3" ;;
  tidy) [ $# -ge 2 ] || { echo "usage: $0 tidy DIR [FILE...]" >&2; exit 2; }; shift; tidy "$@" ;;
  "")
    . "$root/scripts/archs.sh"
    for arch in "${tw_archs[@]}"; do
      dir=$(tw_build_dir "$arch")/clang
      build "$arch" "$dir"
      tidy "$dir"
    done
    ;;
  *) echo "usage: $0 [build ARCH DIR | tidy DIR [FILE...]]" >&2; exit 2 ;;
esac
