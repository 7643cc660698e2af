#!/bin/bash
# Builds the command as an Android NDK user builds it for a 32-bit ARM Android
# 4.4 phone: the NDK's own CMake toolchain file with docs/building.md's line,
# for armeabi-v7a at android-19 with the static libc++, linked dynamically
# against the phone's /system/lib/libc.so, libm.so and libdl.so through
# /system/bin/linker. The NDK is a stand-in assembled in build-kitkat/ndk/ from
# what NDK r22 ships and third_party/ndk-r22-arm-api19/ carries (its CMake
# files, Bionic's API 19 headers, import stubs and start files, the
# android_support headers and library, libunwind, libatomic and the libgcc
# script), with Debian's clang 14 and lld in place of its prebuilt compilers,
# NDK r22's compiler-rt builtins in place of libgcc_real.a, and LLVM's libc++
# and the patched libc++abi of third_party/llvm-runtimes/, built here
# (cmake/bionic-runtimes/), in place of its libc++_static.a and libc++abi.a;
# the stand-in's libc++ headers are the ones those are built from, with the
# ABI namespace __ndk1 set at the top of __config, as an NDK's are.
#   tools/build-kitkat-binary.sh
# writes build-kitkat/readonly_probe-armeabi-v7a-android19 (stripped) and
# prints its path (and nothing else on standard output). Beside it, for the
# tests: build-kitkat/test/readonly_probe, the same file with its interpreter
# named /proc/self/fd/9 (kitkat_start, tests/support/, opens the linker there),
# and build-kitkat/test/property-area, an empty property area.
#   tools/build-kitkat-binary.sh --reads DIR
# builds the same and prints, instead, the files under DIR that the compiles
# read, relative to DIR (the refresh scripts keep exactly those).
# Environment: ANDROID_API19 and LLVM_RUNTIMES name other copies of the NDK
# subset's headers and of the runtime sources (the refresh scripts' fuller
# copies), BUILD_DIR another build folder (default build-kitkat), JOBS the
# parallel jobs (default 2), NEON=TRUE for NDK r22's default of armeabi-v7a
# (NEON and 32 double registers, which not every armeabi-v7a phone has).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
reads=
if [ "${1:-}" = --reads ]; then
  reads=$(realpath "$2")
fi
build=$(realpath -m "${BUILD_DIR:-build-kitkat}")
jobs=${JOBS:-2}
subset=$root/third_party/ndk-r22-arm-api19
headers=$(realpath "${ANDROID_API19:-$subset}")
runtimes=$(realpath "${LLVM_RUNTIMES:-$root/third_party/llvm-runtimes}")

tools/install-deps.sh bionic >&2
# LLVM's libc++ and libc++abi.
cmake -S cmake/bionic-runtimes -B "$build/runtimes" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armv7a-linux-androideabi19.cmake" \
  -DANDROID_API19="$headers" -DLLVM_RUNTIMES="$runtimes" >/dev/null
cmake --build "$build/runtimes" -j "$jobs" >&2

# The stand-in NDK, in NDK r22's layout; symbolic links to what is carried.
ndk=$build/ndk
prebuilt=$ndk/toolchains/llvm/prebuilt/linux-x86_64
sysroot=$prebuilt/sysroot
rm -rf "$ndk"
mkdir -p "$prebuilt/bin" "$sysroot/usr/include/c++/v1" "$sysroot/usr/local" \
  "$sysroot/usr/lib/arm-linux-androideabi"
ln -s "$subset/source.properties" "$subset/build" "$ndk/"
for entry in "$headers"/sysroot/usr/include/*; do
  [ "${entry##*/}" = c++ ] || ln -s "$entry" "$sysroot/usr/include/"
