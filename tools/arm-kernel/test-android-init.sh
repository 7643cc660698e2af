#!/bin/bash
# Types the README's phone command lines (section "On a phone": its indented
# lines that begin with "adb ") through Debian's adb into a KitKat phone in
# software: Android 4.4's own init, property service, ueventd, SELinux policy
# (enforcing), adbd, shell and CyanogenMod's su, on the armmp kernel with the
# vendor's remount gate as a kernel module (build-initramfs.sh --android-init,
# booted by android-init/guest.sh; packages from CACHE, which
# tools/arm-kernel/fetch.sh fills). One boot, three routes to root, each line
# typed from the project's folder as a user types it, PID replaced by the ID
# the README's process finder prints and the README's build path by PROBE
# where that is another file:
#   su -c    adbd as the shell user, CyanogenMod's su with `su -c "CMD PID"`;
#   su 0     the same su with AOSP's form `su 0 CMD PID`;
#   adb root then `adb root` (adbd restarted as root by init through the
#            property service), and the command without su.
# Every other line runs as the shell user and again after adb root. Checked,
# besides what adb-common.sh's typeLines checks: SELinux is enforcing; each
# route's report is whole, then status=0, and fits
# tests/expected/android-init/default.txt (match_report of the host build,
# built here: / and /system read-only in init's own namespace, GATE_PRESENT=1,
# GATE_ID, GATE_SNAPSHOT_RO=1), no denial of the enforced policy
# (permissive=0) reaches the kernel log while it runs, and the route runs in
# its SELinux domain (domains below); the fragile form
# `su -c /data/local/tmp/readonly_probe PID` prints nothing, exits 64 and runs
# its command as user PID; the module reloaded with each of its other shapes
# (shapes below) gives that shape's expected report; and
# a denial of the enforced policy does reach the log the check reads; at the
# root access the ROM ships, su in adb shell is denied and adb root refused; the
# lines of the README's "Reading a report on the computer" that read a phone,
# then the reader, find it proven read-only with init's /system line. Prints
# each report whole and the times: the guest's making, boot to adb, the lines.
# Fails when the guest cannot be made, adb cannot connect within the time
# limit, or a check fails. WORK holds the guest, adb's key and the console.
#   tools/arm-kernel/test-android-init.sh CACHE WORK PROBE
set -u
here=$(realpath "$0") && here=$(dirname "$here") && project=$(realpath "$here/../..") || exit 1
usage="usage: test-android-init.sh CACHE WORK PROBE"
# shellcheck source=tools/arm-kernel/android-init/guest.sh
. "$here/android-init/guest.sh" || exit 1
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") && probe=$(realpath "${3:?$usage}") || exit 1
testName=test-android-init
expected=$project/tests/expected/android-init
handoffPidFile=/dev/ota-handoff.pid
console=$work/console.log
limit=180  # seconds for the guest to boot and adb to connect, and for adbd to come back as root
failures=0
qemu=
# The SELinux domain each route runs the command in.
declare -A domains=([su -c]=u:r:init_shell:s0 [su 0]=u:r:init:s0 [adb root]=u:r:shell:s0)

finish() {
  [ -z "$qemu" ] || qemuStop "$qemu"
  adb kill-server >/dev/null 2>&1
}

# routeOf LINE: the route to root of a line that runs the command.
routeOf() {
  case $1 in
    *'su -c "'*) echo "su -c" ;;
    *"su 0 "*) echo "su 0" ;;
    *) echo "adb root" ;;
  esac
}

# As the shell user: the lines with su; after adb root: the line without it.
shellLine() {
  [[ $1 != *"readonly_probe PID"* || $(routeOf "$1") != "adb root" ]]
}
rootLine() {
  [[ $1 != *"readonly_probe PID"* || $(routeOf "$1") == "adb root" ]]
}

# noDenial MARK: the console holds no denial of the enforced policy past byte MARK.
noDenial() {
  ! tail -c +"$(($1 + 1))" "$console" | grep -a 'permissive=0'
}

