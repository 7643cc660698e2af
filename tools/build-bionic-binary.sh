#!/bin/bash
# Builds the command for a 32-bit ARM Android 4.4 device linked statically
# against Bionic, Android's own C library, with no NDK: clang 14 and lld for
# armv7a-linux-androideabi19 (cmake/armv7a-linux-androideabi19.cmake: ARMv7-A,
# Thumb-2, VFPv3-D16, softfp), Bionic's API 19 headers
# (third_party/ndk-r22-arm-api19/), and the static Bionic, compiler-rt
# builtins and LLVM runtime sources of third_party/bionic-arm-static/.
# First LLVM's libunwind, libc++abi and libc++ (cmake/bionic-runtimes/, into
# build-bionic/runtimes/), then the command (build-bionic/, RelWithDebInfo as
# the glibc device binary), stripped.
#   tools/build-bionic-binary.sh
# writes build-bionic/readonly_probe-armv7a-linux-androideabi19-static and
# prints its path (and nothing else on standard output).
#   tools/build-bionic-binary.sh --reads DIR
# builds the same and prints, instead, the files under DIR that the compiles
# read, relative to DIR (the refresh scripts keep exactly those).
# Environment: ANDROID_API19 and BIONIC_STATIC name other copies of the two
# third_party folders, BUILD_DIR another build folder (default build-bionic),
# JOBS the parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
reads=
if [ "${1:-}" = --reads ]; then
  reads=$(realpath "$2")
fi
build=$(realpath -m "${BUILD_DIR:-build-bionic}")
jobs=${JOBS:-2}
settings=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armv7a-linux-androideabi19.cmake")
[ -z "${ANDROID_API19:-}" ] || settings+=(-DANDROID_API19="$(realpath "$ANDROID_API19")")
[ -z "${BIONIC_STATIC:-}" ] || settings+=(-DBIONIC_STATIC="$(realpath "$BIONIC_STATIC")")

tools/install-deps.sh bionic >&2
cmake -S cmake/bionic-runtimes -B "$build/runtimes" "${settings[@]}" >/dev/null
cmake --build "$build/runtimes" -j "$jobs" >&2
cmake -S . -B "$build" "${settings[@]}" -DBIONIC_RUNTIMES_DIR="$build/runtimes" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREADONLY_PROBE_TESTS=OFF >/dev/null
cmake --build "$build" --target readonly_probe -j "$jobs" >&2

if [ -n "$reads" ]; then
  # The compilers' dependency files name every header and source read.
  find "$build" -name '*.d' -exec sed 's/\\$//' {} + | tr -s ' ' '\n' | grep -v -e ':$' -e '^$' |
    sort -u | (cd "$build" && xargs -d '\n' realpath -m) | sort -u | while read -r path; do
      case $path in "$reads"/*) echo "${path#"$reads"/}" ;; esac
    done
  exit 0
fi
binary=$build/readonly_probe-armv7a-linux-androideabi19-static
llvm-strip-14 -o "$binary" "$build/readonly_probe"
echo "$binary"
