#!/usr/bin/env bash
# Builds and runs every benchmark program (or the named ones) in a Wine prefix
# of the build's for benchmarks (wineprefix-bench), with the simulation server
# and the OPC proxy registered: the 32-bit build in its 32-bit prefix, then the
# 64-bit build in its 64-bit prefix (ARCHS=x86 or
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
  # A prefix of the benchmarks' own: the registrations below (the proxy marshals
  # a sink advised from a single-threaded apartment) are for no test to see.
  prefix="$build/wineprefix-bench"
  echo "==== $arch ($build)"
  for dll in simserver.dll tagwire_opcproxy.dll; do
    "$root/scripts/wine-run.sh" --prefix "$prefix" regsvr32 /s "Z:$build/bin/$dll" </dev/null >/dev/null 2>&1
  done
  if [ $# -gt 0 ]; then benches=("$@"); else mapfile -t benches < <(grep -v '^$' "$build/benchmarks.txt"); fi
  for b in "${benches[@]}"; do
    echo "== $b"
    (cd "$build/bin" && "$root/scripts/wine-run.sh" --prefix "$prefix" "$b.exe") || status=$?
    echo
  done
done
exit $status
