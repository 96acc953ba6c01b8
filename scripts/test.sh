#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through Wine.
# Extra arguments go to ctest (for example -R tallybox).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export BUILD_DIR="$build"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

prefix="$build/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
# One wineserver for the whole run keeps every program start cheap; its
# session is started by a program whose output goes nowhere (see wine-run.sh).
# (A wineserver left from programs the build ran is replaced by a persistent one.)
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
WINEPREFIX="$prefix" WINEDEBUG=-all wineserver -p 2>/dev/null || true
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true' EXIT
"$root/scripts/wine-run.sh" "$build" cmd /c exit </dev/null >/dev/null 2>&1 || true
# The session's desktop process is started by the first window and keeps the
# output handles of whoever started it: a holder with its output going nowhere
# starts it and keeps it for the whole run (the wineserver's end ends it).
ready="$build/.desktop-holder-ready"
rm -f "$ready"
WINEPREFIX="$prefix" WINEDEBUG=-all setsid wine "$build/bin/wine_desktop_holder.exe" "Z:$ready" \
  </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 300); do [ -f "$ready" ] && break; sleep 0.1; done
[ -f "$ready" ] || echo "test.sh: the desktop holder did not start; tests that make windows may run slower" >&2

cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
