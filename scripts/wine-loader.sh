# Sourced by the Wine scripts. TW_WINE_ARCH picks the kind of prefix and the Wine
# loader: win32 (the default; 32-bit programs, Wine's own "wine") or win64 (a 64-bit
# prefix, which runs 64-bit programs through Debian's wine64 loader and 32-bit ones
# too). Sets tw_wine to the loader and exports WINEARCH (and WINELOADER for win64).
TW_WINE_ARCH=${TW_WINE_ARCH:-win32}
case "$TW_WINE_ARCH" in
  win32)
    tw_wine=wine
    unset WINELOADER ;;
  win64)
    tw_wine=/usr/lib/wine/wine64
    [ -x "$tw_wine" ] || tw_wine=$(command -v wine64 || true)
    if [ -z "$tw_wine" ]; then
      echo "Wine's 64-bit loader was not found (Debian package wine64): run scripts/setup.sh" >&2
      exit 1
    fi
    export WINELOADER="$tw_wine"
    # Started with a fixed address-space layout (see wine64-fixed-layout.sh).
    export TW_WINE64_LOADER="$tw_wine"
    tw_wine="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64-fixed-layout.sh" ;;
  *)
    echo "TW_WINE_ARCH must be win32 or win64, not $TW_WINE_ARCH" >&2
    exit 2 ;;
esac
export WINEARCH="$TW_WINE_ARCH" TW_WINE_ARCH
