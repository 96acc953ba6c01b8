#!/usr/bin/env bash
# check_dll_tables.sh - checks a built DLL's import and export tables.
#
#   check_dll_tables.sh OBJDUMP DLL DEF MACRO HEADER...
#   check_dll_tables.sh OBJDUMP DLL DEF -          (a DLL whose exports no header declares:
#                                                  its .def alone names them)
#
# 1. Imports: every "DLL Name:" that `OBJDUMP -p DLL` lists must be a Windows system DLL
#    (kernel32, user32, ole32, ...; api-ms-win-*). A mingw run-time DLL such as
#    libgcc_s_*.dll, libstdc++-*.dll or libwinpthread-*.dll fails the check: the DLL
#    must be linked statically.
# 2. Exports: the DLL's export name table must equal exactly the names the .def file
#    exports, and those must equal the names the chief headers document.
#
# Conventions the script relies on:
# - .def file: the names after the EXPORTS line, one per line, as `Name`, `Name @ord`
#   or `Name = InternalName`; `;` starts a comment. A stdcall alias `_Name@N` counts
#   as the same documented name as `Name` when the headers are compared (both must
#   still be in the DLL's export table, as the .def lists them).
# - Headers: every export is declared on a line that starts with the export macro
#   (e.g. TALLYBOX_API or TAGWIRE_API, given as MACRO), with the function name and
#   its opening parenthesis on that same line:
#       TALLYBOX_API int32_t storeNewData(const char* name, ...
#       TAGWIRE_API int32_t __stdcall OPCconnect(const char* file);
#   Lines starting with '#' (the macro's own definition) and comment lines are ignored.
set -u
# sort and comm must agree on one byte order whatever the caller's locale.
export LC_ALL=C

if [ "$#" -lt 4 ] || { [ "$4" != - ] && [ "$#" -lt 5 ]; }; then
    echo "usage: $0 OBJDUMP DLL DEF MACRO HEADER... | $0 OBJDUMP DLL DEF -" >&2
    exit 2
fi
OBJDUMP=$1; DLL=$2; DEF=$3; MACRO=$4; shift 4

fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! "$OBJDUMP" -p "$DLL" >"$tmp/dump" 2>"$tmp/err"; then
    echo "FAIL: $OBJDUMP -p $DLL: $(cat "$tmp/err")"
    exit 1
fi

# --- 1. imports --------------------------------------------------------------
system_dll_re='^(kernel32|kernelbase|user32|gdi32|ole32|oleaut32|advapi32|ws2_32|wsock32|mswsock|msvcrt|ucrtbase|ntdll|shell32|shlwapi|rpcrt4|comctl32|comdlg32|version|winmm|secur32|crypt32|bcrypt|iphlpapi|userenv|setupapi|imm32|uuid|api-ms-win-.*|ext-ms-win-.*)\.dll$'
grep -E '^[[:space:]]*DLL Name:' "$tmp/dump" | sed -E 's/^[[:space:]]*DLL Name:[[:space:]]*//' | tr -d '\r' >"$tmp/imports"
if [ ! -s "$tmp/imports" ]; then
    echo "FAIL: no imports found in $DLL (is it a PE DLL?)"
    fail=1
fi
while IFS= read -r imp; do
    lower=$(printf '%s' "$imp" | tr 'A-Z' 'a-z')
    if printf '%s\n' "$lower" | grep -Eq "$system_dll_re"; then
        echo "ok   import $imp"
    else
        echo "FAIL import $imp is not a Windows system DLL"
        fail=1
    fi
done <"$tmp/imports"

# --- 2. exports --------------------------------------------------------------
# The export name table: lines "[   n] Name" after "[Ordinal/Name Pointer] Table".
awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
     on && /^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+/ {sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+/, ""); print $1; next}
     on && NF == 0 {on=0}' "$tmp/dump" | tr -d '\r' | sort -u >"$tmp/dll_exports"

# Names the .def file exports.
tr -d '\r' <"$DEF" | sed -E 's/;.*$//' | awk '
    /^[[:space:]]*EXPORTS([[:space:]]|$)/ {on=1; sub(/^[[:space:]]*EXPORTS/, ""); if (NF == 0) next}
    /^[[:space:]]*(LIBRARY|NAME|SECTIONS|HEAPSIZE|STACKSIZE|VERSION)([[:space:]]|$)/ {on=0; next}
    on && NF > 0 {split($0, a, /[[:space:]=]+/); n = a[1]; if (n == "") n = a[2]; print n}' | sort -u >"$tmp/def_exports"

# Names the headers document with the export macro.
[ "$MACRO" = - ] || cat "$@" | tr -d '\r' | sed -E 's://.*$::' | grep -E "^[[:space:]]*${MACRO}[[:space:]]" |
    sed -E "s/^[[:space:]]*${MACRO}[[:space:]]+//" |
    sed -nE 's/^([^(]*[^A-Za-z0-9_(])?([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*$/\2/p' | sort -u >"$tmp/header_exports"

# .def names with stdcall aliases folded onto their plain names.
sed -E 's/^_([A-Za-z_][A-Za-z0-9_]*)@[0-9]+$/\1/' "$tmp/def_exports" | sort -u >"$tmp/def_plain"

compare() {  # compare LABEL_A FILE_A LABEL_B FILE_B
    local only_a only_b
    only_a=$(comm -23 "$2" "$4"); only_b=$(comm -13 "$2" "$4")
    if [ -n "$only_a" ] || [ -n "$only_b" ]; then
        fail=1
        [ -n "$only_a" ] && echo "FAIL in $1 but not in $3: $(echo $only_a)"
        [ -n "$only_b" ] && echo "FAIL in $3 but not in $1: $(echo $only_b)"
    else
        echo "ok   $1 and $3 agree ($(wc -l <"$2") names)"
    fi
}

lists=(dll_exports def_exports header_exports)
[ "$MACRO" = - ] && lists=(dll_exports def_exports)
for f in "${lists[@]}"; do
    if [ ! -s "$tmp/$f" ]; then echo "FAIL: no names found for $f"; fail=1; fi
done
compare "DLL export table" "$tmp/dll_exports" ".def file" "$tmp/def_exports"
if [ "$MACRO" != - ]; then
    compare ".def file" "$tmp/def_plain" "headers" "$tmp/header_exports"
fi

if [ "$fail" -ne 0 ]; then
    echo "DLL table check FAILED for $DLL"
    exit 1
fi
echo "DLL table check passed for $DLL"
