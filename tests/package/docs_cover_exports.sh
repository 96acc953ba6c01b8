#!/usr/bin/env bash
# Every export of the two DLLs (their .def files) is documented in its
# reference page, with its prototype in a code block.
# Usage: docs_cover_exports.sh SOURCE_DIR
set -euo pipefail
src=$1
missing=0
check() {
  local def=$1 page=$2
  [ -f "$page" ] || { echo "FAIL: $page does not exist" >&2; exit 1; }
  # Plain export names: the first word of each export line, without the decorated twins.
  names=$(sed -n 's/^[[:space:]]\{1,\}\([A-Za-z][A-Za-z0-9_]*\)\b.*/\1/p' "$def" | grep -v '^EXPORTS$' | sort -u)
  [ -n "$names" ] || { echo "FAIL: no exports read from $def" >&2; exit 1; }
  for name in $names; do
    if ! grep -Eq "(^|[^A-Za-z0-9_])$name\(" "$page"; then
      echo "FAIL: $(basename "$page") has no prototype of $name" >&2
      missing=1
    fi
  done
}
check "$src/tagwire/tagwire.def" "$src/docs/api-tagwire.md"
check "$src/tallybox/tallybox.def" "$src/docs/api-tallybox.md"
[ "$missing" -eq 0 ] || exit 1
echo "every export is documented"
