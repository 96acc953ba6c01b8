#!/usr/bin/env bash
# Builds the release zip from a build tree, unpacks it into a fresh folder
# with a fresh Wine prefix, and uses it from there alone: checks the links of
# its pages and that they name no path of the source tree, checks that the OPC
# proxy DLL is shipped unregistered and that regsvr32 registers and removes it,
# types the four commands of its README at its top folder (register the
# simulation server, the local one, and the proxy; watch; write), runs the
# example host, builds the example hosts with their READMEs' build lines and
# runs them, links a program against the package's headers and import libraries
# that checks the version resources, checks that the import libraries carry no
# folder names, and links one the way Microsoft's linker does (lld-link,
# /safeseh) against the .lib files alone. The package is made of the build's
# own bitness (its wine-arch file tells: bin/x86 and lib/x86 in a 32-bit prefix,
# or bin/x64 and lib/x64 in a 64-bit one).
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
for f in bin/$arch/tagwire.dll bin/$arch/tallybox.dll bin/$arch/simserver.dll bin/$arch/simserver.exe \
         bin/$arch/tagwire_opcproxy.dll bin/$arch/osftool.exe bin/$arch/monitor.exe bin/$arch/c_host.exe \
         docs/opc-proxy.md bin/$arch/monitor-example.osf include/tagwire/tagwire.h include/tallybox/tallybox.h \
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

head -n1 "$pkg/README.md" | grep -qx "# tagwire and tallybox $version" || \
  fail "the package's README does not name version $version: $(head -n1 "$pkg/README.md")"

# Every relative link of the packaged pages resolves inside the package, and no
# page names a script, build folder or test of the source tree.
"$src/tests/package/check_links.sh" "$pkg" || fail "the packaged pages have broken links"
"$src/tests/package/check_tree_paths.sh" "$pkg" || fail "the packaged pages name paths the package does not hold"

run() { (cd "$pkg/bin/$arch" && "$src/scripts/wine-run.sh" --prefix "$prefix" --arch "$wine_arch" "$@"); }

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

# The package's own README: its four commands, typed into a command prompt at
# the package root. The first two register the simulation server (the local
# one, which the example configuration names) and the OPC proxy it needs
# (regsvr32 silent); the watch stops after 20 changes, its time and the write's
# wait for the read-back becoming the deadline.
# The steps name the 32-bit programs (bin\\x86); a 64-bit package takes the same
# steps in bin\\x64, as the README says.
steps=$(awk '/^```bat/ { inside = 1; next } inside && /^```/ { exit } inside' "$pkg/README.md" | tr -d '\r' | \
        sed "s/bin\\\\x86\\\\/bin\\\\$arch\\\\/")
[ "$(printf '%s\n' "$steps" | grep -c .)" -eq 4 ] || fail "the README has not its four commands (two registrations, watch, write): $steps"
step() { printf '%s\n' "$steps" | sed -n "$1p"; }
at_root() { (cd "$pkg" && "$src/scripts/wine-run.sh" --prefix "$prefix" --arch "$wine_arch" cmd /c "$1"); }
register=$(step 1)
case "$register" in *simserver.exe\ /RegServer) ;; *) fail "the README's first step does not register the server: $register" ;; esac
registered=$(at_root "$register" </dev/null 2>&1 | tr -d '\r') || fail "the README's step '$register' failed at the package root: $registered"
printf '%s\n' "$registered" | grep -q '^simserver: registered the local simulation server (TagwireSimExe.DA30.1' || \
  fail "the README's step '$register' does not say what it registered: $registered"
proxy=$(step 2)
case "$proxy" in regsvr32\ *tagwire_opcproxy.dll) ;; *) fail "the README's second command does not register the proxy: $proxy" ;; esac
at_root "regsvr32 /s ${proxy#regsvr32 }" </dev/null >>"$work/regsvr32.log" 2>&1 || \
  fail "the README's step '$proxy' failed at the package root"
proxy_registration | grep -qi "$proxy_clsid" || fail "the README's step '$proxy' did not register the OPC proxy"

