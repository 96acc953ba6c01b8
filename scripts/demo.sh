#!/usr/bin/env bash
# The main command: on a fresh Debian machine installs what is missing, builds
# everything, makes a private Wine prefix for the demo, registers the OPC
# proxy and the simulation OPC server (simserver.exe, a local server) in it,
# lists the registered servers, and runs the monitor against it for a few
# seconds, so that values, qualities and timestamps can be seen changing,
# while a second monitor writes an item of the same simulation.
#   BUILD_DIR     build folder (default: build)
#   DEMO_SECONDS  how long the monitor runs (default: 5)
#   DEMO_PREBUILT 1 = run what BUILD_DIR holds already: no install, no build
#                 (the test run checks the demo this way on the build it tests)
#   DEMO_PREFIX   the Wine prefix (default: BUILD_DIR/wineprefix-demo; the
#                 tests' prefix stays without the proxy the demo registers)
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
  if ! ARCHS=x86 "$root/scripts/build.sh" tagwire simserver_exe opcproxy osftool monitor >"$build/demo-build.log" 2>&1; then
    tail -n 40 "$build/demo-build.log" >&2
    echo "demo: the build failed; the whole output is in $build/demo-build.log" >&2
    exit 1
  fi
fi

bin="$build/bin"
prefix=${DEMO_PREFIX:-}
prefix=${prefix:-$build/wineprefix-demo}
"$root/scripts/wine-prefix.sh" "$prefix"
run() { "$root/scripts/wine-run.sh" --prefix "$prefix" "$@"; }

for f in tagwire.dll simserver.exe tagwire_opcproxy.dll monitor.exe monitor-example.osf; do
  if [ ! -f "$bin/$f" ]; then
    echo "demo: $bin/$f was not built; see the build output above" >&2
    exit 1
  fi
done

echo "demo: registering the OPC proxy (regsvr32 tagwire_opcproxy.dll) and the simulation server (simserver.exe /RegServer)"
run regsvr32 /s "Z:$bin/tagwire_opcproxy.dll"
(cd "$bin" && run simserver.exe /RegServer)
cd "$bin"
echo "demo: monitor --list-servers   (the OPC servers registered as local servers)"
run monitor.exe --list-servers || true
echo
echo "demo: configuration: monitor-example.osf (made by osftool from tools/monitor/monitor-example.txt)"
echo "demo: monitor --seconds $seconds   (time UTC, item path = value, quality, read and write results)"
echo
# The watch runs in the background; once its first values are in, a second
# monitor writes to the same running server, and the watch shows the new value.
watch_log=$(mktemp)
trap 'rm -f "$watch_log"' EXIT
run monitor.exe --seconds "$seconds" >"$watch_log" 2>&1 &
watch=$!
for _ in $(seq 1 300); do
  grep -q ' UTC  ' "$watch_log" && break
  kill -0 "$watch" 2>/dev/null || break
  sleep 0.1
done
write_log=$(mktemp)
trap 'rm -f "$watch_log" "$write_log"' EXIT
status=0
run monitor.exe --write TagwireSim/Static/Static.I4 4711 >"$write_log" 2>&1 || status=$?
wait "$watch" || status=$?
cat "$watch_log"
echo
echo "demo: write an item and read it back: monitor --write TagwireSim/Static/Static.I4 4711"
cat "$write_log"
echo
echo "demo: more in docs/getting-started.md; every option: scripts/wine-run.sh --prefix $prefix $bin/monitor.exe --help"
exit $status
