#!/usr/bin/env bash
# Runs scripts/demo.sh on an existing build (DEMO_PREBUILT=1) for two seconds
# and checks what a new user must see: the simulation server in the server
# list, a simulated value changing over several lines, and the demo's write
# read back with a good result.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR [PREFIX]
set -euo pipefail
root=$1
build=$2
prefix=${3:-}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

fail() {
  echo "demo test failed: $*" >&2
  echo "---- demo output ----" >&2
  cat "$log" >&2
  exit 1
}

# Wine's processes may inherit the demo's output handles: write to a file.
status=0
DEMO_PREBUILT=1 DEMO_SECONDS=2 DEMO_PREFIX="$prefix" BUILD_DIR="$build" "$root/scripts/demo.sh" </dev/null >"$log" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || fail "scripts/demo.sh exited with $status"
sed -i 's/\r$//' "$log"  # the Windows programs end their lines with CR LF

grep -qx 'Tagwire Simulation Server DA 3.0 (local)' "$log" || fail "the server list does not show the simulation server"

# Lines: "hh:mm:ss.mmm UTC  PATH = VALUE  QUALITY  read 0x... NAME  write 0x... NAME"
ramp=$(grep -E '^[0-9:.]+ UTC  TagwireSim/Live/Sim\.Ramp = ' "$log" | sed -E 's/.* = ([^ ]+)  .*/\1/' | sort -u | wc -l)
[ "$ramp" -ge 2 ] || fail "Sim.Ramp was not seen changing ($ramp distinct values)"
times=$(grep -E '^[0-9:.]+ UTC  TagwireSim/Live/Sim\.Ramp = ' "$log" | cut -d' ' -f1 | sort -u | wc -l)
[ "$times" -ge 2 ] || fail "Sim.Ramp's timestamps did not change"

written=$(sed -n '/^demo: write an item and read it back/,$p' "$log")
echo "$written" | grep -qE '^[0-9:.]+ UTC  TagwireSim/Static/Static\.I4 = 4711  GOOD  read 0x00000000 S_OK  write 0x00000000 S_OK$' ||
  fail "the written value 4711 was not read back"

echo "demo test passed: Sim.Ramp took $ramp values, Static.I4 read back as 4711"
