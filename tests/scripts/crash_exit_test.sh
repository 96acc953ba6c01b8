#!/usr/bin/env bash
# A program that crashes ends at once, with the fault as its exit code,
# instead of waiting in Wine's crash handling: run by wine-run.sh as CTest
# runs a test program, in a prefix made as every test prefix is. The probe
# writes through a null pointer on a second thread while the main thread
# waits for it, on two threads at once, and on the main thread. A 64-bit
# build also runs the x86 build's 32-bit probe in its 64-bit prefix (such a
# program reads the prefix's 32-bit registry view).
# Usage: crash_exit_test.sh WINE_RUN PREFIX PROBE [PROBE32]
set -uo pipefail
wine_run=$1 prefix=$2
shift 2
deadline=60  # seconds; a crash ends in about one
out=$(mktemp)
# The prefix is this test's own: whatever a failed case left running there is ended.
trap 'WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1; rm -f "$out"' EXIT
failures=0
for probe in "$@"; do
  for mode in thread threads main; do
    start=$(date +%s%N)
    status=0
    timeout -s KILL "$deadline" "$wine_run" --prefix "$prefix" "$probe" "$mode" </dev/null >"$out" 2>&1 || status=$?
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    # Wine ends a crashed process with the exception code, 0xC0000005 for an
    # access violation; Linux keeps its low byte.
    if [ "$status" -eq 5 ] && grep -q "Unhandled page fault on write access to 0*0 " "$out"; then
      echo "ended at once: $probe $mode (exit 0xC0000005, $ms ms)"
    else
      case $status in
        137) why="still running after $deadline s: it waits in the crash handling" ;;
        3) why="it went on after the fault" ;;
        *) why="exit status $status" ;;
      esac
      echo "FAILED: $probe $mode: $why" >&2
      sed 's/^/  | /' "$out" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "crash exit test failed: $failures case(s)" >&2; exit 1; }
echo "crash exit test passed"