# report LINE: runs a line that runs the command, prints the report, checks it
# and the route's domain, and that no enforced denial came meanwhile.
report() {
  local route mark domain
  route=$(routeOf "$1")
  mark=$(stat -c %s "$console")
  reportLine "$1" "$route"
  check "run ($route): the report fits $expected/default.txt" \
    "$matcher" "$expected/default.txt" <(sed '$d' <<<"$reportOut")
  domain=$(runLine "${1/"$target $handoffPid"//system/bin/cat /proc/self/attr/current}" | tr '\0' '\n' | head -1)
  check "run ($route): SELinux domain ${domains[$route]}: [$domain]" test "$domain" = "${domains[$route]}"
  check "run ($route): no permissive=0 denial in the kernel log while it ran" noDenial "$mark"
}

# CyanogenMod's su takes the word after `su -c COMMAND` as the user to run
# COMMAND as: the fragile form runs the command as user PID.
fragileUser() {
  local out
  out=$(adb shell su -c /system/bin/id "$1" </dev/null | tr -d '\r')
  check "fragile form: su -c COMMAND $1 runs COMMAND as user $1: [${out%% *}]" test "${out%% *}" = "uid=$1"
}

# The gate module's other shapes: its parameters, and the expected report of
# tests/expected/android-init/ each gives; last init's load again.
shapes=("value=18446744073709551615 gate_value_max" "text=unknown gate_holds_text"
  "read_only=1 gate_read_only" "- default")

# The gate node refuses writes; each gate shape, the module reloaded through
# su with its parameters, gives its report; the module is left as init loads it.
gateShapes() {
  local shape params name out
  out=$(adb shell 'su -c "echo 1 >/sys/class/remount/need_remount"; echo status=$?' </dev/null | tr -d '\r')
  check "the gate node refuses root's write: [$(tr '\n' ' ' <<<"$out")]" grep -qx 'status=[1-9][0-9]*' <<<"$out"
  pushProbe
  for shape in "${shapes[@]}"; do
    read -r params name <<<"$shape"
    [ "$params" != - ] || params=
    out=$(adb shell "su -c 'rmmod remount_gate && insmod /system/lib/modules/remount_gate.ko $params'" 2>&1 |
      tr -d '\r' | grep -v tzdata)
    check "gate module reloaded (${params:-as init loads it}) without error: [$out]" test -z "$out"
    out=$(adb shell "su -c \"$target $1\"; echo status=\$?" </dev/null | tr -d '\r')
    check "gate module ${params:-as init loads it}: the whole report, then status=0" isReport "$out"
    check "gate module ${params:-as init loads it}: the report fits $expected/$name.txt" \
      "$matcher" "$expected/$name.txt" <(sed '$d' <<<"$out")
  done
  removeProbe
}

# The check for denials reads what it should: a process moved into vold's
# domain, enforced in this policy, is refused its program, and that denial
# reaches the console.
denialSeen() {
  local mark
  mark=$(stat -c %s "$console")
  adb shell "su 0 /system/bin/runcon u:r:vold:s0 /system/bin/id" >/dev/null 2>&1
  sleep 1
  check "an enforced denial (runcon into vold) reaches the kernel log the check reads" \
    test "$(noDenial "$mark" | grep -c 'scontext=u:r:vold:s0')" -gt 0
}

# adbdBack UID: waits until adbd, restarted by init, is back with its shell as UID.
adbdBack() {
  local started=$SECONDS
  while ((SECONDS - started < limit)); do
    adbWait "$ANDROID_SERIAL" "$qemu" 10 && adbdAs "$1" && break
  done
  echo "$testName: adbd back as $1 $((SECONDS - started)) s after it stopped"
  adbdAs "$1"
}

