#!/usr/bin/env bash
# Makes a private 32-bit Wine prefix with the null graphics driver, so that
# windows (message boxes) exist without a display. Does nothing if the prefix
# is ready. Usage: wine-prefix.sh PREFIX [LOCALE]
set -euo pipefail
prefix=$1
locale=${2:-}
mkdir -p "$(dirname "$prefix")"
if [ -f "$prefix/.tw-ready" ]; then exit 0; fi
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.tw-ready" ]; then exit 0; fi

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers in a prefix that only runs our programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "$locale" ]; then export LC_ALL="$locale"; fi
rm -rf "$prefix"
# (Wine's processes get no copy of the lock's descriptor: "9>&-".)
wineboot -i >/dev/null 2>&1 9>&-
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 9>&-
# A program that crashes ends at once (Wine reports the fault on stderr)
# instead of waiting in a debugger that nobody attends.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d 'cmd /c exit %ld %ld' /f >/dev/null 2>&1 9>&-
wineserver -w 9>&-
# The graphics driver is chosen when the wineserver starts.
wineserver -k >/dev/null 2>&1 9>&- || true
touch "$prefix/.tw-ready"
