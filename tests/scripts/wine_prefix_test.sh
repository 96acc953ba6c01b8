#!/usr/bin/env bash
# scripts/wine-prefix.sh must never delete or change a folder it did not make:
# a non-empty folder without its marker, or a file in the prefix's place, is
# refused with a message and left exactly as it was. An attempt of its own
# that was interrupted, or one of the other bitness, is made again from nothing.
# Usage: wine_prefix_test.sh SOURCE_DIR
set -euo pipefail
root=$1
unset TW_WINE_ARCH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "wine prefix test failed: $*" >&2
  exit 1
}

snapshot() { (cd "$scratch" && find . -printf '%p %y %s %T@\n' | sort); }

refused() {  # PATH: the script must fail, name the path and leave everything as it was
  local target=$1 before out status=0
  before=$(snapshot)
  out=$("$root/scripts/wine-prefix.sh" "$target" 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "$target was accepted as a prefix"
  echo "$out" | grep -qF "$target exists and was not made by this script" || fail "unclear message for $target: $out"
  [ "$before" = "$(snapshot)" ] || fail "something under $scratch changed"
  echo "refused as expected: $target"
}

# Somebody's own folder (an existing Wine prefix, a home folder, ...).
mkdir -p "$scratch/own/drive_c/users"
echo "keep me" >"$scratch/own/user.reg"
refused "$scratch/own"

# A folder that only an interrupted run of another tool left: still not ours.
mkdir -p "$scratch/other"
touch "$scratch/other/.something"
refused "$scratch/other"

# A file where the prefix would go.
echo "a file" >"$scratch/plain"
refused "$scratch/plain"

# An interrupted attempt of the script's own: deleted and made properly.
mkdir -p "$scratch/interrupted"
touch "$scratch/interrupted/.tw-making"
echo "half made" >"$scratch/interrupted/leftover"
"$root/scripts/wine-prefix.sh" "$scratch/interrupted" || fail "an interrupted prefix was not made again"
[ -f "$scratch/interrupted/.tw-ready" ] || fail "the remade prefix is not marked ready"
[ ! -e "$scratch/interrupted/.tw-making" ] || fail "the remade prefix is still marked as being made"
[ ! -e "$scratch/interrupted/leftover" ] || fail "the interrupted attempt's files were kept"
[ -f "$scratch/interrupted/system.reg" ] || fail "the remade prefix holds no Wine registry"
echo "made again: $scratch/interrupted"

# A ready 32-bit prefix of the script's own asked for as 64-bit: made again as a
# 64-bit prefix (a 32-bit one cannot run 64-bit programs), and back.
WINEPREFIX="$scratch/interrupted" wineserver -k >/dev/null 2>&1 || true
TW_WINE_ARCH=win64 "$root/scripts/wine-prefix.sh" "$scratch/interrupted" || fail "a 32-bit prefix was not made 64-bit"
[ "$(cat "$scratch/interrupted/.tw-ready")" = win64 ] || fail "the 64-bit prefix is not marked as such"
[ -d "$scratch/interrupted/drive_c/windows/syswow64" ] || fail "the remade prefix is not a 64-bit one"
WINEPREFIX="$scratch/interrupted" wineserver -k >/dev/null 2>&1 || true
TW_WINE_ARCH=win32 "$root/scripts/wine-prefix.sh" "$scratch/interrupted" || fail "a 64-bit prefix was not made 32-bit"
[ ! -d "$scratch/interrupted/drive_c/windows/syswow64" ] || fail "the prefix asked for as 32-bit is still 64-bit"
WINEPREFIX="$scratch/interrupted" wineserver -k >/dev/null 2>&1 || true
echo "made again for the other bitness: $scratch/interrupted"

echo "wine prefix test passed"