# At the root access CyanogenMod 11 ships (build.prop: persist.sys.root_access=1,
# apps only), set here by root with adbd then restarted by init as the shell
# user: su in adb shell is denied and adb root refused.
shippedRootAccess() {
  local out
  adb shell 'setprop persist.sys.root_access 1; setprop service.adb.root 0' </dev/null
  # shellcheck disable=SC2016  # expanded by the phone's shell
  adb shell 'kill $(ps | while read -r u p r; do case $r in */sbin/adbd) echo $p;; esac; done)' \
    </dev/null >/dev/null 2>&1
  adbdBack 'uid=2000(shell)' || return 1
  out=$(adb shell 'su -c "id"; echo status=$?' </dev/null | tr -d '\r' | tr '\n' ' ')
  check "root access 1: su in adb shell prints Permission denied: [$out]" \
    test "$out" = "Permission denied status=1 "
  out=$(adb root 2>&1)
  check "root access 1: adb root refused: [$out]" \
    test "$out" = "root access is disabled by system setting - enable in settings -> development options"
}

# The README's lines of "Reading a report on the computer" that a user types
# with a phone attached: those that read the phone (adb) and the reader's own
# line, typed as the shell user in a folder of the run (they write files where
# they run), the reader as the host build's. The reader must find the phone
# proven read-only and init's /system line seen.
readerLines() {
  local line out lines folder=$work/reader
  mapfile -t lines < <(sed -n '/^## Reading a report on the computer$/,/^## /p' "$project/README.md" |
    sed -nE 's/^ {4,}((adb |build\/computer\/readonly_report ).*)$/\1/p')
  check "the README's section Reading a report on the computer has the reader's lines" \
    test "${#lines[@]}" -gt 1
  mkdir -p "$folder" || return 1
  pushProbe
  for line in "${lines[@]}"; do
    line=${line//PID/$1}
    line=${line//build\/computer\/readonly_report/$project/build/computer/readonly_report}
    echo "$testName: typing: $line"
    out=$(cd "$folder" && bash -c "$line" 2>&1 </dev/null)
    echo "$out"
  done
  removeProbe
  check "the reader reads the phone proven read-only" grep -qx 'verdict: proven_read_only' <<<"$out"
  check "the reader saw init's /system line" grep -qE "^init's /system: [0-9]+:[0-9]+ ext4 " <<<"$out"
}

matcher=$(reportMatcher "$project") && cmake --build "$project/build" --target readonly_report >/dev/null || {
  echo "$testName: FAILED: the matcher of expected reports or the report reader could not be built"
  exit 1
}
mkdir -p "$work" || exit 1
# adb's own server, its key (HOME/.android) and its log (TMPDIR) are the run's;
# the guest's userdata holds the key, as a phone's that accepted it for good.
adbServer "$work/adb" || exit 1
started=$SECONDS
"$here/build-initramfs.sh" --android-init "$cache" "$work/image" "$HOME/.android/adbkey.pub" || {
  echo "$testName: FAILED: the guest could not be made"
  exit 1
}
echo "$testName: guest made in $((SECONDS - started)) s"
trap finish EXIT
started=$SECONDS
port=$(freePort) || exit 1
export ANDROID_SERIAL=127.0.0.1:$port
androidGuestBoot "$work/image" "$port" "$console"
qemu=$androidGuestPid
if ! adbWait "$ANDROID_SERIAL" "$qemu" "$limit"; then
  echo "$testName: FAILED: adbd not connected within $limit s; console:"
  cat "$console"
  exit 1
fi
echo "$testName: adbd connected $((SECONDS - started)) s after qemu started"
started=$SECONDS
check "adbd's shell runs as the shell user" adbdAs 'uid=2000(shell)'
enforcing=$(adb shell getenforce | tr -d '\r')
check "SELinux is enforcing: [$enforcing]" test "$enforcing" = Enforcing
label="shell user"
typeLines shellLine report
readerLines "$handoffPid"
fragile "$handoffPid"
fragileUser "$handoffPid"
gateShapes "$handoffPid"
denialSeen
echo "$testName: typing: adb root: $(adb root 2>&1)"
if check "adb root: adbd restarted by init, as root" adbdBack 'uid=0(root)'; then
  label="adb root"
  typeLines rootLine report
  check "adbd restarted by init as the shell user" shippedRootAccess
fi
if ((failures)); then
  echo "$testName: FAILED: $failures checks failed ($((SECONDS - started)) s for the lines); console: $console"
  exit 1
fi
echo "$testName: every README phone line passed through adb into Android 4.4's own init ($((SECONDS - started)) s for the lines)"
