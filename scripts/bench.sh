#!/usr/bin/env bash
# Builds and runs every benchmark program (or the named ones) in the build's
# Wine prefix, with the simulation server registered: the 32-bit build in its
# 32-bit prefix, then the 64-bit build in its 64-bit prefix (ARCHS=x86 or
# ARCHS=x64 runs one; see archs.sh). Each prints its figures against a baseline
# measured in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/archs.sh"

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

status=0
for arch in "${tw_archs[@]}"; do
  build=$(tw_build_dir "$arch")
  echo "==== $arch ($build)"
  "$root/scripts/wine-run.sh" "$build" regsvr32 /s "Z:$build/bin/simserver.dll" </dev/null >/dev/null 2>&1
  if [ $# -gt 0 ]; then benches=("$@"); else mapfile -t benches < <(grep -v '^$' "$build/benchmarks.txt"); fi
  for b in "${benches[@]}"; do
    echo "== $b"
    (cd "$build/bin" && "$root/scripts/wine-run.sh" "$build" "$b.exe") || status=$?
    echo
  done
done
exit $status
