#!/usr/bin/env bash
# Runs a Windows program in a build tree's private Wine prefix.
# Usage: wine-run.sh BUILD_DIR program [args...]
#        wine-run.sh --prefix PREFIX [--arch win32|win64] [--locale LOCALE] program [args...]
# A prefix is 32- or 64-bit as --arch says, or else as the wine-arch file of the
# build tree it lies in says (the build writes one: the tree's prefixes sit in
# its top folder), or else as TW_WINE_ARCH says; 32-bit when nothing does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
locale=""
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2; shift 2
  # Wine takes only an absolute prefix.
  case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
  if [ -f "$(dirname "$prefix")/wine-arch" ]; then TW_WINE_ARCH=$(cat "$(dirname "$prefix")/wine-arch"); fi
else
  build_dir="$(cd "$1" && pwd)"; shift
  prefix="$build_dir/wineprefix"
  if [ -f "$build_dir/wine-arch" ]; then TW_WINE_ARCH=$(cat "$build_dir/wine-arch"); fi
fi
if [ "${1:-}" = "--arch" ]; then
  TW_WINE_ARCH=$2; shift 2
fi
if [ "${1:-}" = "--locale" ]; then
  locale=$2; shift 2
fi
. "$here/wine-loader.sh"
"$here/wine-prefix.sh" "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$locale" ]; then export LC_ALL="$locale"; fi
# The first program of a Wine session starts Wine's own service processes,
# which inherit that program's output handles; whoever waits for the output
# (CTest) would then wait for them. Start the session with a program whose
# output goes nowhere, and keep the wineserver for a while so later starts
# are cheap.
# Programs started at the same moment wait until the session is up.
{
  flock 8
  # (The lock's descriptor is not handed to the server or the session's processes.)
  if wineserver -p120 >/dev/null 2>&1 8>&-; then
    "$tw_wine" cmd /c exit </dev/null >/dev/null 2>&1 8>&- || true
  fi
} 8>"$prefix.session.lock"
exec "$tw_wine" "$@"
