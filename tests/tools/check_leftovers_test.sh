#!/bin/bash
# The leftover check catches a loop device left attached: one attached on
# purpose after the snapshot, outside any namespace of the tests, makes the
# comparison fail and name it; once it is detached, the comparison no longer
# names it and passes. The device is detached and the scratch folder removed
# whatever happens.
set -u
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/check-leftovers.sh
scratch=$(mktemp -d)  # before the snapshot: only what is made in it counts
device=""
cleanup() {
  [ -n "$device" ] && losetup -d "$device"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
failures=0
fail() {
  echo "FAIL: $1"
  sed 's/^/    /' <<<"$2"
  failures=$((failures + 1))
}

truncate -s 1M "$scratch/image" || exit 1
"$check" snapshot "$scratch/snapshot" || exit 1
device=$(losetup -f --show "$scratch/image") || exit 1

output=$(SETTLE=1 "$check" compare "$scratch/snapshot")
status=$?
[ "$status" = 1 ] && grep -qF "loop device $device on $scratch/image" <<<"$output" ||
  fail "with $device attached: status $status (want 1), the device named in:" "$output"

# Detached, the device is no longer named and the comparison passes. Other
# work on this machine may leave things of its own meanwhile (a compiler's
# temporary file that outlives the wait): those are shown, not counted.
losetup -d "$device" && device=""
output=$("$check" compare "$scratch/snapshot")
status=$?
if grep -qF "$scratch" <<<"$output" || { [ "$status" != 0 ] && [ "$status" != 1 ]; }; then
  fail "with the device detached: status $status (want 0), the device still named in:" "$output"
elif [ "$status" = 1 ]; then
  echo "note: not made here, left by other work on this machine meanwhile:"
  sed 's/^/    /' <<<"$output"
fi

[ "$failures" -eq 0 ] && echo "check-leftovers: a loop device left attached is named, and only then"
exit $((failures > 0))
