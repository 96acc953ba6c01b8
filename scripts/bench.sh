#!/usr/bin/env bash
# Builds and runs every benchmark program (or the named ones) in the build's
# Wine prefix, with the simulation server registered. Each prints its figures
# against a baseline measured in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export BUILD_DIR="$build"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"$root/scripts/wine-prefix.sh" "$build/wineprefix"
"$root/scripts/wine-run.sh" "$build" regsvr32 /s "Z:$build/bin/simserver.dll" </dev/null >/dev/null 2>&1

if [ $# -gt 0 ]; then benches=("$@"); else mapfile -t benches < <(grep -v '^$' "$build/benchmarks.txt"); fi
cd "$build/bin"
status=0
for b in "${benches[@]}"; do
  echo "== $b"
  "$root/scripts/wine-run.sh" "$build" "$b.exe" || status=$?
  echo
done
exit $status
