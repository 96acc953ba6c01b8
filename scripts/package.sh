#!/usr/bin/env bash
# Builds the release package dist/tagwire-tallybox-<version>.zip: the two DLLs
# with their headers, import libraries (.dll.a for mingw, .lib for Microsoft's
# linker, made by scripts/make-import-libs.sh) and .def files, osftool, the
# monitor with its example configuration, the simulation server, the OPC
# proxy/stub DLL (unregistered), the example host, the guide, the example
# sources and a README for users (packaging/README.md).
#
# Usage: scripts/package.sh [--no-build]
#   BUILD_DIR  build folder to take the binaries from (default: build)
#   DIST_DIR   folder the zip is written to (default: dist)
#   --no-build package what BUILD_DIR holds, without running setup and build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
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
  BUILD_DIR="$build" "$root/scripts/build.sh" tagwire tallybox simserver simserver_exe opcproxy osftool monitor c_host
fi

bin="$build/bin"
name="tagwire-tallybox-$version"
binaries=(tagwire.dll tallybox.dll simserver.dll simserver.exe tagwire_opcproxy.dll osftool.exe monitor.exe monitor-example.osf
          c_host.exe)
missing=()
for f in "${binaries[@]}"; do
  [ -f "$bin/$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: not built yet in $bin: ${missing[*]}" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/$name"
mkdir -p "$stage/bin" "$stage/include/tagwire" "$stage/include/tallybox" "$stage/include/simserver" \
         "$stage/lib" "$stage/docs" "$stage/examples"

for f in "${binaries[@]}"; do cp "$bin/$f" "$stage/bin/"; done
# The build keeps debugging information; the package does not need it.
strip=${STRIP:-i686-w64-mingw32-strip}
for f in "$stage"/bin/*.exe "$stage"/bin/*.dll; do "$strip" --strip-debug "$f"; done
cp "$root/tagwire/tagwire.h" "$stage/include/tagwire/"
cp "$root/tallybox/tallybox.h" "$root/tallybox/tallybox_labview.h" "$stage/include/tallybox/"
cp "$root/tools/simserver/simserver_control.h" "$stage/include/simserver/"
cp "$root/tagwire/tagwire.def" "$root/tallybox/tallybox.def" "$stage/lib/"
cp "$root/tools/monitor/monitor-example.txt" "$stage/examples/"
for example in "$root"/examples/*/; do
  example_name=$(basename "$example")
  mkdir -p "$stage/examples/$example_name"
  find "$example" -maxdepth 1 -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.md' \) \
       -exec cp {} "$stage/examples/$example_name/" \;
done
cp "$root"/docs/*.md "$stage/docs/"
rm -f "$stage/docs/README-draft.md"
# The guide links osftool's own description; in the package it sits beside the guide.
cp "$root/tools/osftool/README.md" "$stage/docs/osftool.md"
sed -i 's|(\.\./tools/osftool/README\.md)|(osftool.md)|g' "$stage"/docs/*.md
# The package has its own README, for users (the developer README names
# scripts of the source tree).
sed "s/@VERSION@/$version/g" "$root/packaging/README.md" > "$stage/README.md"

# Import libraries: libNAME.dll.a for mingw, NAME.lib in the short import
# format for Microsoft's linker (see make-import-libs.sh).
for dll in tagwire tallybox; do
  "$root/scripts/make-import-libs.sh" "$stage/bin/$dll.dll" "$root/$dll/$dll.def" i386 "$stage/lib"
done

mkdir -p "$dist"
zip_file="$dist/$name.zip"
rm -f "$zip_file"
(cd "$work" && zip -qr "$zip_file" "$name")
echo "package: $zip_file"
