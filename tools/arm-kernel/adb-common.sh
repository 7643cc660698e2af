# shellcheck shell=bash disable=SC2034,SC2154  # sourced: its variables are its callers'
# What the tests that type the README's phone lines through Debian's adb into
# an ARM guest share (sourced by test-adbd.sh, test-android-init.sh and
# test-fleet.sh, after qemu-common.sh, whose check it uses), and
# what any script needs to drive such a guest's adbd:
#   freePort                   a free TCP port on 127.0.0.1
#   adbServer DIR              this shell's own adb server: a free port, its key
#                              (DIR/.android/adbkey, made once) and its log in DIR
#   adbWait SERIAL PID SECONDS [STATE]
#                              waits until adb lists the guest qemu PID runs at
#                              SERIAL (127.0.0.1:PORT) as a device (or in STATE:
#                              unauthorized, ...)
#   adbdAs UID                 adbd's shell runs as UID (uid=2000(shell), uid=0(root))
#   pushProbe, removeProbe     puts PROBE on the phone, runnable, and removes it
# The README's lines, for tests: they set testName (the prefix of their lines),
# project, probe (the binary pushed), label (the route in each check's line),
# handoffPidFile (where the guest notes the ID of its --ota-handoff process)
# and failures=0, then call typeLines SELECT REPORT (below).

readmeBuild=build-kitkat/readonly_probe-armeabi-v7a-android19
target=/data/local/tmp/readonly_probe

freePort() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

adbServer() {
  mkdir -p "$1/.android" || return 1
  ANDROID_ADB_SERVER_PORT=$(freePort) || return 1
  export ANDROID_ADB_SERVER_PORT HOME=$1 TMPDIR=$1
  [ -f "$1/.android/adbkey.pub" ] || adb keygen "$1/.android/adbkey" >/dev/null 2>&1
}

adbWait() {
  local serial=$1 pid=$2 seconds=$3 state=${4:-device} started=$SECONDS
  # A connection made before adbd listens stays offline: drop it and try again.
  while ((SECONDS - started < seconds)) && kill -0 "$pid" 2>/dev/null; do
    adb connect "$serial" >/dev/null 2>&1
    sleep 1
    [ "$(adbState "$serial")" = "$state" ] && return 0
    adb disconnect "$serial" >/dev/null 2>&1
  done
  return 1
}

# adbState SERIAL: the state `adb devices` lists SERIAL in (empty if none).
adbState() {
  adb devices | awk -v serial="$1" '$1 == serial { print $2 }'
}

adbdAs() {
  local id
  id=$(adb shell id </dev/null | tr -d '\r')
  [ "${id%% *}" = "$1" ]
}

pushProbe() {
  adb push "$probe" "$target" >/dev/null 2>&1 && adb shell chmod 755 "$target" >/dev/null
}

removeProbe() {
  adb shell rm "$target" >/dev/null
}

# The README's phone lines, one a line, as a user would type them.
readmeLines() {
  sed -n '/^## On a phone$/,/^## /p' "$project/README.md" | sed -nE 's/^ {4,}(adb .*)$/\1/p'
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

# reportLine LINE [ROUTE]: runs a line that runs the command, prints its
# report and checks that it is whole, then status=0, naming ROUTE (default:
# label) in its lines. Leaves the line's output in reportOut.
reportLine() {
  local route=${2:-$label}
  reportOut=$(runLine "$1")
  echo "--- report through adb ($route)"
  echo "$reportOut"
  echo "--- end of report"
  check "run ($route): the whole report, then status=0" isReport "$reportOut"
}

# typeLines SELECT REPORT: types every README line that `SELECT LINE`
# accepts, in the README's order, PID replaced by the ID the README's finder
# prints and the README's build path by PROBE where that is another file;
# `REPORT LINE` runs and checks each line that runs the command. Checked
# besides: the push arrives, chmod makes it 0755, the finder prints exactly
# the ID in handoffPidFile, the other lines print no error, the clean-up
# removes the file. Sets handoffPid to the finder's ID.
typeLines() {
  local select=$1 report=$2 line out lines
  handoffPid=
  mapfile -t lines < <(readmeLines)
  [ "${#lines[@]}" -gt 0 ] || check "the README's section On a phone has adb lines" false
  for line in "${lines[@]}"; do
    "$select" "$line" || continue
    [ "$(realpath -m "$project/$readmeBuild")" = "$probe" ] || line=${line//$readmeBuild/$probe}
    line=${line//PID/$handoffPid}
    echo "$testName: typing: $line"
    case $line in
      *readonly_probe\ [0-9]*)
        "$report" "$line"
        continue ;;
    esac
    out=$(runLine "$line" | tr -d '\0')  # /proc/PID/attr/current ends with one
    case $line in
      "adb push "*)
        check "push ($label): the file arrives (mode 0777, adbd's umask is 0)" modeOf -rwxrwxrwx ;;
      "adb shell chmod "*)
        check "chmod ($label): mode 0755" modeOf -rwxr-xr-x
        check "chmod ($label): no output" test -z "$out" ;;
      *--ota-handoff*)
        handoffPid=$(adb shell cat "$handoffPidFile" | tr -d '\r')
        check "finder ($label): prints only $handoffPid, the process with --ota-handoff: got [$out]" \
          test "$out" = "$handoffPid" ;;
      "adb shell rm "*)
        check "clean-up ($label): no output" test -z "$out"
        check "clean-up ($label): the file is gone" \
          grep -q 'No such file' <<<"$(adb shell ls "$target" 2>&1)" ;;
      *)
        echo "$out"
        check "runs without error ($label): $line" noError "$out" ;;
    esac
  done
  [ -n "$handoffPid" ] || check "the README gives a process finder" false
}

# The form that loses its argument: adb joins its words, the phone's shell
# splits them again, and su -c takes only the next word as the command. Its
# output is empty and, printed on the phone, its status 64.
fragile() {
  local out
  pushProbe
  out=$(adb shell su -c "$target $1" </dev/null)
  check "fragile form: adb shell su -c '$target $1' prints nothing: [$out]" test -z "$out"
  out=$(adb shell "su -c $target $1; echo status=\$?" </dev/null | tr -d '\r')
  check "fragile form: what the phone's shell gets exits 64: [$out]" test "$out" = status=64
  removeProbe
}
