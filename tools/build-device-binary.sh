#!/bin/bash
# Builds the command for a 32-bit ARM Android device without the NDK: the
# ARM build's command (build-arm/, cmake/arm-linux-gnueabihf.cmake: static,
# ARMv7-A, Thumb-2, VFPv3-D16), the very binary the ARM test stages run,
# stripped. It needs nothing of Android's userland, only its kernel.
#   tools/build-device-binary.sh
# writes build-arm/readonly_probe-armv7a-linux-gnueabihf-static and prints
# its path.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh device >&2
cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-arm --target readonly_probe -j "${JOBS:-2}" >&2
binary=build-arm/readonly_probe-armv7a-linux-gnueabihf-static
arm-linux-gnueabihf-strip -o "$binary" build-arm/readonly_probe
echo "$PWD/$binary"