# The monitor: changing values with good quality.
out=$(at_root "$(step 3) --changes 20 --seconds 30" | tr -d '\r') || fail "the README's step '$(step 3)' exited $?: $out"
lines=$(printf '%s\n' "$out" | grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} UTC  TagwireSim/[A-Za-z]+/[A-Za-z0-9.]+ = .*  GOOD  read 0x00000000 S_OK  write 0x00000000 S_OK$' || true)
[ "$lines" -eq 20 ] || fail "expected 20 change lines from the monitor, got $lines: $out"
ramps=$(printf '%s\n' "$out" | grep ' TagwireSim/Live/Sim.Ramp = ' | sed 's/.* = \([^ ]*\) .*/\1/' | sort -u | wc -l)
[ "$ramps" -ge 2 ] || fail "the ramp did not move: $out"
out=$(at_root "$(step 4) --seconds 30" | tr -d '\r') || fail "the README's step '$(step 4)' exited $?: $out"
printf '%s\n' "$out" | grep -qE ' TagwireSim/Static/Static\.I4 = 4711  GOOD  read 0x00000000 S_OK  write 0x00000000 S_OK$' || \
  fail "the README's step '$(step 4)' did not read its write back: $out"

# The example host from the package.
host=$(run c_host.exe | tr -d '\r') || fail "c_host exited $?: $host"
printf '%s\n' "$host" | grep -q 'c_host: wrote 1234 to TagwireSim/Static/Static.I4 and read it back' || \
  fail "c_host did not read its write back: $host"

# The example hosts as shipped, built at the package root with the mingw line
# of their READMEs for this bitness, as typed, and run beside the DLLs.
readme_build_line() {  # README, the output it names
  awk '/^```sh/ { inside = 1; next } inside && /^```/ { inside = 0 } inside' "$pkg/examples/$1/README.md" | \
    grep "^${cc_default%-posix} .* -o bin/$arch/$2 " | sed 's/[[:space:]]*#.*$//'
}
for example in "tallybox_demo tallybox_demo.exe" "c_host my_c_host.exe"; do
  read -r folder output <<<"$example"
  line=$(readme_build_line "$folder" "$output")
  [ -n "$line" ] || fail "examples/$folder/README.md has no mingw build line for bin/$arch"
  (cd "$pkg" && eval "$line") || fail "examples/$folder/README.md's build line fails at the package root: $line"
done
demo=$(run tallybox_demo.exe | tr -d '\r') || fail "the shipped tallybox example exited $?: $demo"
printf '%s\n' "$demo" | grep -qx 'all steps succeeded' || fail "the shipped tallybox example: $demo"
own_host=$(run my_c_host.exe | tr -d '\r') || fail "the c_host built from its README exited $?: $own_host"
printf '%s\n' "$own_host" | grep -q 'c_host: wrote 1234 to TagwireSim/Static/Static.I4 and read it back' || \
  fail "the c_host built from its README did not read its write back: $own_host"
cc=${CC_MINGW:-$cc_default}

# Headers and import libraries: one program linked against the .dll.a files,
# one against the .lib files.
"$cc" -std=c99 -o "$pkg/bin/$arch/probe_a.exe" "$src/tests/package/version_probe.c" -I"$pkg/include" -L"$pkg/lib/$arch" \
    -ltagwire -ltallybox -lversion -static-libgcc || fail "linking against the .dll.a import libraries failed"
"$cc" -std=c99 -o "$pkg/bin/$arch/probe_lib.exe" "$src/tests/package/version_probe.c" -I"$pkg/include" \
    "$pkg/lib/$arch/tagwire.lib" "$pkg/lib/$arch/tallybox.lib" -lversion -static-libgcc || \
    fail "linking against the .lib import libraries failed"
for probe in probe_a.exe probe_lib.exe; do
  got=$(run "$probe" tagwire.dll tallybox.dll simserver.dll simserver.exe tagwire_opcproxy.dll osftool.exe monitor.exe | tr -d '\r') || \
    fail "$probe exited $?: $got"
  for f in tagwire.dll tallybox.dll simserver.dll simserver.exe tagwire_opcproxy.dll osftool.exe monitor.exe; do
    printf '%s\n' "$got" | grep -qx "$f $version.0 product $version.0" || \
      fail "$f does not carry version $version.0 ($probe): $got"
  done
  printf '%s\n' "$got" | grep -qx 'tagwire filter mode 3' || fail "tagwire call through the import library: $got"
  printf '%s\n' "$got" | grep -qx 'tallybox count 2' || fail "tallybox calls through the import library: $got"
