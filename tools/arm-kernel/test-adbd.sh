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
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") && probe=$(realpath "${3:?$usage}") || exit 1
readmeBuild=build-kitkat/readonly_probe-armeabi-v7a-android19
target=/data/local/tmp/readonly_probe
limit=90   # seconds for the guest to boot and adb to connect
failures=0
qemu=

check() {
  local what=$1
  shift
  if "$@"; then
    echo "test-adbd: ok: $what"
  else
    echo "test-adbd: FAILED: $what"
    failures=$((failures + 1))
  fi
}

freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stopGuest() {
  [ -n "$qemu" ] || return 0
  kill "$qemu" 2>/dev/null
  wait "$qemu" 2>/dev/null
  qemu=
}

finish() {
  stopGuest
  adb kill-server >/dev/null 2>&1
}

# The README's phone lines, one a line, as a user would type them.
readmeLines() {
  sed -n '/^## On a phone$/,/^## /p' "$project/README.md" | sed -nE 's/^ {4,}(adb .*)$/\1/p'
}

# boot USER SU: starts the guest and waits until adb sees its adbd.
boot() {
  local port started=$SECONDS
  port=$(freePort) || return 1
  export ANDROID_SERIAL=127.0.0.1:$port
  bootImage "$work/image" "quiet adbd.user=$1 adbd.su=$2"
  qemu-system-arm "${virtMachine[@]}" -cpu cortex-a15 "${qemuBoot[@]}" -nic none \
    -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$port-:5555" \
    -device virtio-net-device,netdev=net </dev/null >"$work/console-$1-$2.log" 2>&1 &
  qemu=$!
  # A connection made before adbd listens stays offline: drop it and try again.
  while ((SECONDS - started < limit)) && kill -0 "$qemu" 2>/dev/null; do
    adb connect "$ANDROID_SERIAL" >/dev/null 2>&1
    sleep 1
    if [ "$(adb get-state 2>/dev/null)" = device ]; then
      echo "test-adbd: adbd ($1, su $2) connected $((SECONDS - started)) s after qemu started"
      return 0
    fi
    adb disconnect "$ANDROID_SERIAL" >/dev/null 2>&1
  done
  echo "test-adbd: FAILED: adbd ($1, su $2) not connected within $limit s; console:"
  cat "$work/console-$1-$2.log"
  return 1
}

# runLine LINE: the line's output (CRs kept where the line keeps them).
runLine() {
  (cd "$project" && bash -c "$1" 2>&1 </dev/null)
}

noError() {
  ! grep -qE 'not found|No such file|Permission denied|not permitted|usage:|unknown option|CANNOT LINK' <<<"$1"
}

modeOf() {
  adb shell ls -l "$target" 2>/dev/null | tr -d '\r' | grep -q "^$1 "
}

isReport() {
  local lines
  mapfile -t lines <<<"$1"
  [[ ${lines[0]} == PROBE=* && ${lines[-2]} == DONE=* && ${lines[-1]} == status=0 ]]
}

# Every README line that applies to the boot USER SU, in the README's order.
typeLines() {
  local user=$1 su=$2 line out pid='' lines
  mapfile -t lines < <(readmeLines)
  for line in "${lines[@]}"; do
    case $line in
      *"su 0 "*) [ "$su" = aosp ] || continue ;;
      *"su -c"*) [ "$su" = dash-c ] || continue ;;
      *"readonly_probe PID"*) [ "$user" = root ] || continue ;;
    esac
    [ "$(realpath -m "$project/$readmeBuild")" = "$probe" ] || line=${line//$readmeBuild/$probe}
    line=${line//PID/$pid}
    echo "test-adbd: typing: $line"
    out=$(runLine "$line")
    case $line in
      "adb push "*)
        check "push ($user): the file arrives (mode 0777, adbd's umask is 0)" modeOf -rwxrwxrwx ;;
      "adb shell chmod "*)
        check "chmod ($user): mode 0755" modeOf -rwxr-xr-x
        check "chmod ($user): no output" test -z "$out" ;;
      *--ota-handoff*)
        pid=$(adb shell cat /ota-handoff.pid | tr -d '\r')
        check "finder ($user): prints only $pid, the process with --ota-handoff: got [$out]" \
          test "$out" = "$pid" ;;
      *readonly_probe\ [0-9]*)
        echo "--- report through adb ($user, su $su; the guest's root is an initramfs, not a phone's)"
        echo "$out"
        echo "--- end of report"
        check "run ($user, su $su): the whole report, then status=0" isReport "$out" ;;
      "adb shell rm "*)
        check "clean-up ($user): no output" test -z "$out"
        check "clean-up ($user): the file is gone" \
          grep -q 'No such file' <<<"$(adb shell ls "$target" 2>&1)" ;;
      *)
        echo "$out"
        check "runs without error ($user, su $su): $line" noError "$out" ;;
    esac
  done
  [ -n "$pid" ] || check "the README gives a process finder" false
  if [ "$su" = dash-c ] && [ "$user" = shell ]; then
    fragile "$pid"
  fi
}

# adbdUser USER SU: adbd read the property area and became what a phone's does.
adbdUser() {
  local expected=uid=2000\(shell\) id
  [ "$1" = root ] && expected=uid=0\(root\)
  id=$(adb shell id </dev/null | tr -d '\r')
  check "adbd's shell runs as $expected: ${id%% *}" test "${id%% *}" = "$expected"
}

# The form that loses its argument: adb joins its words, the phone's shell
# splits them again, and su -c takes only the next word.
fragile() {
  local out
  adb push "$probe" "$target" >/dev/null 2>&1 && adb shell chmod 755 "$target" >/dev/null
  out=$(adb shell su -c "$target $1" </dev/null)
  check "fragile form: adb shell su -c '$target $1' prints nothing: [$out]" test -z "$out"
  out=$(adb shell "su -c $target $1; echo status=\$?" </dev/null | tr -d '\r')
  check "fragile form: what the phone's shell gets exits 64: [$out]" test "$out" = status=64
  adb shell rm "$target" >/dev/null
}

mkdir -p "$work" || exit 1
"$here/build-initramfs.sh" --adbd "$cache" "$work/image" || {
  echo "test-adbd: FAILED: the guest could not be made"
  exit 1
}
# adb's own server, its key (HOME/.android) and its log (TMPDIR) are the run's.
ANDROID_ADB_SERVER_PORT=$(freePort) || exit 1
mkdir -p "$work/adb" || exit 1
export ANDROID_ADB_SERVER_PORT HOME=$work/adb TMPDIR=$work/adb
trap finish EXIT
started=$SECONDS
[ "$(readmeLines | wc -l)" -gt 0 ] || check "the README's section On a phone has adb lines" false
for mode in "shell dash-c" "shell aosp" "root dash-c"; do
  # shellcheck disable=SC2086  # USER SU
  if boot $mode; then
    adbdUser $mode
    typeLines $mode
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
