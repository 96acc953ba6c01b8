#!/usr/bin/env bash
# Every relative link in the Markdown files under ROOT names a file or folder
# inside ROOT, and every #anchor names a heading of the page it points to
# (anchors as the usual Markdown renderers make them: lower case, punctuation
# dropped, spaces as hyphens). Links in fenced code blocks and links with a
# scheme (https:, mailto:) are not checked.
# Usage: check_links.sh ROOT
set -euo pipefail
root=$(cd "$1" && pwd)

# The links of one page, one a line, outside fenced code blocks.
links_of() {
  awk '
    /^[[:space:]]*```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      while (match(line, /\]\([^)[:space:]]+\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

# The anchors of one page's headings, one a line.
anchors_of() {
  awk '
    /^[[:space:]]*```/ { fenced = !fenced; next }
    fenced || !/^#+[[:space:]]/ { next }
    {
      text = tolower($0)
      sub(/^#+[[:space:]]+/, "", text)
      sub(/[[:space:]]+$/, "", text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      print text
    }' "$1"
}

broken=0
checked=0
while IFS= read -r -d '' page; do
  dir=$(dirname "$page")
  shown=${page#"$root"/}
  while IFS= read -r link; do
    case "$link" in *:*) continue ;; esac
    checked=$((checked + 1))
    path=${link%%#*}
    anchor=
    case "$link" in *'#'*) anchor=${link#*#} ;; esac
    if [ -z "$path" ]; then
      target=$page
    else
      target=$(realpath -m "$dir/$path")
      case "$target/" in
        "$root"/*) ;;
        *) echo "FAIL: $shown links $link, outside the folder" >&2; broken=1; continue ;;
      esac
      if [ ! -e "$target" ]; then
        echo "FAIL: $shown links $link, which does not exist" >&2
        broken=1
        continue
      fi
    fi
    if [ -n "$anchor" ] && ! anchors_of "$target" | grep -qxF -- "$anchor"; then
      echo "FAIL: $shown links $link, which has no heading for #$anchor" >&2
      broken=1
    fi
  done < <(links_of "$page")
done < <(find "$root" -name '*.md' -print0 | sort -z)

[ "$checked" -gt 0 ] || { echo "FAIL: no relative link found under $root" >&2; exit 1; }
[ "$broken" -eq 0 ] || exit 1
echo "all $checked relative links resolve"
