#!/bin/bash
# Types the README's phone command lines (section "On a phone": its indented
# lines that begin with "adb ") through Debian's adb into Android 4.4's own
# adbd and shell: makes the adbd guest (build-initramfs.sh --adbd; packages
# from CACHE, which tools/arm-kernel/fetch.sh fills), boots it on qemu's user
# network (restrict=on; only 127.0.0.1:PORT is forwarded to adbd's TCP 5555),
# and runs each line from the project's folder as a user types it, PID
# replaced by the ID the README's process finder prints and the README's build
# path by PROBE where that is another file. Three boots, one for each way a phone gives root:
#   shell dash-c  adbd as the shell user (2000), a su taking `su -c CMD`;
#   shell aosp    adbd as the shell user, AOSP's `su 0 CMD ARGS`;
#   root  dash-c  adbd as root, as after `adb root`.
# Lines with `su -c` run where su is the dash-c stand-in, lines with `su 0`
# where it is AOSP's, and the command run without su where adbd is root;
# every other line in each boot. Checked: adbd's shell runs as the shell user
# (2000) or as root as the boot asks, the push arrives, chmod makes it
# 0755, the finder prints exactly the ID of the guest's process started with
# --ota-handoff (not those started with --ota-handoff=1 or without it), every
# run prints the whole report (PROBE first, DONE last) then status=0, the
# other lines print no error, the clean-up removes the file; and the fragile
# form `adb shell su -c '/data/local/tmp/readonly_probe PID'` prints nothing
# (its status, printed on the phone: 64). The guest's root is an initramfs,
# not a phone's; reports are judged on the simulated device, and printed here
# whole as the phone's shell gave them. Fails when the guest cannot be made,
# adb cannot connect within the time limit, or a check fails. WORK holds the
# guest and its consoles.
#   tools/arm-kernel/test-adbd.sh CACHE WORK PROBE
set -u
here=$(realpath "$0") && here=$(dirname "$here") && project=$(realpath "$here/../..") || exit 1
usage="usage: test-adbd.sh CACHE WORK PROBE"
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$here/qemu-common.sh" || exit 1
# shellcheck source=tools/arm-kernel/adb-common.sh
. "$here/adb-common.sh" || exit 1
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") && probe=$(realpath "${3:?$usage}") || exit 1
testName=test-adbd
handoffPidFile=/ota-handoff.pid
limit=90   # seconds for the guest to boot and adb to connect
failures=0
qemu=

stopGuest() {
  [ -n "$qemu" ] || return 0
  qemuStop "$qemu"
  qemu=
}

finish() {
  stopGuest
  adb kill-server >/dev/null 2>&1
}

# boot USER SU: starts the guest and waits until adb sees its adbd.
boot() {
  local port started=$SECONDS
  port=$(freePort) || return 1
  export ANDROID_SERIAL=127.0.0.1:$port
  startAdbdGuest "$work/image" "$port" "$work/console-$1-$2.log" "adbd.user=$1 adbd.su=$2"
  qemu=$qemuPid
  if adbWait "$ANDROID_SERIAL" "$qemu" "$limit"; then
    echo "test-adbd: adbd ($1, su $2) connected $((SECONDS - started)) s after qemu started"
    return 0
  fi
  echo "test-adbd: FAILED: adbd ($1, su $2) not connected within $limit s; console:"
  cat "$work/console-$1-$2.log"
  return 1
}

# The lines of the boot USER SU: with `su -c` where su is the dash-c
# stand-in, with `su 0` where it is AOSP's, the command run without su where
# adbd is root; every other line in each boot.
selectLine() {
  case $1 in
    *"su 0 "*) [ "$su" = aosp ] ;;
    *"su -c"*) [ "$su" = dash-c ] ;;
    *"readonly_probe PID"*) [ "$user" = root ] ;;
  esac
}

# adbdUser USER: adbd read the property area and became what a phone's does.
adbdUser() {
  local expected=uid=2000\(shell\) id
  [ "$1" = root ] && expected=uid=0\(root\)
  id=$(adb shell id </dev/null | tr -d '\r')
  check "adbd's shell runs as $expected: ${id%% *}" test "${id%% *}" = "$expected"
}

mkdir -p "$work" || exit 1
"$here/build-initramfs.sh" --adbd "$cache" "$work/image" || {
  echo "test-adbd: FAILED: the guest could not be made"
  exit 1
}
# adb's own server, its key (HOME/.android) and its log (TMPDIR) are the run's.
adbServer "$work/adb" || exit 1
trap finish EXIT
started=$SECONDS
for mode in "shell dash-c" "shell aosp" "root dash-c"; do
  read -r user su <<<"$mode"
  label="$user, su $su"
  if boot "$user" "$su"; then
    adbdUser "$user"
    typeLines selectLine reportLine
    if [ "$su" = dash-c ] && [ "$user" = shell ]; then
      fragile "$handoffPid"
    fi
  else
    failures=$((failures + 1))
  fi
  stopGuest
done
if ((failures)); then
  echo "test-adbd: FAILED: $failures checks failed ($((SECONDS - started)) s); consoles in $work"
  exit 1
fi
echo "test-adbd: every README phone line passed through adb into KitKat's adbd ($((SECONDS - started)) s)"