done
ln -s "$runtimes"/libcxx/include/* "$sysroot/usr/include/c++/v1/"
rm "$sysroot/usr/include/c++/v1/__config"
{ echo '#define _LIBCPP_ABI_NAMESPACE __ndk1'; cat "$runtimes/libcxx/include/__config"; } \
  >"$sysroot/usr/include/c++/v1/__config"
ln -s "$headers/support/include" "$sysroot/usr/local/include"
lib=$sysroot/usr/lib/arm-linux-androideabi
ln -s "$subset/sysroot/usr/lib/arm-linux-androideabi/19" "$lib/19"
ln -s "$subset"/sysroot/usr/lib/arm-linux-androideabi/*.a "$lib/"
ln -s "$build/runtimes/libc++.a" "$lib/libc++_static.a"
ln -s "$build/runtimes/libc++abi.a" "$lib/libc++abi.a"
cp -R "$subset/toolchain/lib" "$subset/toolchain/arm-linux-androideabi" "$prebuilt/"
ln -s "$runtimes/compiler-rt/libclang_rt.builtins-arm-android.a" \
  "$prebuilt/lib/gcc/arm-linux-androideabi/4.9.x/armv7-a/thumb/libgcc_real.a"
# Debian's clang run from its own folder, so that it finds its own resource
# folder (the toolchain file passes -no-canonical-prefixes), looking for the
# linker and start files in the stand-in's bin; the NDK's clang++ defaults to
# libc++, Debian's does not.
for tool in clang clang++; do
  stdlib=
  [ "$tool" = clang ] || stdlib=" -stdlib=libc++"
  printf '#!/bin/sh\nexec /usr/lib/llvm-14/bin/%s%s -B "%s" "$@"\n' "$tool" "$stdlib" "$prebuilt/bin" \
    >"$prebuilt/bin/$tool"
  chmod 755 "$prebuilt/bin/$tool"
done
for tool in ld.lld llvm-ar llvm-ranlib llvm-strip llvm-nm; do
  ln -s "/usr/bin/$tool-14" "$prebuilt/bin/$tool"
done
ln -s ld.lld "$prebuilt/bin/ld"

# The NDK line of docs/building.md, and no NEON unless asked for.
cmake -S . -B "$build/command" \
  -DCMAKE_TOOLCHAIN_FILE="$ndk/build/cmake/android.toolchain.cmake" \
  -DANDROID_ABI=armeabi-v7a -DANDROID_PLATFORM=android-19 -DANDROID_STL=c++_static \
  -DANDROID_ARM_NEON="${NEON:-FALSE}" \
  -DCMAKE_BUILD_TYPE=Release -DREADONLY_PROBE_TESTS=OFF >/dev/null
if ! cmake --build "$build/command" -j "$jobs" >"$build/command.log" 2>&1; then
  cat "$build/command.log" >&2
  # The libc++ headers carried are only those the build reads.
  header=$(sed -n "s/.*fatal error: '\([^'./]*\)' file not found.*/\1/p" "$build/command.log" | head -n 1)
  [ -z "$header" ] || echo "build-kitkat-binary: <$header> is not among the carried libc++ headers" \
    "(third_party/llvm-runtimes/libcxx/include): run tools/refresh-llvm-runtimes.sh and commit what it adds" >&2
  exit 1
fi
cat "$build/command.log" >&2

if [ -n "$reads" ]; then
  # The compilers' dependency files name every header and source read (the
  # command's own, relative to its build folder; the runtimes' absolute).
  find "$build/command" "$build/runtimes" -name '*.d' -exec sed 's/\\$//' {} + | tr -s ' ' '\n' |
    grep -v -e ':$' -e '^$' | sort -u | (cd "$build/command" && xargs -d '\n' realpath -m) |
    sort -u | while read -r path; do
      case $path in "$reads"/*) echo "${path#"$reads"/}" ;; esac
    done
  exit 0
fi
# What every armeabi-v7a phone runs: no NEON instruction and no double
# register beyond d15 (VFPv3-D16), but for the unwinder's saving and restoring
# of d16-d31, which runs only for a frame that uses them. NDK r22's default
# (NEON) fails this: its code copies through d16.
if [ "${NEON:-FALSE}" = FALSE ]; then
  beyond=$(llvm-objdump-14 -d --no-show-raw-insn "$build/command/readonly_probe" |
    grep -E '\bq([0-9]|1[0-5])\b|\bv(ld|st)[1-4]\.|\bv[a-z]+\.[isup](8|16|32|64)\b|\bd(1[6-9]|2[0-9]|3[01])\b' |
    grep -vE 'v(ld|st)mia\s+r0, \{d16, d17, d18, d19, d20, d21, d22, d23, d24, d25, d26, d27, d28, d29, d30, d31\}$' ||
    true)
  [ -z "$beyond" ] || {
    echo "build-kitkat-binary: the command uses NEON or d16-d31, which not every armeabi-v7a phone has:" >&2
    echo "$beyond" | head -n 5 >&2
    exit 1
  }
fi
binary=$build/readonly_probe-armeabi-v7a-android19
llvm-strip-14 -o "$binary" "$build/command/readonly_probe"

# The test copy: its interpreter's name, /system/bin/linker, becomes
# /proc/self/fd/9 (as long, padded with zero bytes), every other byte kept.
mkdir -p "$build/test"
copy=$build/test/readonly_probe
cp "$binary" "$copy"
read -r offset size < <(llvm-readelf-14 -lW "$binary" | awk '$1 == "INTERP" { print $2, $5 }')
[ "$(dd if="$binary" bs=1 skip=$((offset)) count=18 status=none)" = /system/bin/linker ] ||
  { echo "build-kitkat-binary: no /system/bin/linker interpreter in $binary" >&2; exit 1; }
head -c $((size)) /dev/zero | dd of="$copy" bs=1 seek=$((offset)) conv=notrunc status=none
printf /proc/self/fd/9 | dd of="$copy" bs=1 seek=$((offset)) conv=notrunc status=none
# KitKat's property area: a header (version 20 at its first word, the magic
# "PROP" at its third, version 0xfc6ed0ab at its fourth) and zeros, 128 KiB.
area=$build/test/property-area
head -c 131072 /dev/zero >"$area"
printf '\x14\x00\x00\x00\x00\x00\x00\x00PROP\xab\xd0\x6e\xfc' | dd of="$area" conv=notrunc status=none
chmod 644 "$area"
echo "$binary"
