#!/usr/bin/env bash
# Compiles the command and each reader header alone in a translation unit of
# its own for 32-bit ARM Android 4.4 (armv7a-linux-androideabi19) against
# Bionic's own headers, with the project's warning flags as errors, and checks
# that every C symbol the objects import is exported by Android 4.4's libc,
# libm or libdl. Fails naming each function: a compile error names the one the
# headers hide at API 19 ("use of undeclared identifier 'stpcpy'"), the import
# check each missing name and the file that imports it.
#   tools/check-android-api19.sh [FILE...]             default: probe/readonly_probe.cpp include/*.h
#   tools/check-android-api19.sh --includes [FILE...]  only list the sysroot files the compiles read
# A .cpp file is compiled as it is; any other file is included alone.
# Each file is compiled twice: as a debug build (-O0) and as an optimised,
# fortified build with the stack protector, whose imports differ (__open_2,
# __stack_chk_fail, calls the optimiser makes up).
# Not checked, because an Android build links them statically: the C++ library
# and its ABI runtime (mangled _Z names, __cxa_*, __gxx_personality_v0) and
# the ARM run-time helpers (__aeabi_*).
# Exits 1 when a file fails; 2 when the check cannot run (no sysroot, or no
# clang++ or llvm-nm, named with the command that installs it).
# Environment: ANDROID_API19 the sysroot subset (default third_party/ndk-r22-arm-api19),
# CLANGXX (default clang++-14), LLVM_NM (default llvm-nm-14),
# WARNINGS (default the build's: -Wall -Wextra -Wformat=2).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
ndk=${ANDROID_API19:-$root/third_party/ndk-r22-arm-api19}
pick() { command -v "$1" || command -v "$2" || echo "$1"; }
clangxx=${CLANGXX:-$(pick clang++-14 clang++)}
nm=${LLVM_NM:-$(pick llvm-nm-14 llvm-nm)}
# A machine set up only for running the command (tools/run.sh) lacks both:
# say which one and how to install it, rather than fail at its first use.
need() {  # PROGRAM PACKAGE
  command -v "$1" >/dev/null && return
  echo "check-android-api19: $1 is not installed; install it with tools/install-deps.sh" \
    "(or: apt-get install $2)" >&2
  exit 2
}
need "$clangxx" clang-14
need "$nm" llvm-14
read -r -a warnings <<<"${WARNINGS:--Wall -Wextra -Wformat=2}"
stubs=$ndk/sysroot/usr/lib/arm-linux-androideabi/19

mode=check
if [ "${1:-}" = --includes ]; then
  mode=includes
  shift
fi
files=("$@")
[ $# -gt 0 ] || files=("$root/probe/readonly_probe.cpp" "$root"/include/*.h)
[ -d "$ndk/sysroot/usr/include" ] || { echo "no Android sysroot at $ndk" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

common=(--target=armv7a-linux-androideabi19 "--sysroot=$ndk/sysroot"
  -nostdinc++ -isystem "$ndk/sysroot/usr/include/c++/v1" -isystem "$ndk/support/include"
  -std=c++17 -fexceptions -frtti "${warnings[@]}" -Werror -I "$root/include")
flavours=("-O0" "-O2 -DNDEBUG -D_FORTIFY_SOURCE=2 -fstack-protector-strong")

# Every name the three stubs define, without its symbol version.
exported=$work/exported
if [ "$mode" = check ]; then
  "$nm" -D --defined-only --format=posix "$stubs"/libc.so "$stubs"/libm.so "$stubs"/libdl.so |
    awk 'NF >= 2 && $2 != "" { sub(/@.*/, "", $1); print $1 }' | sort -u >"$exported"
  [ -s "$exported" ] || { echo "no symbols in the stubs under $stubs" >&2; exit 2; }
fi

failed=0
index=0
for file in "${files[@]}"; do
  index=$((index + 1))
  case $file in
    *.cpp | *.cc) source=$file ;;
    *)
      source=$work/$index-$(basename "$file").cpp
      printf '#include "%s"\n' "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")" >"$source"
      ;;
  esac
  for flavour in "${flavours[@]}"; do
    read -r -a extra <<<"$flavour"
    if [ "$mode" = includes ]; then  # preprocessing is enough, and works for failing files too
      "$clangxx" "${common[@]}" "${extra[@]}" -M -MF "$work/$index.d" "$source" >/dev/null
      sed 's/\\$//' "$work/$index.d" | tr -s ' ' '\n' | grep -v ':$' >>"$work/read" || true
      continue
    fi
    object=$work/$index.o
    if ! "$clangxx" "${common[@]}" "${extra[@]}" -c "$source" -o "$object" \
      2>"$work/diagnostics"; then
      cat "$work/diagnostics"
      hidden=$(sed -n "s/.*error: use of undeclared identifier '\([^']*\)'.*/\1/p" "$work/diagnostics" |
        sort -u | paste -sd ' ')
      echo "$file ($flavour): does not compile for Android API 19${hidden:+ (undeclared there: $hidden)}"
      failed=1
      break  # the other flavour would repeat the same errors
    fi
    "$nm" -u --format=posix "$object" | awk '{ print $1 }' |
      grep -Ev '^(_Z|__cxa_|__gxx_personality_v0$|__aeabi_)' | sort -u |
      comm -23 - "$exported" >"$work/missing" || true
    while read -r name; do
      echo "$file ($flavour): imports $name, which Android API 19's libc, libm and libdl do not export"
      failed=1
    done <"$work/missing"
  done
done

if [ "$mode" = includes ]; then
  real_ndk=$(realpath "$ndk")
  sort -u "$work/read" | while read -r path; do
    path=$(realpath -m "$path")
    case $path in "$real_ndk"/*) echo "${path#"$real_ndk"/}" ;; esac
  done | sort -u
  exit 0
fi
[ "$failed" -eq 0 ] && echo "check-android-api19: ${#files[@]} file(s) compile and import only what Android API 19 exports"
exit "$failed"
