#!/usr/bin/env bash
# Makes a private Wine prefix with the null graphics driver, so that
# windows (message boxes) exist without a display. Does nothing if the prefix
# is ready. Usage: [TW_WINE_ARCH=win32|win64] wine-prefix.sh PREFIX
# (32-bit, the default, or 64-bit; see wine-loader.sh).
#
# A prefix is a copy of a template of its kind, made once in the prefix's
# folder (wineprefix-template-win32 or wineprefix-template-win64 beside it):
# Wine's program files (DLLs, programs, code-page tables: nearly all of a
# prefix's size) are hard links to the template's files, everything else
# (the registry, the .ini and other text files) is the prefix's own copy.
# The wineserver saves a registry file by writing a new file and renaming it
# over the old one, so a prefix's registry changes stay its own; nothing the
# tests run writes into a program file in place, which scripts/test.sh checks
# after each run (wine-template-check.sh). The template's program files are
# read-only (for root that stops nothing, hence the check). A template is made
# again when Wine's installation or this script changed (Wine would otherwise
# update an old prefix in place, through the links), and so is every prefix
# made from an older template.
# A 64-bit template also shares the 32-bit DLLs it has in common with the
# 32-bit template named in the folder's wine-template-peer file (CMake writes
# it into the x64 build tree, naming the x86 tree's template), when that
# template exists on the same file system.
#
# Only a folder this script made is ever deleted: while it makes a prefix or a
# template the folder holds .tw-making (so an interrupted attempt is made
# again), and a finished one holds .tw-ready. An existing file, or a non-empty
# folder with neither marker, belongs to somebody else and is refused untouched.
# .tw-ready names the kind (kind=win32 or kind=win64): a prefix of ours of the
# other kind is made again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-loader.sh"
prefix=$1
folder=$(dirname "$prefix")
template="$folder/wineprefix-template-$TW_WINE_ARCH"

# Wine's program files, which a prefix shares with its template.
shared_kinds=(dll exe drv sys acm cpl ocx nls tlb ax com vxd mod ds msstyles dll16 exe16)
shared_match=()
for kind in "${shared_kinds[@]}"; do shared_match+=(-o -iname "*.$kind"); done
shared_match=(\( "${shared_match[@]:1}" \))
shared_files() { (cd "$1" && find drive_c -type f "${shared_match[@]}" -print0); }
own_files() {
  (cd "$1" && find . -type f ! -name .tw-ready ! -name .tw-making ! -name wineserver \
                  ! \( -path './drive_c/*' "${shared_match[@]}" \) -printf '%P\0')
}

# What a template depends on: Wine's installation (the mtime of wine.inf,
# which Wine compares with a prefix's .update-timestamp to decide to update
# it) and this script.
wine_inf=""
for d in "$(dirname "$(command -v wine)")/../share/wine" /usr/share/wine /usr/local/share/wine; do
  if [ -f "$d/wine.inf" ]; then wine_inf="$d/wine.inf"; break; fi
