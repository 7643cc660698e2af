#!/usr/bin/env bash
# The sanitizer stage. Builds the command, the simulated device and every
# test with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan) and
# runs all tests there; then runs a plain build of the command under valgrind
# memcheck on the simulated device: the default device, every variant and the
# hostile-input cases.
#   SANITIZE_CXX=clang++ ASAN_BUILD=build-asan tools/test-sanitizers.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=${ASAN_BUILD:-$root/build-asan}
compiler=${SANITIZE_CXX:-g++}
failed=0

# Configures a build directory with the compiler; one configured with another
# compiler starts afresh (CMake would drop the other options otherwise).
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$compiler")" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  CXX=$compiler cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure "$build" -DREADONLY_PROBE_SANITIZE=ON && cmake --build "$build" -j2 >/dev/null || exit 1
export UBSAN_OPTIONS=print_stacktrace=1
(cd "$build" && ctest --output-on-failure --no-tests=error) || failed=1

# valgrind cannot run a program built with AddressSanitizer: a plain build,
# with debug information in a form this valgrind reads (clang writes DWARF 5),
# and with the shared C++ library, whose exception pool valgrind frees at exit
# (a linked-in one stays reachable and counts as a leak).
plain=$build/memcheck
configure "$plain" -DREADONLY_PROBE_TESTS=OFF -DCMAKE_CXX_FLAGS=-gdwarf-4 -DREADONLY_PROBE_STATIC_CXX=OFF &&
  cmake --build "$plain" -j2 --target readonly_probe >/dev/null || exit 1
device=$build/device/readonly_device
# gate-seek-fails puts strace in front, whose lseek count valgrind would shift.
# The list's variant lines begin with the bare name; "default:" and "knobs:" describe.
mapfile -t variants < <("$device" --list | awk '/^[a-z]/ && $1 ~ /^[a-z][a-z0-9-]*$/ && $1 != "gate-seek-fails" {print $1}')
((${#variants[@]})) || { echo "memcheck: $device --list named no variant"; exit 1; }
passed=0
for variant in default "${variants[@]}"; do
  args=()
  [ "$variant" = default ] || args=("$variant")
  out=$("$device" --probe "$plain/readonly_probe" "${args[@]}" \
    --emulator "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all -q" 2>"$build/memcheck.err")
  status=$?
  if [ "$status" -eq 0 ] && [ ! -s "$build/memcheck.err" ] && [ "$(tail -n1 <<<"$out")" = DONE=TRV52_READONLY_API19 ]; then
    passed=$((passed + 1))
  else
    echo "memcheck on device '$variant' FAILED (status $status):"
    cat "$build/memcheck.err"
    failed=1
  fi
done
echo "memcheck: $passed of $((${#variants[@]} + 1)) device runs without error or leak"

# The hostile-input cases once more, with the command under memcheck.
hostile=$build/tests/hostile/hostile_input
if "$device" --probe "$plain/readonly_probe" --emulator \
  "$hostile valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=all -q" \
  >"$build/memcheck-hostile.log" 2>&1; then
  echo "memcheck: $(tail -n1 "$build/memcheck-hostile.log")"
else
  cat "$build/memcheck-hostile.log"
  failed=1
fi
exit "$failed"
