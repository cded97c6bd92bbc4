#!/usr/bin/env bash
# Builds the driver's core for Windows (the real kernel headers of mingw-w64, clang's Windows
# target for structured exception handling) and links it into a native-subsystem vhubdrv.sys
# with no C or C++ runtime, then checks the image's imports and the INF text that the updater's
# probes rely on. This is a compile-and-link check: nothing here can load or run the driver.
#   driver/wdm/check.sh <driver source folder> <output folder>
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
mingw=/usr/x86_64-w64-mingw32/include
flags=(--target=x86_64-w64-mingw32 -std=c++17 -O2 -fms-extensions -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -Wall -Werror -Wno-unknown-pragmas -DKPORT_WDM
       # wdm.h defines these two intrinsics again for C++ (a known clash of its headers).
       -D__INTRINSIC_DEFINED_InterlockedBitTestAndSet -D__INTRINSIC_DEFINED_InterlockedBitTestAndReset
       -isystem "$mingw/ddk" -isystem "$mingw" -I"$src")
objects=()
for file in core/Bus.cc core/Child.cc core/Control.cc core/Translate.cc wdm/KportWdm.cc; do
  object="$out/$(basename "$file" .cc).o"
  clang++-14 "${flags[@]}" -c "$src/$file" -o "$object"
  objects+=("$object")
done
# -nostdlib: any use of a C or C++ runtime fails the link.
x86_64-w64-mingw32-gcc -shared -nostdlib -Wl,--subsystem,native -Wl,--entry,DriverEntry \
  -o "$out/vhubdrv.sys" "${objects[@]}" -lntoskrnl -lusbd -lwmilib -lhal

headers=$(x86_64-w64-mingw32-objdump -p "$out/vhubdrv.sys")
fail() { echo "check: $*" >&2; exit 1; }
grep -q 'Subsystem[[:space:]]*00000001[[:space:]]*(NT native)' <<<"$headers" || fail "not a native image"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    ntoskrnl.exe|USBD.SYS|WMILIB.SYS|HAL.dll) ;;
    *) fail "unexpected import from $dll" ;;
  esac
done
grep -qw ntoskrnl.exe <<<"$imports" || fail "no import from ntoskrnl.exe"
grep -qw USBD.SYS <<<"$imports" || fail "no import from USBD.SYS"
# Structured exception handling of the user-memory copies.
grep -q '__C_specific_handler' <<<"$headers" || fail "no exception handler imported"

inf="$src/wdm/vhubdrv.inf"
grep -qiE '^[[:space:]]*%[A-Za-z]+%[[:space:]]*=[[:space:]]*Vhub_Device,[[:space:]]*\*vusb_device120[[:space:]]*\r?$' "$inf" ||
  fail "INF lacks the hardware id *vusb_device120"
grep -qiE '^[[:space:]]*AddService[[:space:]]*=[[:space:]]*vhubdrv,' "$inf" || fail "INF lacks the service vhubdrv"
grep -qiE '^[[:space:]]*Provider[[:space:]]*=[[:space:]]*"KemRod"' "$inf" || fail "INF lacks the provider KemRod"
grep -qiE '^[[:space:]]*DriverVer[[:space:]]*=[[:space:]]*[^,]+,[[:space:]]*[0-9]+(\.[0-9]+){3}' "$inf" ||
  fail "INF lacks a four-part DriverVer"
grep -qF 'HKR,,Security,,"D:P(A;;GA;;;SY)(A;;GA;;;BA)"' "$inf" || fail "INF lacks the device's security"
echo "vhubdrv.sys: native image importing only $imports"
