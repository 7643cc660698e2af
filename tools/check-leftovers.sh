#!/usr/bin/env bash
# What a run of the tests leaves behind on this machine. The tests make loop
# devices, mounts, namespaces and scratch folders; all of it must be gone when
# they end.
#   tools/check-leftovers.sh snapshot FILE   record what is there now
#   tools/check-leftovers.sh compare FILE    name what is there now and was not
#                                            then; fail if anything is
# What it looks at: the loop devices attached (each with its backing file),
# the mounts of the caller's mount namespace, and the entries of the scratch
# folders /tmp, /var/tmp and /dev/shm. A namespace outlives its last process
# only through a mount, so mounts cover namespaces too.
#
# Some things go away by themselves a moment after their user ends (a loop
# device set to clear itself once its last mount is gone, a compiler's
# temporary file): compare looks again every second for up to SETTLE seconds
# (default 10) and names only what stayed the whole time.
set -uo pipefail
export LC_ALL=C

# One line per thing, sorted.
holdings() {
  local file device
  for file in /sys/block/loop*/loop/backing_file; do
    [ -r "$file" ] || continue
    device=${file#/sys/block/}
    echo "loop device /dev/${device%%/*} on $(cat "$file" 2>/dev/null)"
  done
  # ID, mount point, then after the separator: type and source.
  awk '{ for (i = 7; i <= NF && $i != "-"; i++) {}
         print "mount " $5 " (" $(i + 1) " from " $(i + 2) ", ID " $1 ")" }' /proc/self/mountinfo
  find /tmp /var/tmp /dev/shm -mindepth 1 -maxdepth 1 -printf 'scratch entry %p\n' 2>/dev/null
}

# What is there now that the snapshot does not hold.
added() {
  comm -13 "$1" <(holdings | sort -u)
}

case "${1:-}:${2:-}" in
snapshot:?*)
  holdings | sort -u >"$2"
  ;;
compare:?*)
  [ -r "$2" ] || { echo "check-leftovers: no snapshot at $2" >&2; exit 2; }
  left=$(added "$2")
  settle=${SETTLE:-10}
  while [ -n "$left" ] && [ "$settle" -gt 0 ]; do
    sleep 1
    settle=$((settle - 1))
    left=$(comm -12 <(echo "$left") <(added "$2"))
  done
  if [ -n "$left" ]; then
    echo "left behind by the run:"
    sed 's/^/  /' <<<"$left"
    exit 1
  fi
  echo "nothing left behind: no loop device, mount or scratch entry that was not there before"
  ;;
*)
  echo "usage: $0 snapshot FILE | compare FILE" >&2
  exit 2
  ;;
esac
