#!/usr/bin/env bash
# A simserver.exe left running by a program that was killed (as CTest's time
# limit kills a test program, but not the server COM started for it) does not
# serve the next test program of the prefix: that program's first server
# start ends it. Here a monitor.exe killed while it watches the local server
# leaves the server behind with the dead client's objects, which Wine never
# gives back; simserver_exe_test then runs in the same prefix and must pass.
# Usage: leftover_server_test.sh WINE_RUN PREFIX BIN_DIR
set -uo pipefail
wine_run=$1 prefix=$2 bin=$3
log=$(mktemp)
# The prefix is this test's own: everything left in it is ended.
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1; rm -f "$log"' EXIT
fail() {
  echo "leftover server test failed: $*" >&2
  sed 's/^/  | /' "$log" >&2
  exit 1
}
# The prefix's simserver.exe processes (by WINEPREFIX and program name).
server_pids() {
  local file pid first
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    first=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n1)
    case "${first,,}" in *simserver.exe) echo "$pid" ;; esac
  done < <(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null)
}
alive() { local s; s=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null) && [ "$s" != Z ]; }

cd "$bin" || fail "no folder $bin"
"$wine_run" --prefix "$prefix" regsvr32 /s "Z:$bin/tagwire_opcproxy.dll" </dev/null >"$log" 2>&1 ||
  fail "regsvr32 tagwire_opcproxy.dll failed"
"$wine_run" --prefix "$prefix" simserver.exe /RegServer </dev/null >"$log" 2>&1 || fail "simserver.exe /RegServer failed"
"$wine_run" --prefix "$prefix" monitor.exe --seconds 600 </dev/null >"$log" 2>&1 &
monitor=$!
for _ in $(seq 1 300); do
  grep -q ' UTC  ' "$log" && break
  sleep 0.1
done
grep -q ' UTC  ' "$log" || fail "the monitor shows no values"
leftover=$(server_pids)
[ -n "$leftover" ] || fail "no simserver.exe runs while the monitor watches"
kill -KILL "$monitor"
wait "$monitor" 2>/dev/null
for pid in $leftover; do alive "$pid" || fail "simserver.exe ended with its client: nothing is left to test"; done
echo "left running: simserver.exe (process $leftover) with the objects of a killed monitor.exe"

status=0
"$wine_run" --prefix "$prefix" simserver_exe_test.exe --gtest_filter=LocalServer.ControlFunctionsReachTheServerProcess \
  </dev/null >"$log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the next program failed (exit status $status)"
grep -q "ended 1 simserver.exe left running in this prefix" "$log" || fail "the next program did not end the leftover"
for pid in $leftover; do ! alive "$pid" || fail "the leftover simserver.exe (process $pid) still runs"; done
echo "leftover server test passed"
