#!/usr/bin/env bash
# The pages under ROOT (an unpacked package) name no file or folder of the
# source tree that the package does not hold: no path into scripts/, tests/,
# tools/, cmake/, bench/, toolkit/, opc/, packaging/ or a build or dist
# folder, in the text, in a link or in a command, since a user of the package
# cannot follow it. (tagwire/ and tallybox/ are the headers' folders under
# include/.) Prints each such line.
# Usage: check_tree_paths.sh ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
pattern='(^|[^A-Za-z0-9_.-])(scripts|tests|tools|cmake|bench|toolkit|opc|packaging|build|build-x64|dist)/'
hits=$(mktemp)
trap 'rm -f "$hits"' EXIT
found=0
checked=0
while IFS= read -r -d '' page; do
  checked=$((checked + 1))
  if grep -nE "$pattern" "$page" >"$hits" 2>/dev/null; then
    while IFS= read -r line; do
      echo "FAIL: ${page#"$root"/}:$line" >&2
    done <"$hits"
    found=1
  fi
  if grep -n 'source tree -->' "$page" >"$hits" 2>/dev/null; then
    echo "FAIL: ${page#"$root"/} keeps a source tree marker: $(head -n1 "$hits")" >&2
    found=1
  fi
done < <(find "$root" -name '*.md' -print0 | sort -z)
[ "$checked" -gt 0 ] || { echo "FAIL: no page found under $root" >&2; exit 1; }
[ "$found" -eq 0 ] || exit 1
echo "no page of the $checked names a path of the source tree"
