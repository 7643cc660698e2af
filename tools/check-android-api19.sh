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
#   tools/check-android-api19.sh --binary FILE         check a linked Android 4.4 build instead
# Every import must be exported both by the API 19 stubs and by the real
# libraries of an Android 4.4.4 phone (third_party/android-4.4.4-kitkat/).
# A linked build (--binary, tools/build-kitkat-binary.sh) must moreover ask
# for /system/bin/linker, need no library but libc.so, libm.so and libdl.so,
# and carry the SysV hash table, the only one KitKat's linker reads.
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
# KITKAT_SYSTEM the phone's files (default third_party/android-4.4.4-kitkat/system),
# LLVM_RUNTIMES the libc++ sources with their headers (default third_party/llvm-runtimes),
# CLANGXX (default clang++-14), LLVM_NM (default llvm-nm-14),
# WARNINGS (default the build's: -Wall -Wextra -Wformat=2).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
ndk=${ANDROID_API19:-$root/third_party/ndk-r22-arm-api19}
pick() { command -v "$1" || command -v "$2" || echo "$1"; }
clangxx=${CLANGXX:-$(pick clang++-14 clang++)}
nm=${LLVM_NM:-$(pick llvm-nm-14 llvm-nm)}
readelf=${LLVM_READELF:-$(pick llvm-readelf-14 llvm-readelf)}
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
kitkat=${KITKAT_SYSTEM:-$root/third_party/android-4.4.4-kitkat/system}/lib
runtimes=${LLVM_RUNTIMES:-$root/third_party/llvm-runtimes}

mode=check
if [ "${1:-}" = --includes ] || [ "${1:-}" = --binary ]; then
  mode=${1#--}
  shift
fi
files=("$@")
[ $# -gt 0 ] || files=("$root/probe/readonly_probe.cpp" "$root"/include/*.h)
[ -d "$ndk/sysroot/usr/include" ] || { echo "no Android sysroot at $ndk" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# libc++'s headers are those the NDK build's libc++ is built from, in the
# NDK's ABI namespace.
common=(--target=armv7a-linux-androideabi19 "--sysroot=$ndk/sysroot"
  -nostdinc++ -D_LIBCPP_ABI_NAMESPACE=__ndk1 -isystem "$runtimes/libcxx/include"
  -isystem "$ndk/support/include"
  -std=c++17 -fexceptions -frtti "${warnings[@]}" -Werror -I "$root/include")
flavours=("-O0" "-O2 -DNDEBUG -D_FORTIFY_SOURCE=2 -fstack-protector-strong")

# Every name the three libraries of DIR define, without its symbol version.
definedIn() {  # DIR OUTPUT
  "$nm" -D --defined-only --format=posix "$1"/libc.so "$1"/libm.so "$1"/libdl.so |
    awk 'NF >= 2 && $2 != "" { sub(/@.*/, "", $1); print $1 }' | sort -u >"$2"
  [ -s "$2" ] || { echo "no symbols in the libraries under $1" >&2; exit 2; }
}
exported=$work/exported
phone=$work/phone
if [ "$mode" != includes ]; then
  definedIn "$stubs" "$exported"
  definedIn "$kitkat" "$phone"
fi

# Reports each name of IMPORTS (sorted) that the stubs or the phone's
# libraries lack, as WHAT; sets failed.
reportMissing() {  # WHAT IMPORTS
  local name
  while read -r name; do
    echo "$1: imports $name, which Android API 19's libc, libm and libdl do not export"
    failed=1
  done < <(comm -23 "$2" "$exported")
  while read -r name; do
    echo "$1: imports $name, which Android 4.4.4's own libc.so, libm.so and libdl.so do not export"
    failed=1
  done < <(comm -23 "$2" "$phone")
}

# The undefined symbols of FILE, as nm lists them with FLAGS, into
# $work/symbols; when nm fails, says so as WHAT and sets failed: a file whose
# imports cannot be listed is not one that imports nothing.
listImports() {  # FILE WHAT FLAG...
  "$nm" "${@:3}" --format=posix "$1" >"$work/symbols" && return 0
  echo "$2: $nm cannot list its imports"
  failed=1
  return 1
}

# A linked build: its loader, its libraries, its hash table, its imports.
checkBinary() {  # FILE
  local file=$1 interpreter needed
  interpreter=$("$readelf" -lW "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  [ "$interpreter" = /system/bin/linker ] ||
    { echo "$file: asks for the interpreter '$interpreter', not /system/bin/linker"; failed=1; }
  needed=$("$readelf" -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
    awk '$0 != "libc.so" && $0 != "libm.so" && $0 != "libdl.so"' | paste -sd ' ')
  [ -z "$needed" ] || { echo "$file: needs $needed, beyond libc.so, libm.so and libdl.so"; failed=1; }
  "$readelf" -dW "$file" | grep -q '(HASH)' ||
    { echo "$file: has no SysV hash table (DT_HASH), which KitKat's linker needs"; failed=1; }
  listImports "$file" "$file" -D --undefined-only || return 0
  awk '{ sub(/@.*/, "", $1); print $1 }' "$work/symbols" | sort -u >"$work/imports"
  [ -s "$work/imports" ] || { echo "$file: imports nothing: not a dynamic Android build"; failed=1; }
  reportMissing "$file" "$work/imports"
}

failed=0
if [ "$mode" = binary ]; then
  [ ${#files[@]} -eq 1 ] || { echo "usage: check-android-api19.sh --binary FILE" >&2; exit 2; }
  checkBinary "${files[0]}"
  [ "$failed" -eq 0 ] && echo "check-android-api19: ${files[0]} loads through /system/bin/linker" \
    "and imports only what Android API 19 and Android 4.4.4's libraries export"
  exit "$failed"
fi

# The libc++ headers in third_party/llvm-runtimes/ are only those the builds
# read: a standard header newly included is not there until the refresh
# script carries it.
missingHeaderHint() {  # diagnostics
  local header
  header=$(sed -n "s/.*fatal error: '\([^'./]*\)' file not found.*/\1/p" "$1" | head -n 1)
  [ -z "$header" ] || echo "  <$header> is not among the carried libc++ headers" \
    "(third_party/llvm-runtimes/libcxx/include holds those the builds read):" \
    "run tools/refresh-llvm-runtimes.sh and commit what it adds"
}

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
      sed 's/\\$//' "$work/$index.d" | tr -s ' ' '\n' | awk '!/:$/' >>"$work/read"
      continue
    fi
    object=$work/$index.o
    if ! "$clangxx" "${common[@]}" "${extra[@]}" -c "$source" -o "$object" \
      2>"$work/diagnostics"; then
      cat "$work/diagnostics"
      hidden=$(sed -n "s/.*error: use of undeclared identifier '\([^']*\)'.*/\1/p" "$work/diagnostics" |
        sort -u | paste -sd ' ')
      echo "$file ($flavour): does not compile for Android API 19${hidden:+ (undeclared there: $hidden)}"
      missingHeaderHint "$work/diagnostics"
      failed=1
      break  # the other flavour would repeat the same errors
    fi
    listImports "$object" "$file ($flavour)" -u || continue
    awk '$1 !~ /^(_Z|__cxa_|__gxx_personality_v0$|__aeabi_)/ { print $1 }' "$work/symbols" |
      sort -u >"$work/imports"
    reportMissing "$file ($flavour)" "$work/imports"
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
