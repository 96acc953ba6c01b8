#!/usr/bin/env bash
# Checks that no file a folder's Wine prefixes share with their template (see
# wine-prefix.sh) was written since the template was made: such a write would
# have reached every prefix of the folder. Lists the files written and fails.
# Usage: wine-template-check.sh FOLDER
set -euo pipefail
folder=$1
status=0
for template in "$folder"/wineprefix-template-win32 "$folder"/wineprefix-template-win64; do
  [ -f "$template/.tw-ready" ] || continue
  written=$(find "$template" -type f -newer "$template/.tw-ready" -printf '  %P\n')
  if [ -n "$written" ]; then
    echo "wine-template-check.sh: files that every prefix of $folder shares were written after $template was made:" >&2
    echo "$written" >&2
    status=1
  fi
done
exit $status