done
# The import libraries carry no folder names of the machine that packaged
# them: member names are bare file names, and no member or symbol name holds
# a temporary or staging folder (GNU dlltool derives names from its output path).
for lib in "$pkg"/lib/$arch/*.lib "$pkg"/lib/$arch/*.dll.a; do
  members=$(llvm-ar t "$lib") || fail "llvm-ar cannot read $(basename "$lib")"
  [ -n "$members" ] || fail "$(basename "$lib") has no members"
  leaked=$({ printf '%s\n' "$members"; llvm-nm "$lib" | awk '{print $NF}'; } | \
           grep -Ei 'tmp|tagwire[-_]tallybox|[/\\]' || true)
  [ -z "$leaked" ] || fail "$(basename "$lib") carries folder names: $(printf '%s\n' "$leaked" | head -n3)"
done

# Microsoft's linker: a program without any C run-time, compiled by clang in
# mingw mode and linked by lld-link against tagwire.lib and tallybox.lib (on
# x86 with /safeseh, Visual Studio's default there); kernel32's few functions
# come from an import library of our own. Its stdcall call (x86:
# _OPCsetFilterMode@4) must import tagwire's plain export, its cdecl calls
# tallybox's names.
clang=${CLANG:-clang}
lld_link=${LLD_LINK:-lld-link}
llvm_dlltool=${LLVM_DLLTOOL:-llvm-dlltool}
if [ "$arch" = x64 ]; then
  clang_target=x86_64-w64-windows-gnu; link_machine=(/machine:x64); dlltool_machine=i386:x86-64
else
  clang_target=i686-w64-windows-gnu; link_machine=(/safeseh /machine:x86); dlltool_machine=i386
fi
"$clang" --target=$clang_target -O1 -ffreestanding -fno-stack-protector -I"$pkg/include" \
    -c "$src/tests/package/msvc_link_probe.c" -o "$work/msvc_link_probe.o" || fail "clang cannot compile the probe"
# (x64 has no stdcall decoration: the .def's @N go.)
if [ "$arch" = x64 ]; then sed 's/@[0-9]*$//' "$src/tests/package/msvc_probe_kernel32.def" > "$work/kernel32.def"
else cp "$src/tests/package/msvc_probe_kernel32.def" "$work/kernel32.def"; fi
"$llvm_dlltool" -m $dlltool_machine -k -d "$work/kernel32.def" -D kernel32.dll -l "$work/kernel32.lib"
link_log=$("$lld_link" /nologo "${link_machine[@]}" /subsystem:console /entry:probeEntry /nodefaultlib \
    /out:"$pkg/bin/$arch/probe_msvc.exe" "$work/msvc_link_probe.o" "$pkg/lib/$arch/tagwire.lib" "$pkg/lib/$arch/tallybox.lib" \
    "$work/kernel32.lib" 2>&1) || fail "lld-link ${link_machine[*]} rejects the package's .lib files: $link_log"
imports=$(llvm-objdump -p "$pkg/bin/$arch/probe_msvc.exe")
imported_from() {  # the names the probe imports from DLL $1
  printf '%s\n' "$imports" | awk -v dll="$1" '
    /DLL Name:/ { inside = ($3 == dll); next }
    inside && /^[[:space:]]*[0-9]+[[:space:]]+[A-Za-z_]/ { print $2 }
    inside && NF == 0 { inside = 0 }' | sort | tr '\n' ' '
}
[ "$(imported_from tagwire.dll)" = "OPCsetFilterMode " ] || \
  fail "the probe imports from tagwire.dll: $(imported_from tagwire.dll)"
[ "$(imported_from tallybox.dll)" = "getVectorItemCount storeNewData " ] || \
  fail "the probe imports from tallybox.dll: $(imported_from tallybox.dll)"
got=$(run probe_msvc.exe | tr -d '\r') || fail "probe_msvc.exe exited $?: $got"
printf '%s\n' "$got" | grep -qx 'tagwire filter mode 3' || fail "tagwire call through tagwire.lib: $got"
printf '%s\n' "$got" | grep -qx 'tallybox count 2' || fail "tallybox calls through tallybox.lib: $got"

echo "package test passed: $zip"
