#!/usr/bin/env bash
# Makes a private Wine prefix with the null graphics driver, so that
# windows (message boxes) exist without a display. Does nothing if the prefix
# is ready. Usage: [TW_WINE_ARCH=win32|win64] wine-prefix.sh PREFIX [LOCALE]
# (32-bit, the default, or 64-bit; see wine-loader.sh).
#
# Only a folder this script made is ever deleted: while it makes a prefix the
# folder holds .tw-making (so an interrupted attempt is made again), and a
# finished one holds .tw-ready. An existing file, or a non-empty folder with
# neither marker, belongs to somebody else and is refused untouched.
# .tw-ready names the prefix's kind (win32 when empty): a prefix of ours of the
# other kind is made again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-loader.sh"
prefix=$1
locale=${2:-}
ready_as_asked() { [ -f "$prefix/.tw-ready" ] && [ "$(cat "$prefix/.tw-ready")" = "${TW_WINE_ARCH/win32/}" ]; }
if ready_as_asked; then exit 0; fi

ours_or_free() {
  [ ! -e "$prefix" ] && return 0
  [ -d "$prefix" ] || return 1
  [ -f "$prefix/.tw-making" ] && return 0
  [ -f "$prefix/.tw-ready" ] && return 0
  [ -z "$(ls -A "$prefix")" ]
}
if ! ours_or_free; then
  echo "wine-prefix.sh: $prefix exists and was not made by this script; it is left as it is." >&2
  echo "wine-prefix.sh: name a new or empty folder for the prefix (or remove that one yourself)." >&2
  exit 1
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if ready_as_asked; then exit 0; fi

export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko installers in a prefix that only runs our programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$locale" ]; then export LC_ALL="$locale"; fi
# An attempt of ours that was interrupted, or a prefix of ours of the other kind,
# starts again from nothing.
if [ -f "$prefix/.tw-making" ] || [ -f "$prefix/.tw-ready" ]; then
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 9>&- || true
  rm -rf "$prefix"
fi
mkdir -p "$prefix"
touch "$prefix/.tw-making"
# (Wine's processes get no copy of the lock's descriptor: "9>&-".)
"$tw_wine" wineboot -i >/dev/null 2>&1 9>&-
"$tw_wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 9>&-
# A program that crashes ends at once (Wine reports the fault on stderr)
# instead of waiting in a debugger that nobody attends.
"$tw_wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd /c exit %ld %ld' /f >/dev/null 2>&1 9>&-
wineserver -w 9>&-
# The graphics driver is chosen when the wineserver starts.
wineserver -k >/dev/null 2>&1 9>&- || true
if [ "$TW_WINE_ARCH" = win64 ]; then echo win64 >"$prefix/.tw-ready"; else touch "$prefix/.tw-ready"; fi
rm -f "$prefix/.tw-making"
