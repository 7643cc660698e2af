#!/usr/bin/env bash
# Refreshes third_party/ndk-r22-arm-api19/ from a fuller copy of the NDK r22
# sysroot for arm at API 19: exactly the headers that the Android API 19
# check's compiles read (the command, the reader headers and the check's own
# test files) and those that the NDK build's compiles read (the command and
# LLVM's C++ runtimes, tools/build-kitkat-binary.sh, built once in a scratch
# folder), the three import stubs and the licence notices, in the copy's own
# layout; libc++'s headers come from ../llvm-runtimes/ instead. Then, from NDK r22 itself (the denoland/android_ndk repository at
# the commit pinned below, read with git), what an NDK build for armeabi-v7a
# at android-19 needs beside them (tools/build-kitkat-binary.sh): the CMake
# toolchain files and source.properties, the API 19 start files and libc++
# script, libandroid_support.a, libunwind.a, libcompiler_rt-extras.a, and from
# the prebuilt toolchain the libgcc script with crtbegin.o and libatomic.a
# (under toolchain/). Last it rewrites SHA256SUMS, the sums of every file
# taken. Run it after changing an #include, then commit what changed; on an
# unchanged tree it changes nothing.
#   tools/refresh-ndk-subset.sh [COPY]    default: ../shared/platform/ndk-r22-arm-api19 beside the checkout
# ANDROID_NDK_GIT names a clone holding the commit (a git directory or work
# tree); else a clone without file contents is made from GitHub for the run.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
copy=$(realpath "${1:-$root/../shared/platform/ndk-r22-arm-api19}")
target=$root/third_party/ndk-r22-arm-api19
stubs=sysroot/usr/lib/arm-linux-androideabi/19
[ -f "$copy/sysroot/NOTICE" ] && [ -f "$copy/$stubs/libc.so" ] ||
  { echo "not an NDK r22 arm API 19 sysroot copy: $copy" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
staging=$work/staging

# NDK r22 path -> path here, for the NDK build's parts.
ndk_commit=401019bf85744311b26c88ced255cd53401af8b7
prebuilt=toolchains/llvm/prebuilt/linux-x86_64
ndk_lib=$prebuilt/sysroot/usr/lib/arm-linux-androideabi
thumb=lib/gcc/arm-linux-androideabi/4.9.x/armv7-a/thumb
ndk_parts=(source.properties build/cmake/abis.cmake build/cmake/android.toolchain.cmake
  build/cmake/compiler_id.cmake build/cmake/platforms.cmake build/cmake/system_libs.cmake)
declare -A ndk_renamed=(
  [$ndk_lib/19/crtbegin_dynamic.o]=sysroot/usr/lib/arm-linux-androideabi/19/crtbegin_dynamic.o
  [$ndk_lib/19/crtend_android.o]=sysroot/usr/lib/arm-linux-androideabi/19/crtend_android.o
  [$ndk_lib/19/libc++.a]=sysroot/usr/lib/arm-linux-androideabi/19/libc++.a
  [$ndk_lib/libandroid_support.a]=sysroot/usr/lib/arm-linux-androideabi/libandroid_support.a
  [$ndk_lib/libunwind.a]=sysroot/usr/lib/arm-linux-androideabi/libunwind.a
  [$ndk_lib/libcompiler_rt-extras.a]=sysroot/usr/lib/arm-linux-androideabi/libcompiler_rt-extras.a
  [$prebuilt/$thumb/libgcc.a]=toolchain/$thumb/libgcc.a
  [$prebuilt/$thumb/crtbegin.o]=toolchain/$thumb/crtbegin.o
  [$prebuilt/arm-linux-androideabi/lib/armv7-a/thumb/libatomic.a]=toolchain/arm-linux-androideabi/lib/armv7-a/thumb/libatomic.a
)
for part in "${ndk_parts[@]}"; do ndk_renamed[$part]=$part; done
if [ -n "${ANDROID_NDK_GIT:-}" ]; then
  ndk_git=$(git -C "$ANDROID_NDK_GIT" rev-parse --absolute-git-dir)
else
  echo "cloning denoland/android_ndk (no file contents)" >&2
  git clone -q --bare --filter=blob:none https://github.com/denoland/android_ndk "$work/ndk.git"
  ndk_git=$work/ndk.git
fi
for path in "${!ndk_renamed[@]}"; do
  mkdir -p "$(dirname "$staging/${ndk_renamed[$path]}")"
  git --git-dir="$ndk_git" show "$ndk_commit:$path" >"$staging/${ndk_renamed[$path]}"
done
{
  ANDROID_API19=$copy "$root/tools/check-android-api19.sh" --includes \
    "$root/probe/readonly_probe.cpp" "$root"/include/*.h "$root"/tests/tools/android-api19/*
  ANDROID_API19=$copy BUILD_DIR=$work/build-kitkat "$root/tools/build-kitkat-binary.sh" --reads "$copy"
  printf '%s\n' sysroot/NOTICE support/NOTICE "$stubs"/libc.so "$stubs"/libm.so "$stubs"/libdl.so
} | sort -u >"$work/files"
mapfile -t files <"$work/files"
for file in "${files[@]}"; do
  install -D -m 644 "$copy/$file" "$staging/$file"
done
rm -rf "$target/sysroot" "$target/support" "$target/build" "$target/toolchain"
mkdir -p "$target"
cp -R "$staging/sysroot" "$staging/support" "$staging/build" "$staging/toolchain" \
  "$staging/source.properties" "$target/"
(cd "$target" && find . -type f ! -name README.md ! -name SHA256SUMS -printf '%P\n' | sort |
  xargs -d '\n' sha256sum) >"$target/SHA256SUMS"
echo "refreshed $target: ${#files[@]} files from $copy, ${#ndk_renamed[@]} from NDK r22"
