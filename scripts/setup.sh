#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine: the i386
# architecture, Wine (32-bit, and wine64 for the 64-bit prefix), the mingw-w64
# i686 and x86-64 compilers and tools (widl among them), the standard COM IDL
# files widl imports (libwine-dev), CMake, the googletest sources, and clang,
# lld and llvm (llvm-dlltool makes the import libraries for Microsoft's linker;
# the package test links with lld-link the way that linker does; the libraries
# are also built with clang and lld, and checked with clang-tidy:
# scripts/clang-check.sh). Quick when everything is present already.
set -euo pipefail

packages=(wine wine32:i386 wine64 g++-mingw-w64-i686 gcc-mingw-w64-i686 g++-mingw-w64-x86-64-posix
          gcc-mingw-w64-x86-64-posix mingw-w64-tools libwine-dev cmake googletest zip unzip clang lld llvm clang-tidy)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The -posix compiler variants are alternatives inside the mingw packages.
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