done
recipe="kind=$TW_WINE_ARCH
wine=$( [ -n "$wine_inf" ] && stat -c %Y "$wine_inf" || echo unknown)
script=$(sha1sum <"$here/wine-prefix.sh" | cut -d' ' -f1)"
# The template's own line (made=...) after the recipe it was made from.
template_id() { sed -n 's/^made=//p' "$1/.tw-ready" 2>/dev/null; }
template_fresh() {  # DIR [RECIPE]
  [ -f "$1/.tw-ready" ] && [ ! -e "$1/.tw-making" ] &&
    [ "$(grep -v '^made=' "$1/.tw-ready")" = "${2:-$recipe}" ]
}
ready_as_asked() {
  template_fresh "$template" && [ -f "$prefix/.tw-ready" ] &&
    [ "$(cat "$prefix/.tw-ready")" = "kind=$TW_WINE_ARCH
template=$(template_id "$template")" ]
}
if ready_as_asked; then exit 0; fi

ours_or_free() {
  [ ! -e "$1" ] && return 0
  [ -d "$1" ] || return 1
  [ -f "$1/.tw-making" ] && return 0
  [ -f "$1/.tw-ready" ] && return 0
  [ -z "$(ls -A "$1")" ]
}
refuse_unless_ours() {
  if ! ours_or_free "$1"; then
    echo "wine-prefix.sh: $1 exists and was not made by this script; it is left as it is." >&2
    echo "wine-prefix.sh: name a new or empty folder for the prefix (or remove that one yourself)." >&2
    exit 1
  fi
}
refuse_unless_ours "$prefix"
refuse_unless_ours "$template"

# An attempt of ours that was interrupted, or one that is out of date, starts
# again from nothing. (Wine's processes get no copy of the locks' descriptors.)
start_afresh() {
  if [ -f "$1/.tw-making" ] || [ -f "$1/.tw-ready" ]; then
    WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 7>&- 8>&- 9>&- || true
    rm -rf "$1"
  fi
  mkdir -p "$1"
  touch "$1/.tw-making"
}

# A 64-bit template's files that the peer template has too become links to
# the peer's (its syswow64 holds the same 32-bit DLLs as a 32-bit system32).
share_with_peer() {
  local peer key rel
  [ "$TW_WINE_ARCH" = win64 ] || return 0
  peer=$(cat "$folder/wine-template-peer" 2>/dev/null) || return 0
  [ -n "$peer" ] && [ -d "$peer" ] || return 0
  # (Held while reading it: the peer is not made again meanwhile.)
  exec 7>>"$peer.lock"
  flock -s 7
  template_fresh "$peer" "${recipe/kind=win64/kind=win32}" || return 0
  [ "$(stat -c %d "$peer")" = "$(stat -c %d "$template")" ] || return 0
  # Files of the same name and size are compared.
  declare -A peer_file=()
  while IFS= read -r -d '' key && IFS= read -r -d '' rel; do
    peer_file[$key]=$rel
  done < <(cd "$peer" && find drive_c -type f "${shared_match[@]}" -printf '%s/%f\0%p\0')
  while IFS= read -r -d '' key && IFS= read -r -d '' rel; do
    [ -n "${peer_file[$key]:-}" ] || continue
    if cmp -s "$peer/${peer_file[$key]}" "$template/$rel"; then ln -f "$peer/${peer_file[$key]}" "$template/$rel"; fi
  done < <(cd "$template" && find drive_c -type f "${shared_match[@]}" -printf '%s/%f\0%p\0')
  exec 7>&-
}

make_template() {
  start_afresh "$template"
  (
    export WINEPREFIX="$template" WINEDEBUG=-all
    # No Mono or Gecko installers in a prefix that only runs our programs.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    "$tw_wine" wineboot -i >/dev/null 2>&1 8>&- 9>&-
    "$tw_wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 8>&- 9>&-
    # A program that crashes ends at once (Wine reports the fault on stderr)
    # instead of waiting in a debugger that nobody attends: the debugger
    # started is a command that ends at once, without asking first (Auto), in
    # both registry views (a 32-bit program in a 64-bit prefix reads the
    # 32-bit one, where Wine's own debugger would show its crash dialog and
    # wait for a click that never comes). Should Wine's debugger run anyway,
    # it shows no dialog.
    for view in 32 64; do
      "$tw_wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /reg:$view /v Debugger \
        /d 'cmd /c exit %ld %ld' /f >/dev/null 2>&1 8>&- 9>&-
      "$tw_wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /reg:$view /v Auto \
        /d 1 /f >/dev/null 2>&1 8>&- 9>&-
    done
    "$tw_wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 8>&- 9>&-
    wineserver -w 8>&- 9>&-
    # The template itself never runs again: its registry is final.
    wineserver -k >/dev/null 2>&1 8>&- 9>&- || true
  )
  share_with_peer
  shared_files "$template" | (cd "$template" && xargs -0 chmod a-w)
  printf '%s\nmade=%s.%s\n' "$recipe" "$(date +%s.%N)" "$$" >"$template/.tw-ready"
  rm -f "$template/.tw-making"
}

mkdir -p "$folder"
exec 9>"$prefix.lock"
flock 9
if ready_as_asked; then exit 0; fi
exec 8>"$template.lock"
flock 8
if ! template_fresh "$template"; then make_template; fi

start_afresh "$prefix"
cp -a --link "$template/." "$prefix/"
rm -f "$prefix/.tw-ready" "$prefix/wineserver"
# The prefix's own copies of everything but the program files.
own_files "$template" | while IFS= read -r -d '' rel; do
  cp -p --remove-destination "$template/$rel" "$prefix/$rel" || exit 1
done
printf 'kind=%s\ntemplate=%s\n' "$TW_WINE_ARCH" "$(template_id "$template")" >"$prefix/.tw-ready"
rm -f "$prefix/.tw-making"
