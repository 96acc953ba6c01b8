#!/usr/bin/env bash
# The main command: on a fresh Debian machine installs what is missing, builds
# everything, makes the build's private Wine prefix, registers the simulation
# OPC server in it and runs the monitor against it for a few seconds, so that
# values, qualities and timestamps can be seen changing.
#   BUILD_DIR     build folder (default: build)
#   DEMO_SECONDS  how long the monitor runs (default: 5)
#   DEMO_PREBUILT 1 = run what BUILD_DIR holds already: no install, no build
#                 (the test run checks the demo this way on the build it tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export BUILD_DIR="$build"
seconds=${DEMO_SECONDS:-5}

if [ "${DEMO_PREBUILT:-0}" != 1 ]; then
  echo "demo: installing what is missing (scripts/setup.sh)"
  "$root/scripts/setup.sh"
  echo "demo: building tagwire.dll, the simulation server, osftool and the monitor into $build"
  # Only what the demo runs; scripts/test.sh builds everything.
  mkdir -p "$build"
  # (One bitness is enough to watch: the one whose build is BUILD_DIR.)
  if ! ARCHS=x86 "$root/scripts/build.sh" tagwire simserver osftool monitor >"$build/demo-build.log" 2>&1; then
    tail -n 40 "$build/demo-build.log" >&2
    echo "demo: the build failed; the whole output is in $build/demo-build.log" >&2
    exit 1
  fi
fi

bin="$build/bin"
prefix="$build/wineprefix"
"$root/scripts/wine-prefix.sh" "$prefix"
run() { "$root/scripts/wine-run.sh" "$build" "$@"; }

for f in tagwire.dll simserver.dll monitor.exe monitor-example.osf; do
  if [ ! -f "$bin/$f" ]; then
    echo "demo: $bin/$f was not built; see the build output above" >&2
    exit 1
  fi
done

echo "demo: registering the simulation server (regsvr32 simserver.dll)"
run regsvr32 /s "Z:$bin/simserver.dll"
echo "demo: configuration: monitor-example.osf (made by osftool from tools/monitor/monitor-example.txt)"
echo "demo: monitor --seconds $seconds   (time UTC, item path = value, quality, read and write results)"
echo
cd "$bin"
status=0
run monitor.exe --seconds "$seconds" || status=$?
echo
echo "demo: write an item and read it back: monitor --write TagwireSim/Static/Static.I4 4711"
run monitor.exe --write TagwireSim/Static/Static.I4 4711 || status=$?
echo
echo "demo: more in docs/getting-started.md; every option: scripts/wine-run.sh $build $bin/monitor.exe --help"
exit $status
