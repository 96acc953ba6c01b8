#!/usr/bin/env bash
# Builds the release zip from a build tree, unpacks it into a fresh folder
# with a fresh Wine prefix, and uses it from there alone: registers the
# simulation server from the unpacked folder, runs the monitor and the example
# host, registers and removes the OPC proxy DLL (shipped unregistered), and
# links a program against the package's headers and import libraries that
# checks the version resources. The package is made of the build's own
# bitness (its wine-arch file tells: bin/x86 and lib/x86 in a 32-bit prefix, or
# bin/x64 and lib/x64 in a 64-bit one).
# Usage: test_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
wine_arch=$(cat "$build/wine-arch" 2>/dev/null || echo win32)
if [ "$wine_arch" = win64 ]; then arch=x64; cc_default=x86_64-w64-mingw32-gcc-posix
else arch=x86; cc_default=i686-w64-mingw32-gcc-posix; fi
work=$(mktemp -d)
prefix="$work/wineprefix"
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt" | head -n1)
DIST_DIR="$work/dist" ARCHS=$arch BUILD_DIR="$build" BUILD_DIR_X64="$build" "$src/scripts/package.sh" --no-build
zip="$work/dist/tagwire-tallybox-$version.zip"
[ -f "$zip" ] || fail "package.sh made no $zip"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
pkg="$work/unpacked/tagwire-tallybox-$version"
for f in bin/$arch/tagwire.dll bin/$arch/tallybox.dll bin/$arch/simserver.dll bin/$arch/tagwire_opcproxy.dll \
         bin/$arch/osftool.exe bin/$arch/monitor.exe bin/$arch/c_host.exe docs/opc-proxy.md \
         bin/$arch/monitor-example.osf include/tagwire/tagwire.h include/tallybox/tallybox.h \
         include/tallybox/tallybox_labview.h lib/$arch/libtagwire.dll.a lib/$arch/tagwire.lib lib/$arch/tagwire.def \
         lib/$arch/libtallybox.dll.a lib/$arch/tallybox.lib lib/$arch/tallybox.def docs/getting-started.md \
         docs/api-tagwire.md docs/api-tallybox.md examples/c_host/c_host.c README.md; do
  [ -f "$pkg/$f" ] || fail "the package lacks $f"
done
# Every binary of the folder is of the folder's bitness.
objdump=${cc_default%-gcc-posix}-objdump
machine=$([ "$arch" = x64 ] && echo i386:x86-64 || echo i386)
for f in "$pkg/bin/$arch"/*.dll "$pkg/bin/$arch"/*.exe; do
  "$objdump" -f "$f" | grep -q "architecture: $machine," || \
    fail "$(basename "$f") in bin/$arch is not a $machine binary: $("$objdump" -f "$f" | grep architecture)"
done
# The x64 .def names every export plainly; the x86 one also its stdcall alias.
if [ "$arch" = x64 ]; then
  ! grep -q '@' "$pkg/lib/x64/tagwire.def" || fail "lib/x64/tagwire.def names decorated exports"
else
  grep -q '_OPCconnect@4' "$pkg/lib/x86/tagwire.def" || fail "lib/x86/tagwire.def lacks the stdcall aliases"
fi

run() { (cd "$pkg/bin/$arch" && "$src/scripts/wine-run.sh" --prefix "$prefix" --arch "$wine_arch" "$@"); }

run regsvr32 /s "Z:$pkg/bin/$arch/simserver.dll" </dev/null >"$work/regsvr32.log" 2>&1 || fail "regsvr32 of the unpacked simserver.dll failed"

# The monitor from the package: changing values with good quality.
out=$(run monitor.exe --changes 20 --seconds 30 | tr -d '\r') || fail "monitor exited $?: $out"
lines=$(printf '%s\n' "$out" | grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} UTC  TagwireSim/[A-Za-z]+/[A-Za-z0-9.]+ = .*  GOOD  read 0x00000000 S_OK  write 0x00000000 S_OK$' || true)
[ "$lines" -eq 20 ] || fail "expected 20 change lines from the monitor, got $lines: $out"
ramps=$(printf '%s\n' "$out" | grep ' TagwireSim/Live/Sim.Ramp = ' | sed 's/.* = \([^ ]*\) .*/\1/' | sort -u | wc -l)
[ "$ramps" -ge 2 ] || fail "the ramp did not move: $out"

# The OPC proxy: unregistered as shipped; regsvr32 from the package registers
# it for IOPCServer, and regsvr32 /u removes it again.
proxy_key='HKCR\Interface\{39C13A4D-011E-11D0-9675-0020AFD8ADB3}\ProxyStubClsid32'
proxy_clsid='{17FA7E5F-45EF-483B-ADE6-7E89DBB6C8DB}'
proxy_registration() { run reg query "$proxy_key" </dev/null 2>/dev/null | tr -d '\r' || true; }
proxy_registration | grep -qi "$proxy_clsid" && fail "the OPC proxy is registered before anyone registered it"
run regsvr32 /s "Z:$pkg/bin/$arch/tagwire_opcproxy.dll" </dev/null >>"$work/regsvr32.log" 2>&1 || \
  fail "regsvr32 of the unpacked tagwire_opcproxy.dll failed"
proxy_registration | grep -qi "$proxy_clsid" || fail "regsvr32 did not register the OPC proxy for IOPCServer"
run regsvr32 /u /s "Z:$pkg/bin/$arch/tagwire_opcproxy.dll" </dev/null >>"$work/regsvr32.log" 2>&1 || \
  fail "regsvr32 /u of the unpacked tagwire_opcproxy.dll failed"
proxy_registration | grep -qi "$proxy_clsid" && fail "regsvr32 /u left the OPC proxy registered"

# The example host from the package.
host=$(run c_host.exe | tr -d '\r') || fail "c_host exited $?: $host"
printf '%s\n' "$host" | grep -q 'c_host: wrote 1234 to TagwireSim/Static/Static.I4 and read it back' || \
  fail "c_host did not read its write back: $host"

# Headers and import libraries: one program linked against the .dll.a files,
# one against the .lib files.
cc=${CC_MINGW:-$cc_default}
"$cc" -std=c99 -o "$pkg/bin/$arch/probe_a.exe" "$src/tests/package/version_probe.c" -I"$pkg/include" -L"$pkg/lib/$arch" \
    -ltagwire -ltallybox -lversion -static-libgcc || fail "linking against the .dll.a import libraries failed"
"$cc" -std=c99 -o "$pkg/bin/$arch/probe_lib.exe" "$src/tests/package/version_probe.c" -I"$pkg/include" \
    "$pkg/lib/$arch/tagwire.lib" "$pkg/lib/$arch/tallybox.lib" -lversion -static-libgcc || \
    fail "linking against the .lib import libraries failed"
for probe in probe_a.exe probe_lib.exe; do
  got=$(run "$probe" tagwire.dll tallybox.dll simserver.dll tagwire_opcproxy.dll osftool.exe monitor.exe | tr -d '\r') || \
    fail "$probe exited $?: $got"
  for f in tagwire.dll tallybox.dll simserver.dll tagwire_opcproxy.dll osftool.exe monitor.exe; do
    printf '%s\n' "$got" | grep -qx "$f $version.0 product $version.0" || \
      fail "$f does not carry version $version.0 ($probe): $got"
  done
  printf '%s\n' "$got" | grep -qx 'tagwire filter mode 3' || fail "tagwire call through the import library: $got"
  printf '%s\n' "$got" | grep -qx 'tallybox count 2' || fail "tallybox calls through the import library: $got"
done
echo "package test passed: $zip"
