#!/usr/bin/env bash
# Sets up a fresh machine and runs every test of the project: the host build,
# the 32-bit ARM build under emulation and the clang/libc++ build, the ARM
# build on a 32-bit ARM kernel, the sanitizer build and the fuzz targets; then
# checks that the run left no loop device, mount or scratch file of its own
# behind.
# Needs root (namespaces, loop devices).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
# The run's own scratch folder: every stage and tool of the run makes its
# temporary files there (mktemp, the compilers, apt and python follow
# TMPDIR; a test sandbox has a private /tmp of its own), and the leftover
# check finds there what one of them left. Removed when the run ends; what
# other programs of the machine make in /tmp meanwhile is theirs.
# Under CI the checkout is closed to other users, as a clone in root's home
# or in a folder made by mktemp -d is: a test that runs a program of the build
# as another user must run copies that user can reach.
if [ "${CI:-}" = true ]; then
  echo "test-all: CI: the checkout is closed to other users (chmod 0700 $root)"
  chmod 0700 "$root" || exit 1
fi
mkdir -p "$root/build" && TMPDIR=$(mktemp -d "$root/build/run-scratch.XXXXXX") || exit 1
export TMPDIR
trap 'rm -rf --one-file-system "$TMPDIR"' EXIT
tools/install-deps.sh || exit 1
# What this machine holds before the tests, to compare with at the end.
at_start=$root/build/leftovers-at-start
tools/check-leftovers.sh snapshot "$at_start" || exit 1

passed=0
failed=0
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    echo "=== $name FAILED after $((SECONDS - start)) s"
  fi
}

host() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$root/build" -j"$(nproc)" &&
    (cd "$root/build" && ctest --output-on-failure --no-tests=error)
}

stage host host
# Every stage runs or the run fails: a stage script that cannot be started
# (gone, or its run bit lost) is a failed stage, not a skipped one.
for script in tools/test-cross.sh tools/test-arm-kernel.sh tools/test-sanitizers.sh tools/test-fuzz.sh; do
  if [ -x "$script" ]; then
    stage "$script" "$script"
  else
    echo "=== $script FAILED: it is not an executable file"
    failed=$((failed + 1))
  fi
done
stage "nothing left behind" tools/check-leftovers.sh compare "$at_start"

echo "the whole test command took $SECONDS s"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
