#!/usr/bin/env bash
# Builds the release package dist/tagwire-tallybox-<version>.zip: the two DLLs
# with their headers, import libraries (.dll.a for mingw, .lib for Microsoft's
# linker, made by scripts/make-import-libs.sh) and .def files, osftool, the
# monitor with its example configuration, the simulation server, the OPC
# proxy/stub DLL (unregistered), the example host, the guide, the example
# sources and a README for users (packaging/README.md). The binaries and import libraries
# of each bitness have folders of their own: bin/x86 and lib/x86 (32-bit),
# bin/x64 and lib/x64 (64-bit); the headers are the same for both.
#
# Usage: scripts/package.sh [--no-build]
#   ARCHS          bitnesses to package: "x86 x64" (default), "x86" or "x64"
#   BUILD_DIR      32-bit build folder to take the binaries from (default: build)
#   BUILD_DIR_X64  64-bit build folder (default: build-x64)
#   DIST_DIR       folder the zip is written to (default: dist)
#   --no-build     package what the build folders hold, without running setup and build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/archs.sh"
dist=${DIST_DIR:-$root/dist}
case "$dist" in /*) ;; *) dist="$root/$dist" ;; esac

build_first=1
for arg in "$@"; do
  case "$arg" in
    --no-build) build_first=0 ;;
    *) echo "package: unknown argument $arg (usage: scripts/package.sh [--no-build])" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n1)
if [ -z "$version" ]; then
  echo "package: no project version found in CMakeLists.txt" >&2
  exit 1
fi

if [ "$build_first" = 1 ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" tagwire tallybox simserver simserver_exe opcproxy osftool monitor c_host
fi

name="tagwire-tallybox-$version"
binaries=(tagwire.dll tallybox.dll simserver.dll simserver.exe tagwire_opcproxy.dll osftool.exe monitor.exe monitor-example.osf
          c_host.exe)
for arch in "${tw_archs[@]}"; do
  bin="$(tw_build_dir "$arch")/bin"
  missing=()
  for f in "${binaries[@]}"; do
    [ -f "$bin/$f" ] || missing+=("$f")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "package: not built yet in $bin: ${missing[*]}" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/$name"
mkdir -p "$stage/include/tagwire" "$stage/include/tallybox" "$stage/include/simserver" \
         "$stage/docs" "$stage/examples"

# mingw_prefix ARCH: the prefix of that bitness's mingw tools.
mingw_prefix() { if [ "$1" = x64 ]; then echo x86_64-w64-mingw32; else echo i686-w64-mingw32; fi; }
for arch in "${tw_archs[@]}"; do
  bin="$(tw_build_dir "$arch")/bin"
  mkdir -p "$stage/bin/$arch"
  for f in "${binaries[@]}"; do cp "$bin/$f" "$stage/bin/$arch/"; done
  # The build keeps debugging information; the package does not need it.
  strip=$(mingw_prefix "$arch")-strip
  for f in "$stage/bin/$arch"/*.exe "$stage/bin/$arch"/*.dll; do "$strip" --strip-debug "$f"; done
done
cp "$root/tagwire/tagwire.h" "$stage/include/tagwire/"
cp "$root/tallybox/tallybox.h" "$root/tallybox/tallybox_labview.h" "$stage/include/tallybox/"
cp "$root/tools/simserver/simserver_control.h" "$stage/include/simserver/"
cp "$root/tools/monitor/monitor-example.txt" "$stage/examples/"
for example in "$root"/examples/*/; do
  example_name=$(basename "$example")
  mkdir -p "$stage/examples/$example_name"
  find "$example" -maxdepth 1 -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.md' \) \
       -exec cp {} "$stage/examples/$example_name/" \;
done
cp "$root"/docs/*.md "$stage/docs/"
# The developer's guide is a map of the source tree, which the package does not hold.
rm -f "$stage/docs/README-draft.md" "$stage/docs/developing.md"
# Passages of the guide that only a source tree can follow (its scripts, build
# and tests) stand between a "<!-- source tree -->" and a
# "<!-- end source tree -->" line: the package's pages leave them out.
for page in "$stage"/docs/*.md; do
  opened=$(grep -c '^<!-- source tree -->$' "$page" || true)
  closed=$(grep -c '^<!-- end source tree -->$' "$page" || true)
  if [ "$opened" != "$closed" ]; then
    echo "package: $(basename "$page") has $opened source tree passages but $closed ends" >&2
    exit 1
  fi
  sed -i '/^<!-- source tree -->$/,/^<!-- end source tree -->$/d' "$page"
done
# The guide links osftool's own description; in the package it sits beside the guide.
cp "$root/tools/osftool/README.md" "$stage/docs/osftool.md"
sed -i 's|(\.\./tools/osftool/README\.md)|(osftool.md)|g' "$stage"/docs/*.md
# The package has its own README, for users (the developer README names
# scripts of the source tree).
sed "s/@VERSION@/$version/g" "$root/packaging/README.md" > "$stage/README.md"

# Import libraries and .def files, one folder per bitness: libNAME.dll.a for
# mingw, NAME.lib in the short import format for Microsoft's linker (see
# make-import-libs.sh). Each .def is the one the DLL links with, as
# cmake/DefFiles.cmake writes it (x64: plain names only).
for arch in "${tw_archs[@]}"; do
  lib="$stage/lib/$arch"
  mkdir -p "$lib"
  if [ "$arch" = x86 ]; then machine=i386; else machine=x64; fi
  for dll in tagwire tallybox; do
    cmake -DDEF="$root/$dll/$dll.def" -DARCH="$arch" -DFORM=LINK -DOUT="$lib/$dll.def" -P "$root/cmake/DefFiles.cmake"
    "$root/scripts/make-import-libs.sh" "$stage/bin/$arch/$dll.dll" "$lib/$dll.def" "$machine" "$lib"
  done
done

mkdir -p "$dist"
zip_file="$dist/$name.zip"
rm -f "$zip_file"
(cd "$work" && zip -qr "$zip_file" "$name")
echo "package: $zip_file"
