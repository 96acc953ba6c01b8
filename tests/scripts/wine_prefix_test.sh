#!/usr/bin/env bash
# scripts/wine-prefix.sh must never delete or change a folder it did not make:
# a non-empty folder without its marker, or a file in the prefix's or its
# template's place, is refused with a message and left exactly as it was. An
# attempt of its own that was interrupted, one of the other bitness, or one of
# an out-of-date template is made again from nothing. The prefixes of a folder
# share their template's program files and nothing else: what Wine writes in
# one (the registry, an .ini file) reaches neither the template nor another
# prefix, and wine-template-check.sh names a shared file that was written.
# Usage: wine_prefix_test.sh SOURCE_DIR
set -euo pipefail
root=$1
unset TW_WINE_ARCH
scratch=$(mktemp -d)
cleanup() {
  local p
  for p in "$scratch"/*/*/; do WINEPREFIX="${p%/}" wineserver -k >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "wine prefix test failed: $*" >&2
  exit 1
}

snapshot() { (cd "$scratch" && find . -printf '%p %y %s %T@\n' | sort); }

refused() {  # PATH [NAMED]: the script must fail, name the path (or NAMED) and leave everything as it was
  local target=$1 named=${2:-$1} before out status=0
  before=$(snapshot)
  out=$("$root/scripts/wine-prefix.sh" "$target" 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "$target was accepted as a prefix"
  echo "$out" | grep -qF "$named exists and was not made by this script" || fail "unclear message for $target: $out"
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

# Somebody's folder where the prefix's template would go.
mkdir -p "$scratch/taken/wineprefix-template-win32"
echo "keep me" >"$scratch/taken/wineprefix-template-win32/user.reg"
refused "$scratch/taken/wineprefix" "$scratch/taken/wineprefix-template-win32"

# An interrupted attempt of the script's own: deleted and made properly (from
# the folder's template, which this first prefix of the folder makes).
folder="$scratch/folder"
template="$folder/wineprefix-template-win32"
one="$folder/interrupted"
mkdir -p "$one"
touch "$one/.tw-making"
echo "half made" >"$one/leftover"
"$root/scripts/wine-prefix.sh" "$one" || fail "an interrupted prefix was not made again"
[ -f "$one/.tw-ready" ] || fail "the remade prefix is not marked ready"
[ ! -e "$one/.tw-making" ] || fail "the remade prefix is still marked as being made"
[ ! -e "$one/leftover" ] || fail "the interrupted attempt's files were kept"
[ -f "$one/system.reg" ] || fail "the remade prefix holds no Wine registry"
echo "made again: $one"
inode() { stat -c %i "$1"; }

# A ready 32-bit prefix of the script's own asked for as 64-bit: made again as a
# 64-bit prefix (a 32-bit one cannot run 64-bit programs), and back. The
# 64-bit template shares the 32-bit DLLs it has in common with the 32-bit
# template that the folder's wine-template-peer file names. In a folder of its
# own, beside the cases below (the 64-bit template takes a while to make);
# its 32-bit template is a copy of the first folder's.
wide="$scratch/wide"
mkdir -p "$wide"
cp -a --link "$template" "$wide/"
(
  template="$wide/wineprefix-template-win32"
  kernel32=$(inode "$template/drive_c/windows/system32/kernel32.dll")
  echo "$template" >"$wide/wine-template-peer"
  one="$wide/one"
  "$root/scripts/wine-prefix.sh" "$one" || fail "a 32-bit prefix was not made"
  TW_WINE_ARCH=win64 "$root/scripts/wine-prefix.sh" "$one" || fail "a 32-bit prefix was not made 64-bit"
  grep -qx kind=win64 "$one/.tw-ready" || fail "the 64-bit prefix is not marked as such"
  [ -d "$one/drive_c/windows/syswow64" ] || fail "the remade prefix is not a 64-bit one"
  [ "$(inode "$one/drive_c/windows/syswow64/kernel32.dll")" = "$kernel32" ] ||
    fail "the 64-bit prefix does not share the 32-bit kernel32.dll with the 32-bit template"
  WINEPREFIX="$one" wineserver -k >/dev/null 2>&1 || true
  TW_WINE_ARCH=win32 "$root/scripts/wine-prefix.sh" "$one" || fail "a 64-bit prefix was not made 32-bit"
  [ ! -d "$one/drive_c/windows/syswow64" ] || fail "the prefix asked for as 32-bit is still 64-bit"
  [ "$(inode "$one/drive_c/windows/system32/kernel32.dll")" = "$kernel32" ] ||
    fail "the prefix made 32-bit again is not a copy of the 32-bit template"
  echo "made again for the other bitness, sharing the 32-bit DLLs: $one"
) >"$scratch/wide.log" 2>&1 &
wide_job=$!

# A second prefix of the folder shares the template's program files and has
# its own registry and text files.
two="$folder/second"
"$root/scripts/wine-prefix.sh" "$two" || fail "a second prefix was not made"
for f in drive_c/windows/system32/kernel32.dll drive_c/windows/system32/ole32.dll drive_c/windows/system32/c_1252.nls; do
  [ "$(inode "$one/$f")" = "$(inode "$template/$f")" ] && [ "$(inode "$two/$f")" = "$(inode "$template/$f")" ] ||
    fail "$f is not shared with the template"
done
for f in system.reg user.reg userdef.reg drive_c/windows/win.ini; do
  [ -f "$two/$f" ] || fail "the second prefix has no $f"
  [ "$(inode "$two/$f")" != "$(inode "$template/$f")" ] && [ "$(inode "$two/$f")" != "$(inode "$one/$f")" ] ||
    fail "$f is shared, not each prefix's own"
done
echo "program files shared, registry and .ini files each prefix's own: $folder"

# What Wine writes in one prefix stays there. The wineserver saves a registry
# file as a new file (a new inode), never into the old one.
user_reg_before=$(inode "$one/user.reg")
"$root/scripts/wine-run.sh" --prefix "$one" reg add 'HKCU\Software\TwPrefixTest' /v Mark /d one /f \
  </dev/null >/dev/null 2>&1 || fail "reg add failed"
"$root/scripts/wine-run.sh" --prefix "$one" cmd /c 'echo [TwPrefixTest]>>C:\windows\win.ini' \
  </dev/null >/dev/null 2>&1 || fail "the write into win.ini failed"
WINEPREFIX="$one" wineserver -k >/dev/null 2>&1 || true  # saves the registry
grep -q TwPrefixTest "$one/user.reg" || fail "the registry write was not saved"
[ "$(inode "$one/user.reg")" != "$user_reg_before" ] || fail "the wineserver wrote user.reg in place"
grep -q TwPrefixTest "$one/drive_c/windows/win.ini" || fail "the write into win.ini did not arrive"
for other in "$two" "$template"; do
  ! grep -q TwPrefixTest "$other/user.reg" "$other/drive_c/windows/win.ini" || fail "the writes reached $other"
done
"$root/scripts/wine-template-check.sh" "$folder" || fail "the template check fails after writes that stayed in a prefix"
echo "the registry and win.ini written in one prefix only: $one"

# A shared file written is named by the check (here only its time changes).
touch "$two/drive_c/windows/system32/stdole32.tlb"
out=$("$root/scripts/wine-template-check.sh" "$folder" 2>&1) && fail "the check missed a written shared file"
echo "$out" | grep -qx '  drive_c/windows/system32/stdole32.tlb' || fail "the check does not name the written file: $out"
echo "a written shared file is named: $out"

# A template out of date (as after an update of Wine) is made again, and so is
# each prefix of the old one when it is next asked for.
old_kernel32=$(inode "$template/drive_c/windows/system32/kernel32.dll")
sed -i 's/^wine=.*/wine=0/' "$template/.tw-ready"
"$root/scripts/wine-prefix.sh" "$one" || fail "a prefix of an out-of-date template was not made again"
new_kernel32=$(inode "$template/drive_c/windows/system32/kernel32.dll")
[ "$new_kernel32" != "$old_kernel32" ] || fail "the out-of-date template was kept"
[ "$(inode "$one/drive_c/windows/system32/kernel32.dll")" = "$new_kernel32" ] ||
  fail "the prefix was not made from the new template"
! grep -q TwPrefixTest "$one/user.reg" || fail "the prefix of the old template was kept"
"$root/scripts/wine-template-check.sh" "$folder" || fail "the new template counts as written"
echo "made again from a new template: $one"

wide_status=0
wait "$wide_job" || wide_status=$?
cat "$scratch/wide.log"
[ "$wide_status" -eq 0 ] || exit 1

echo "wine prefix test passed"
