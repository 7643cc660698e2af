#!/usr/bin/env bash
# What a run of the tests leaves behind of its own. The tests make loop
# devices, mounts, namespaces and scratch files; all of it must be gone when
# they end.
#   tools/check-leftovers.sh snapshot FILE   record what is there now
#   tools/check-leftovers.sh compare FILE    name what is there now and was not
#                                            then; fail if anything is
# What it looks at, all of it the run's:
#   - the entries of the run's scratch folder, TMPDIR (/tmp when unset): the
#     test command makes one for the run, and every stage and tool of it
#     makes its scratch there;
#   - the loop devices attached to a file in the run's folders (that folder
#     and the checkout's build folders), or to a file since deleted;
#   - the mounts of the caller's mount namespace whose mount point lies in
#     the run's folders (the scratch folder and the checkout), each by its
#     mount point, type and source (not its mount ID, which another mount
#     there changes). A namespace outlives its last process only through a
#     mount, so they cover the namespaces the run could have kept, too.
# What other programs of this machine make meanwhile (in /tmp, /var/tmp,
# /dev/shm, mounts elsewhere, loop devices on their own files) is theirs and
# not looked at.
#
# Some things go away by themselves a moment after their user ends (a loop
# device set to clear itself once its last mount is gone, a compiler's
# temporary file): compare looks again every second for up to SETTLE seconds
# (default 10) and names only what stayed the whole time.
set -uo pipefail
export LC_ALL=C
# As the kernel names a loop device's file: without symbolic links.
root=$(cd "$(dirname "$0")/.." && pwd -P) || exit 2
scratch=$(realpath -m "${TMPDIR:-/tmp}")

# A path as /proc/PID/mountinfo writes it.
escaped() {
  local path=${1//\\/\\134}
  path=${path// /\\040}
  path=${path//$'\t'/\\011}
  echo "${path//$'\n'/\\012}"
}

# One line per thing; a mount point that holds two mounts has two. Fails
# when the mount table or the scratch folder cannot be read.
holdings() {
  local file device backing
  for file in /sys/block/loop*/loop/backing_file; do
    [ -r "$file" ] || continue
    backing=$(cat "$file" 2>/dev/null) || continue  # detached meanwhile
    case $backing in
      "$scratch"/* | "$root"/build*/* | *" (deleted)")
        device=${file#/sys/block/}
        echo "loop device /dev/${device%%/*} on $backing"
        ;;
    esac
  done
  # Mount point, then after the separator: type and source.
  ROOT=$(escaped "$root")/ SCRATCH=$(escaped "$scratch")/ awk '
    index($5 "/", ENVIRON["ROOT"]) == 1 || index($5 "/", ENVIRON["SCRATCH"]) == 1 {
      for (i = 7; i <= NF && $i != "-"; i++) {}
      print "mount " $5 " (" $(i + 1) " from " $(i + 2) ")"
    }' /proc/self/mountinfo &&
    find "$scratch" -mindepth 1 -maxdepth 1 -printf 'scratch entry %p\n'
}

# What is there now, sorted, into `now`.
takeStock() {
  now=$(holdings | sort) ||
    { echo "check-leftovers: the mount table or $scratch could not be read" >&2; exit 2; }
}

# What `now` holds that the snapshot does not.
added() {  # SNAPSHOT
  comm -13 "$1" <(echo "$now")
}

case "${1:-}:${2:-}" in
snapshot:?*)
  takeStock
  echo "$now" >"$2"
  ;;
compare:?*)
  [ -r "$2" ] || { echo "check-leftovers: no snapshot at $2" >&2; exit 2; }
  takeStock
  left=$(added "$2")
  settle=${SETTLE:-10}
  while [ -n "$left" ] && [ "$settle" -gt 0 ]; do
    sleep 1
    settle=$((settle - 1))
    takeStock
    left=$(comm -12 <(echo "$left") <(added "$2"))
  done
  if [ -n "$left" ]; then
    echo "left behind by the run:"
    sed 's/^/  /' <<<"$left"
    exit 1
  fi
  echo "nothing left behind: no loop device, mount in the run's folders or entry of $scratch" \
    "that was not there before"
  ;;
*)
  echo "usage: $0 snapshot FILE | compare FILE" >&2
  exit 2
  ;;
esac
