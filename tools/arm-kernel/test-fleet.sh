#!/bin/bash
# Runs the README's line of section "On many phones" (tools/fleet.sh) over
# several of Android 4.4's adbd guests at once, through Debian's adb: makes
# the adbd guest (build-initramfs.sh --adbd; packages from CACHE, which
# tools/arm-kernel/fetch.sh fills), boots one guest per row below at the same
# time on qemu's user network (restrict=on; only 127.0.0.1:PORT reaches each
# adbd's TCP 5555), connects the test's own adb server to each, and runs the
# line from the project's folder with -P naming that server (the environment's
# ANDROID_ADB_SERVER_PORT names another port, where no server runs), each
# phone's time 45 s. The rows, one way a phone can be each:
#   su-c          adbd as the shell user, the su stand-in taking `su -c CMD`;
#   su-0          adbd as the shell user, AOSP's `su 0 CMD ARGS`;
#   adbd-root     adbd as root, as after `adb root`;
#   lost          as su-c, and adbd killed for good once the binary arrives:
#                 lost when its time runs out, while the others finish;
#   unauthorized  adbd asks the computer's key to be accepted on the phone,
#                 and no one does: adb lists it unauthorized.
# Checked (tools/arm-kernel/fleet-check.py): the runner's exit status (1: not
# every phone was read), each phone's row of summary.json (adb state, outcome,
# verdict, root route, the binary's fate; who it is, the ID of the guest's
# process started with --ota-handoff, its raw report whole, init's mount
# table), no binary left on a guest adb reaches, and the page index.html as
# headless Chromium (Debian's chromium) has it in its DOM: every phone's row
# with its verdict. The guests' roots are initramfs, not a phone's: their
# reports show no gate. Fails when the guest cannot be made, a guest does not
# reach its state within the time limit, or a check fails. WORK holds the
# guests' consoles, adb's key and log, the run's folder and the DOM.
#   tools/arm-kernel/test-fleet.sh CACHE WORK
set -u
here=$(realpath "$0") && here=$(dirname "$here") && project=$(realpath "$here/../..") || exit 1
usage="usage: test-fleet.sh CACHE WORK"
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$here/qemu-common.sh" || exit 1
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") || exit 1
limit=150     # seconds for every guest to boot and reach its state in adb
phoneTime=45  # each phone's time in the run: the lost phone's is the run's
failures=0
qemus=()
decoy=

# NAME|KERNEL ARGUMENTS|ADB STATE|OUTCOME|VERDICT|ROOT ROUTE|BINARY
rows=(
  "su-c|adbd.user=shell adbd.su=dash-c|device|read|no_gate|su_c|removed"
  "su-0|adbd.user=shell adbd.su=aosp|device|read|no_gate|su_0|removed"
  "adbd-root|adbd.user=root adbd.su=dash-c|device|read|no_gate|adbd_root|removed"
  "lost|adbd.user=shell adbd.su=dash-c adbd.stop=push|device|lost|lost|su_c|unknown"
  "unauthorized|adbd.user=secure adbd.su=dash-c|unauthorized|not_ready|not_ready|-|not_pushed"
)

check() {
  local what=$1
  shift
  if "$@"; then
    echo "test-fleet: ok: $what"
  else
    echo "test-fleet: FAILED: $what"
    failures=$((failures + 1))
  fi
}

freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

finish() {
  local qemu
  for qemu in "${qemus[@]}"; do
    kill "$qemu" 2>/dev/null
    wait "$qemu" 2>/dev/null
  done
  adb kill-server >/dev/null 2>&1
  [ -z "$decoy" ] || ANDROID_ADB_SERVER_PORT=$decoy adb kill-server >/dev/null 2>&1
}

# stateOf SERIAL: the state `adb devices` lists SERIAL in (empty if none).
stateOf() {
  adb devices | awk -v serial="$1" '$1 == serial { print $2 }'
}

# connect SERIAL STATE QEMU_PID: connects adb's server to the guest until adb
# lists it in STATE; fails when the time limit passes or qemu ends first.
connect() {
  local started=$SECONDS
  # A connection made before adbd listens stays offline: drop it and try again.
  while ((SECONDS - started < limit)) && kill -0 "$3" 2>/dev/null; do
    adb connect "$1" >/dev/null 2>&1
    sleep 1
    [ "$(stateOf "$1")" = "$2" ] && return 0
    adb disconnect "$1" >/dev/null 2>&1
  done
  return 1
}

readmeLine() {
  sed -n '/^## On many phones$/,/^## /p' "$project/README.md" | sed -nE 's/^ {4,}(tools\/fleet\.sh.*)$/\1/p' |
    head -n 1
}

# bootAll: starts a guest per row, connects adb to each, and writes the run's
# expectations to WORK/expected (fleet-check.py's EXPECTED), with the handoff
# ID as the guest noted it.
bootAll() {
  local row name arguments state outcome verdict route binary port pid started=$SECONDS i
  local names=() serials=() expected=() connecting=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name arguments state outcome verdict route binary <<<"$row"
    port=$(freePort) || return 1
    startAdbdGuest "$work/image" "$port" "$work/console-$name.log" "$arguments"
    qemus+=("$qemuPid")
    connect "127.0.0.1:$port" "$state" "$qemuPid" &
    connecting+=("$!")
    names+=("$name")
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
      pid=$(adb -s "${serials[i]}" shell cat /ota-handoff.pid </dev/null | tr -d '\r')
    expected[i]+=" $pid"
  done
  printf '%s\n' "${expected[@]}" >"$work/expected" || return 1
  echo "test-fleet: ${#rows[@]} guests reached their state in adb $((SECONDS - started)) s after the first qemu started"
}

# noBinaryLeft: on every guest adb reaches, /data/local/tmp is empty.
noBinaryLeft() {
  local serial state rest left
  while read -r serial state rest; do
    [ "$(stateOf "$serial")" = device ] || continue
    left=$(adb -s "$serial" shell ls /data/local/tmp </dev/null | tr -d '\r')
    check "$serial: no binary left in /data/local/tmp: [$left]" test -z "$left"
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
"$here/build-initramfs.sh" --adbd "$cache" "$work/image" || {
  echo "test-fleet: FAILED: the guest could not be made"
  exit 1
}
echo "test-fleet: the guest made in $((SECONDS - started)) s"
# adb's own server, its key (HOME/.android) and its log (TMPDIR) are the run's.
ANDROID_ADB_SERVER_PORT=$(freePort) && decoy=$(freePort) && mkdir -p "$work/adb" || exit 1
export ANDROID_ADB_SERVER_PORT HOME=$work/adb TMPDIR=$work/adb
trap finish EXIT
line=$(readmeLine)
[ -n "$line" ] || check "the README's section On many phones gives tools/fleet.sh" false
bootAll || exit 1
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
