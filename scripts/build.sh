#!/usr/bin/env bash
# Configures and builds the whole tree (or the named targets) for 32-bit
# Windows into $BUILD_DIR (default: build) and for 64-bit Windows into
# $BUILD_DIR_X64 (default: build-x64). ARCHS=x86 or ARCHS=x64 builds one of
# them (see archs.sh). The x64 tree learns where the x86 tree is
# (TW_X86_BUILD_DIR), for its tests against the 32-bit simulation server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/archs.sh"
jobs=${JOBS:-$(nproc)}

for arch in "${tw_archs[@]}"; do
  build=$(tw_build_dir "$arch")
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(tw_toolchain "$arch")" >/dev/null
  fi
  if [ "$arch" = x64 ]; then
    # The x64 tree's tests also reach the x86 tree's 32-bit server: configured
    # again each time, so that the entry follows whether that server is built.
    configured=$(cmake -S "$root" -B "$build" -DTW_X86_BUILD_DIR="$tw_build_x86")
    grep "not added" <<<"$configured" || true
  fi
  if [ $# -gt 0 ]; then
    targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$build" -j "$jobs" "${targets[@]}"
  else
    cmake --build "$build" -j "$jobs"
  fi
done
