#!/bin/bash
# Scripts of the test command fail when a tool they use fails, rather than
# pass on what the tool did not say. Each tool is broken once by a program of
# that name put first on PATH:
#   tools/check-no-neon.sh (the NDK build's guard): llvm-objdump-14 failing,
#     or showing no instruction; with the real one, an object with NEON fails
#     the guard and one built for VFPv3-D16 passes;
#   tools/test-fuzz.sh: a target without saved inputs, and find failing on
#     the seed folders, fail the replay instead of replaying nothing or the
#     whole checkout (cmake and the fuzz targets are stand-ins here);
#   tools/arm-kernel/unit-suites.sh: CTest failing, or listing one suite
#     fewer than the build has (CTest and qemu-arm are stand-ins here).
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
root=$(cd "$here/../.." && pwd) || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# Runs a script with PATH led by the folder of stand-ins $work/bin; sets
# output and status.
runWith() {  # COMMAND...
  output=$(PATH=$work/bin:$PATH "$@" 2>&1)
  status=$?
}

# Fails the test unless the last run ended with STATUS and its output holds TEXT.
expect() {  # NAME STATUS TEXT
  if [ "$status" != "$2" ] || ! grep -qF -- "$3" <<<"$output"; then
    echo "FAIL: $1: status $status (want $2), want '$3' in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
}

# Puts a program NAME with BODY (shell lines) first on PATH, in place of any before.
standIn() {  # NAME BODY
  mkdir -p "$work/bin" && printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1" && chmod 755 "$work/bin/$1"
}

# --------------------------------------------------------- check-no-neon.sh
source='void add(int* a, const int* b, int n) { for (int i = 0; i < n; ++i) a[i] += b[i]; }'
for fpu in neon vfpv3-d16; do
  clang-14 --target=armv7a-linux-gnueabihf -mfloat-abi=hard -mfpu=$fpu -O2 -ffreestanding -c \
    -x c - -o "$work/$fpu.o" <<<"$source" || exit 1
done
runWith "$root/tools/check-no-neon.sh" "$work/vfpv3-d16.o"
expect "check-no-neon, VFPv3-D16 code" 0 ""
runWith "$root/tools/check-no-neon.sh" "$work/neon.o"
expect "check-no-neon, NEON code" 1 "uses NEON or d16-d31"
standIn llvm-objdump-14 'echo "llvm-objdump: broken" >&2; exit 1'
runWith "$root/tools/check-no-neon.sh" "$work/vfpv3-d16.o"
expect "check-no-neon, objdump failing" 2 "llvm-objdump-14 cannot disassemble"
standIn llvm-objdump-14 'exit 0'
runWith "$root/tools/check-no-neon.sh" "$work/neon.o"
expect "check-no-neon, objdump showing nothing" 2 "shows no instruction"
rm -rf "$work/bin"

# ------------------------------------------------------------ test-fuzz.sh
# The fuzz targets record the inputs they were given; cmake does nothing.
build=$work/fuzz
mkdir -p "$build/fuzz"
for target in uint_text no_such_target; do
  printf '#!/bin/bash\nfor word; do [[ $word == -* ]] || echo "$word"; done >>"%s"\n%s\n' \
    "$build/$target.inputs" 'echo "stat::number_of_executed_units: 1"' >"$build/fuzz/fuzz_$target"
  chmod 755 "$build/fuzz/fuzz_$target"
done
standIn cmake 'exit 0'
fuzz() {  # TARGET
  rm -f "$build"/*.inputs
  runWith env FUZZ_BUILD="$build" FUZZ_SECONDS=1 "$root/tools/test-fuzz.sh" "$1"
}
# Fails the test if TARGET was started at all.
notStarted() {  # NAME TARGET
  [ ! -e "$build/$2.inputs" ] && return
  echo "FAIL: $1: fuzz_$2 was started, with $(wc -l <"$build/$2.inputs") inputs"
  failures=$((failures + 1))
}
seeds=$(find "$root/fuzz/seeds/uint_text" -type f | wc -l)
fuzz uint_text
expect "test-fuzz, seeds of uint_text" 0 "replayed $seeds inputs"
fuzz no_such_target
expect "test-fuzz, a target without seeds" 1 "fuzz_no_such_target: FAILED: no saved input"
notStarted "test-fuzz, a target without seeds" no_such_target
standIn find 'for word; do [[ $word == */fuzz/* ]] && { echo "find: broken" >&2; exit 1; }; done
exec /usr/bin/find "$@"'
fuzz uint_text
expect "test-fuzz, find failing on the seed folders" 1 "fuzz_uint_text: its saved inputs cannot be listed"
notStarted "test-fuzz, find failing on the seed folders" uint_text
rm -rf "$work/bin"

# ---------------------------------------------------- arm-kernel/unit-suites.sh
# A cross build with three suites; CTest lists those its ctest.json holds.
build=$work/arm
mkdir -p "$build/tests/unit"
printf '%s\n' a_test b_test c_test >"$build/tests/unit/suites"
standIn qemu-arm 'exit 1'
standIn ctest "cat '$build/ctest.json'"
listing() {  # SUITE...: the CTest listing of those suites
  local name comma=""
  echo '{"tests": ['
  for name; do
    printf '%s{"name": "%s", "command": ["%s", "%s/tests/unit/%s"], "properties": [%s]}\n' \
      "$comma" "$name" "$work/bin/qemu-arm" "$build" "$name" \
      "{\"name\": \"WORKING_DIRECTORY\", \"value\": \"$build/tests/unit\"}"
    comma=,
  done
  echo ']}'
}
listing a_test b_test c_test >"$build/ctest.json"
runWith "$root/tools/arm-kernel/unit-suites.sh" "$build" "env X=1"
expect "unit-suites, every suite listed" 0 "suite c_test 600 $build/tests/unit env X=1 $build/tests/unit/c_test"
lines=$(grep -c '^suite ' <<<"$output")
[ "$lines" = 3 ] || { echo "FAIL: unit-suites: $lines job lines for three suites"; failures=$((failures + 1)); }
listing a_test c_test >"$build/ctest.json"
runWith "$root/tools/arm-kernel/unit-suites.sh" "$build" "env X=1"
expect "unit-suites, one suite fewer" 1 "not listed: b_test"
listing a_test b_test c_test >"$build/ctest.json"
standIn ctest 'echo "ctest: broken" >&2; exit 1'
runWith "$root/tools/arm-kernel/unit-suites.sh" "$build" "env X=1"
expect "unit-suites, CTest failing" 1 "could not list its tests"

[ "$failures" -eq 0 ] && echo "tool_failures: each script fails when its tool fails"
exit $((failures > 0))
