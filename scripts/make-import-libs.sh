#!/usr/bin/env bash
# Makes the two import libraries of one DLL from its .def file:
#   OUT_DIR/libNAME.dll.a  for mingw's linker (GNU dlltool)
#   OUT_DIR/NAME.lib       for Microsoft's linker, in the short import format
#                          that link.exe and lld-link accept with /SAFESEH
#                          (llvm-dlltool)
# and checks that every name they import is exported by the DLL.
#
# Usage: scripts/make-import-libs.sh DLL DEF MACHINE OUT_DIR
#   DLL      the built DLL (its file name is the name imported from)
#   DEF      the .def file the DLL was linked with
#   MACHINE  i386 (32-bit x86) or x64
#
# Stdcall exports: the DLL's .def exports each as its plain name and as its
# decorated twin (OPCconnect and _OPCconnect@4). A caller's object file names
# the function _OPCconnect@4; both libraries resolve that symbol to the plain
# export OPCconnect (the import is undecorated, dlltool -k). cdecl exports are
# imported as they are named. The import .def is written by cmake/DefFiles.cmake,
# the build's own reader of .def files. The libraries are written from inside
# OUT_DIR so that no folder of the packaging machine ends up in their member or
# symbol names.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: make-import-libs.sh DLL DEF MACHINE OUT_DIR" >&2
  exit 2
fi
dll=$1 def=$2 machine=$3 out=$4
case "$machine" in
  i386) arch=x86; llvm_machine=i386; gnu_machine=i386; gnu_dlltool=${DLLTOOL:-i686-w64-mingw32-dlltool} ;;
  x64) arch=x64; llvm_machine=i386:x86-64; gnu_machine=i386:x86-64; gnu_dlltool=${DLLTOOL_X64:-x86_64-w64-mingw32-dlltool} ;;
  *) echo "make-import-libs: unknown machine $machine (i386 or x64)" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
cmake=${CMAKE:-cmake}
llvm_dlltool=${LLVM_DLLTOOL:-llvm-dlltool}
readobj=${LLVM_READOBJ:-llvm-readobj}
for f in "$dll" "$def"; do
  [ -f "$f" ] || { echo "make-import-libs: no file $f" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
dll_name=$(basename "$dll")
stem=${dll_name%.*}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The import .def, written by the tree's one .def reader (cmake/DefFiles.cmake):
# one line per function, as a caller's object file names it (without the
# leading underscore that the tools add on i386).
"$cmake" -DDEF="$def" -DARCH="$arch" -DFORM=IMPORT -DLIBRARY="$dll_name" -DOUT="$work/$stem.def" \
    -P "$root/cmake/DefFiles.cmake"
tail -n +3 "$work/$stem.def" > "$work/imports.body"
[ -s "$work/imports.body" ] || { echo "make-import-libs: no exports read from $def" >&2; exit 1; }

# Every name imported must be one the DLL exports.
"$readobj" --coff-exports "$dll" | sed -n 's/^[[:space:]]*Name: //p' | sort -u > "$work/exported"
sed 's/^[[:space:]]*//; s/ DATA$//; s/@[0-9]*$//' "$work/imports.body" | sort -u > "$work/imported"
not_exported=$(comm -23 "$work/imported" "$work/exported")
if [ -n "$not_exported" ]; then
  echo "make-import-libs: $dll_name does not export: $not_exported" >&2
  exit 1
fi

(
  cd "$out"
  "$gnu_dlltool" -m "$gnu_machine" --kill-at --input-def "$work/$stem.def" --dllname "$dll_name" \
      --output-lib "lib$stem.dll.a"
  "$llvm_dlltool" -m "$llvm_machine" -k -d "$work/$stem.def" -D "$dll_name" -l "$stem.lib"
)
