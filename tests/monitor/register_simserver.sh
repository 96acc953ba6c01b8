#!/usr/bin/env bash
# Registers simserver.dll in a Wine prefix with regsvr32, as a user does.
# The first Wine program of a fresh wineserver session starts Wine's own
# background processes, which inherit its output; writing that output to a
# file keeps them from holding CTest's pipe open until they end.
# Usage: register_simserver.sh WINE_RUN PREFIX DLL
set -euo pipefail
wine_run=$1
prefix=$2
dll=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$wine_run" --prefix "$prefix" regsvr32 /s "Z:$dll" </dev/null >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "regsvr32 of $dll failed with exit code $status" >&2
  exit "$status"
fi
echo "registered $dll"
