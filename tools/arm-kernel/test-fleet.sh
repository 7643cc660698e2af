#!/bin/bash
# Runs the README's line of section "On many phones" (tools/fleet.sh) over six
# Android 4.4 guests at once, through Debian's adb: five of the adbd guest
# (build-initramfs.sh --adbd) and one of the Android 4.4 guest
# (build-initramfs.sh --android-init: Android's own init, SELinux enforcing,
# CyanogenMod's su, the gate module), packages from CACHE, which
# tools/arm-kernel/fetch.sh fills. All boot at the same time on qemu's user
# network (restrict=on; only 127.0.0.1:PORT reaches each adbd's TCP 5555); the
# test's own adb server connects to each, and the line runs from the project's
# folder with -P naming that server (the environment's ANDROID_ADB_SERVER_PORT
# names another port, where no server runs), each phone's time 45 s. The rows,
# one way a phone can be each:
#   su-c          adbd as the shell user, the su stand-in taking `su -c CMD`;
#   su-0          adbd as the shell user, AOSP's `su 0 CMD ARGS`;
#   adbd-root     adbd as root, as after `adb root`;
#   lost          as su-c, and adbd killed for good once the binary arrives:
#                 lost when its time runs out, while the others finish;
#   unauthorized  adbd asks the computer's key to be accepted on the phone,
#                 and no one does: adb lists it unauthorized;
#   android-init  the Android 4.4 guest, its key accepted, su -c through
#                 CyanogenMod's su: proven read-only.
# Checked (tools/arm-kernel/fleet-check.py): the runner's exit status (1: not
# every phone was read), each phone's row of summary.json (adb state, outcome,
# verdict, root route, the binary's fate; who it is, the ID of the guest's
# process started with --ota-handoff, its raw report whole, init's mount
# table), no binary left on a guest adb reaches, and the page index.html as
# headless Chromium (Debian's chromium) has it in its DOM: every phone's row
# with its verdict. The adbd guests' roots are an initramfs, not a phone's:
# their reports show no gate. Fails when a guest cannot be made, does not
# reach its state in adb within the time limit, or a check fails. WORK holds
# the guests, their consoles, adb's key and log, the run's folder and the DOM.
#   tools/arm-kernel/test-fleet.sh CACHE WORK
set -u
here=$(realpath "$0") && here=$(dirname "$here") && project=$(realpath "$here/../..") || exit 1
usage="usage: test-fleet.sh CACHE WORK"
# shellcheck source=tools/arm-kernel/android-init/guest.sh
. "$here/android-init/guest.sh" || exit 1
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") || exit 1
testName=test-fleet
limit=180     # seconds for every guest to boot and reach its state in adb
phoneTime=45  # each phone's time in the run: the lost phone's is the run's
failures=0
qemus=()
decoy=

# NAME|GUEST|KERNEL ARGUMENTS|ADB STATE|OUTCOME|VERDICT|ROOT ROUTE|BINARY
rows=(
  "su-c|adbd|adbd.user=shell adbd.su=dash-c|device|read|no_gate|su_c|removed"
  "su-0|adbd|adbd.user=shell adbd.su=aosp|device|read|no_gate|su_0|removed"
  "adbd-root|adbd|adbd.user=root adbd.su=dash-c|device|read|no_gate|adbd_root|removed"
  "lost|adbd|adbd.user=shell adbd.su=dash-c adbd.stop=push|device|lost|lost|su_c|unknown"
  "unauthorized|adbd|adbd.user=secure adbd.su=dash-c|unauthorized|not_ready|not_ready|-|not_pushed"
  "android-init|android-init|-|device|read|proven_read_only|su_c|removed"
)
# Where each guest notes the ID of its process started with --ota-handoff.
declare -A handoffPidFiles=([adbd]=/ota-handoff.pid [android-init]=/dev/ota-handoff.pid)

finish() {
  local qemu
  for qemu in "${qemus[@]}"; do qemuStop "$qemu"; done
  adb kill-server >/dev/null 2>&1
  [ -z "$decoy" ] || ANDROID_ADB_SERVER_PORT=$decoy adb kill-server >/dev/null 2>&1
}

readmeLine() {
  sed -n '/^## On many phones$/,/^## /p' "$project/README.md" | sed -nE 's/^ {4,}(tools\/fleet\.sh.*)$/\1/p' |
    head -n 1
}

