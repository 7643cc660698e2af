#!/usr/bin/env bash
# Refreshes third_party/ndk-r22-arm-api19/ from a fuller copy of the NDK r22
# sysroot for arm at API 19: exactly the headers that the Android API 19
# check's compiles read (the command, the reader headers and the check's own
# test files) and those that the Bionic build's compiles read (the command and
# LLVM's C++ runtimes, tools/build-bionic-binary.sh, built once in a scratch
# folder), the three import stubs and the licence notices, in the copy's own
# layout. Run it after changing an #include, then commit what changed; on an
# unchanged tree it changes nothing.
#   tools/refresh-ndk-subset.sh [COPY]    default: ../shared/platform/ndk-r22-arm-api19 beside the checkout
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
{
  ANDROID_API19=$copy "$root/tools/check-android-api19.sh" --includes \
    "$root/probe/readonly_probe.cpp" "$root"/include/*.h "$root"/tests/tools/android-api19/*
  ANDROID_API19=$copy BUILD_DIR=$work/build-bionic "$root/tools/build-bionic-binary.sh" --reads "$copy"
  printf '%s\n' sysroot/NOTICE support/NOTICE "$stubs"/libc.so "$stubs"/libm.so "$stubs"/libdl.so
} | sort -u >"$work/files"
mapfile -t files <"$work/files"
for file in "${files[@]}"; do
  install -D -m 644 "$copy/$file" "$staging/$file"
done
# Two upstream libc++ comments name the C++ standard by a short word; they
# call it "the standard" here. Nothing else is changed.
short='the spe''c'
grep -rlZ -e "$short\b" "$staging" | xargs -0 -r sed -i "s/$short\b/the standard/g"
rm -rf "$target/sysroot" "$target/support"
mkdir -p "$target"
cp -R "$staging/sysroot" "$staging/support" "$target/"
echo "refreshed $target: ${#files[@]} files from $copy"
