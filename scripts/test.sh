#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through Wine: the
# 32-bit build (BUILD_DIR, default build) in its 32-bit prefix, then the 64-bit
# build (BUILD_DIR_X64, default build-x64) in its 64-bit prefix. ARCHS=x86 or
# ARCHS=x64 runs one of them (see archs.sh). Extra arguments go to ctest (for
# example -R tallybox), for each bitness.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/archs.sh"

"$root/scripts/setup.sh"

# test_arch ARCH [ctest arguments]: builds that bitness and runs its tests.
# (It runs where errexit does not hold: each step checks its own result.)
test_arch() {
  local arch=$1 build prefix ready
  shift
  build=$(tw_build_dir "$arch")
  ARCHS=$arch BUILD_DIR="$tw_build_x86" BUILD_DIR_X64="$tw_build_x64" "$root/scripts/build.sh" || return 1
  export TW_WINE_ARCH
  TW_WINE_ARCH=$(cat "$build/wine-arch") || return 1
  . "$root/scripts/wine-loader.sh"

  prefix="$build/wineprefix"
  "$root/scripts/wine-prefix.sh" "$prefix" || return 1
  # One wineserver for the whole run keeps every program start cheap; its
  # session is started by a program whose output goes nowhere (see wine-run.sh).
  # (A wineserver left from programs the build ran is replaced by a persistent one.)
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" WINEDEBUG=-all wineserver -p 2>/dev/null || true
  trap "WINEPREFIX='$prefix' wineserver -k >/dev/null 2>&1 || true" EXIT
  "$root/scripts/wine-run.sh" "$build" cmd /c exit </dev/null >/dev/null 2>&1 || true
  # The session's desktop process is started by the first window and keeps the
  # output handles of whoever started it: a holder with its output going nowhere
  # starts it and keeps it for the whole run (the wineserver's end ends it).
  ready="$build/.desktop-holder-ready"
  rm -f "$ready"
  WINEPREFIX="$prefix" WINEDEBUG=-all setsid "$tw_wine" "$build/bin/wine_desktop_holder.exe" "Z:$ready" \
    </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do [ -f "$ready" ] && break; sleep 0.1; done
  [ -f "$ready" ] || echo "test.sh: the desktop holder did not start; tests that make windows may run slower" >&2

  echo "test.sh: $arch tests ($build)"
  local status=0
  (cd "$build" && ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@") || status=1
  # Nothing the tests ran may have written into the files the prefixes share.
  "$root/scripts/wine-template-check.sh" "$build" || status=1
  return $status
}

status=0
failed=()
for arch in "${tw_archs[@]}"; do
  # Each bitness in a shell of its own, so that one's Wine settings stay its own.
  if ! (test_arch "$arch" "$@"); then
    status=1
    failed+=("$arch")
  fi
done
if [ "$status" -ne 0 ]; then
  echo "test.sh: tests failed for ${failed[*]}" >&2
fi
exit $status