# makeGuests: both images, the Android 4.4 guest's accepting this adb server's key.
makeGuests() {
  local started=$SECONDS
  if ! "$here/build-initramfs.sh" --adbd "$cache" "$work/adbd" ||
    ! "$here/build-initramfs.sh" --android-init "$cache" "$work/android-init" "$HOME/.android/adbkey.pub"; then
    echo "test-fleet: FAILED: a guest could not be made"
    return 1
  fi
  echo "test-fleet: both guests made in $((SECONDS - started)) s"
}

# bootGuest NAME GUEST ARGUMENTS PORT: starts it; sets qemuPid.
bootGuest() {
  if [ "$2" = android-init ]; then
    androidGuestBoot "$work/android-init" "$4" "$work/console-$1.log"
  else
    startAdbdGuest "$work/adbd" "$4" "$work/console-$1.log" "$3"
  fi
}

# bootAll: starts a guest per row, connects adb to each, and writes the run's
# expectations to WORK/expected (fleet-check.py's EXPECTED), with the handoff
# ID as the guest noted it.
bootAll() {
  local row name guest arguments state outcome verdict route binary port pid started=$SECONDS i
  local names=() guests=() serials=() expected=() connecting=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name guest arguments state outcome verdict route binary <<<"$row"
    port=$(freePort) || return 1
    bootGuest "$name" "$guest" "$arguments" "$port"
    qemus+=("$qemuPid")
    adbWait "127.0.0.1:$port" "$qemuPid" "$limit" "$state" &
    connecting+=("$!")
    names+=("$name")
    guests+=("$guest")
    serials+=("127.0.0.1:$port")
    expected+=("127.0.0.1:$port $state $outcome $verdict $route $binary")
  done
  for i in "${!rows[@]}"; do
    if ! wait "${connecting[i]}"; then
      check "guest ${names[i]} in adb as it should be within $limit s (console: $work/console-${names[i]}.log)" false
      return 1
    fi
    pid=-
    [[ ${expected[i]} != *" device "* ]] ||
      pid=$(adb -s "${serials[i]}" shell cat "${handoffPidFiles[${guests[i]}]}" </dev/null | tr -d '\r')
    expected[i]+=" $pid"
  done
  printf '%s\n' "${expected[@]}" >"$work/expected" || return 1
  echo "test-fleet: ${#rows[@]} guests reached their state in adb $((SECONDS - started)) s after the first qemu started"
}

# noBinaryLeft: no guest adb reaches holds the binary.
noBinaryLeft() {
  local serial rest out
  while read -r serial rest; do
    [ "$(adbState "$serial")" = device ] || continue
    out=$(adb -s "$serial" shell ls "$target" </dev/null 2>&1 | tr -d '\r')
    check "$serial: no binary left: [$out]" grep -q 'No such file' <<<"$out"
  done <"$work/expected"
}

openPage() {
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/chromium" --dump-dom "file://$work/run/index.html" \
    >"$work/dom.html" 2>"$work/chromium.log"
}

mkdir -p "$work" && rm -rf "$work/run" "$work/chromium" "$work/dom.html" || exit 1
started=$SECONDS
# adb's own server, its key (HOME/.android) and its log (TMPDIR) are the run's.
adbServer "$work/adb" && decoy=$(freePort) || exit 1
trap finish EXIT
line=$(readmeLine)
[ -n "$line" ] || check "the README's section On many phones gives tools/fleet.sh" false
makeGuests && bootAll || exit 1
ran=$SECONDS
line+=" -P $ANDROID_ADB_SERVER_PORT --out $(printf %q "$work/run") --timeout $phoneTime"
echo "test-fleet: running: $line"
(cd "$project" && export ANDROID_ADB_SERVER_PORT=$decoy && bash -c "$line" </dev/null)
status=$?
echo "test-fleet: the run took $((SECONDS - ran)) s"
check "the runner's exit status is 1 (not every phone was read): $status" test "$status" = 1
check "the lost guest's adbd was killed once the binary arrived" \
  grep -q "adbd killed for good" "$work/console-lost.log"
noBinaryLeft
opened=$SECONDS
check "headless Chromium opens index.html (log: $work/chromium.log)" openPage
echo "test-fleet: Chromium took $((SECONDS - opened)) s"
"$here/fleet-check.py" "$work/run" "$work/dom.html" "$work/expected" || failures=$((failures + 1))
if ((failures)); then
  echo "test-fleet: FAILED: the checks above ($((SECONDS - started)) s); consoles and the run in $work"
  exit 1
fi
echo "test-fleet: every phone's row is right, in summary.json and in Chromium ($((SECONDS - started)) s)"
