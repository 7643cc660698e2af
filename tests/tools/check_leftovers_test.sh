#!/bin/bash
# The leftover check names what a run left of its own, and only that. Each
# case takes a snapshot with a fresh folder of the run's own as TMPDIR, makes
# one thing, compares, takes the thing away and compares again:
#   named:     a loop device attached to a file in the run's folder, one
#              attached to a file since deleted (wherever it lay), an entry
#              left in the run's folder, a mount in the run's folder;
#   not named: a file another program makes in /tmp meanwhile, a loop
#              device attached to such a file, and a mount it makes there.
# Taken away, nothing is named. The test runs in a mount namespace of its
# own, where its mounts stay; the loop devices are attached on this machine
# for a moment, outside any namespace of the tests. They are detached and
# every file is removed whatever happens.
set -u
[ -n "${CHECK_LEFTOVERS_TEST_NAMESPACE:-}" ] ||
  exec env CHECK_LEFTOVERS_TEST_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd) || exit 1
check=$here/../../tools/check-leftovers.sh
work=$(realpath "$(mktemp -d)")  # the snapshot, and the run's folder
run=$work/run
device=""
foreign=""  # a file or folder in /tmp, as another program makes one
mounted=""
takeAway() {
  [ -n "$mounted" ] && umount "$mounted"
  [ -n "$device" ] && losetup -d "$device"
  [ -n "$foreign" ] && rm -rf "$foreign"
  rm -rf "$run/left"
  device=""
  foreign=""
  mounted=""
}
trap 'takeAway; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
failures=0
fail() {
  echo "FAIL: $1"
  sed 's/^/    /' <<<"$2"
  failures=$((failures + 1))
}

# Makes the thing of case $1 after the snapshot; `line` is what the check
# names for it.
make() {
  case $1 in
    run-file-loop)
      device=$(losetup -f --show "$run/image") && line="loop device $device on $run/image"
      ;;
    deleted-file-loop)
      foreign=$(mktemp /tmp/foreign.XXXXXX) && truncate -s 1M "$foreign" &&
        device=$(losetup -f --show "$foreign") && rm "$foreign" &&
        line="loop device $device on $foreign (deleted)"
      ;;
    run-entry)
      touch "$run/left" && line="scratch entry $run/left"
      ;;
    foreign-file)
      foreign=$(mktemp /tmp/foreign.XXXXXX) && line=$foreign
      ;;
    run-mount)
      mkdir "$run/left" && mount -t tmpfs leftover "$run/left" && mounted=$run/left &&
        line="mount $run/left (tmpfs from leftover)"
      ;;
    foreign-mount)
      foreign=$(mktemp -d /tmp/foreign.XXXXXX) && mount -t tmpfs foreign "$foreign" &&
        mounted=$foreign && line="mount $foreign"
      ;;
    foreign-file-loop)
      foreign=$(mktemp /tmp/foreign.XXXXXX) && truncate -s 1M "$foreign" &&
        device=$(losetup -f --show "$foreign") && line="loop device $device on $foreign"
      ;;
  esac
}

compare() {
  output=$(SETTLE=1 TMPDIR=$run "$check" compare "$work/snapshot")
  status=$?
}

# The check does not name `line`. Other work on this machine may leave a
# loop device on a deleted file meanwhile: shown, not counted.
expectNotNamed() {
  if grep -qF "$line" <<<"$output" || { [ "$status" != 0 ] && [ "$status" != 1 ]; }; then
    fail "$1: status $status (want 0), '$line' named in:" "$output"
  elif [ "$status" = 1 ]; then
    echo "note: $1: not made here, left by other work on this machine meanwhile:"
    sed 's/^/    /' <<<"$output"
  fi
}

# case | whether the check names it
while read -r name named; do
  rm -rf "$run" && mkdir "$run" && truncate -s 1M "$run/image" &&
    TMPDIR=$run "$check" snapshot "$work/snapshot" || exit 1
  line=""
  make "$name" || { fail "$name: could not be made" ""; takeAway; continue; }
  compare
  if [ "$named" = named ]; then
    [ "$status" = 1 ] && grep -qxF "  $line" <<<"$output" ||
      fail "$name: status $status (want 1), '$line' named in:" "$output"
  else
    expectNotNamed "$name"
  fi
  takeAway
  compare
  expectNotNamed "$name, taken away"
done <<'CASES'
run-file-loop named
deleted-file-loop named
run-entry named
run-mount named
foreign-file no
foreign-mount no
foreign-file-loop no
CASES

[ "$failures" -eq 0 ] &&
  echo "check-leftovers: the run's loop devices, scratch entries and mounts are named, others' not"
exit $((failures > 0))
