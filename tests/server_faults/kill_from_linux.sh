#!/usr/bin/env bash
# Runs the server-fault cases that kill simserver.exe from Linux: the test
# program writes a request file whenever it wants its server killed; this
# script then sends SIGKILL to the simserver.exe process of the test's Wine
# prefix (and of no other prefix) and removes the file.
# Usage: kill_from_linux.sh WINE_RUN PREFIX PROGRAM
set -uo pipefail
wine_run=$1 prefix=$2 program=$3
request=$(mktemp -u "${TMPDIR:-/tmp}/tw-kill-request.XXXXXX")
trap 'rm -f "$request"' EXIT

server_pids() {
  local pid
  for pid in $(pgrep -f 'simserver\.exe' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      echo "$pid"
    fi
  done
}

TW_KILL_REQUEST_FILE="$request" GTEST_FILTER='*FromLinux*' "$wine_run" --prefix "$prefix" "$program" &
runner=$!
while kill -0 "$runner" 2>/dev/null; do
  if [ -f "$request" ]; then
    pids=$(server_pids)
    if [ -n "$pids" ]; then
      kill -9 $pids
      rm -f "$request"
    fi
  fi
  sleep 0.05
done
wait "$runner"
