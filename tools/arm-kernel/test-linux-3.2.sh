#!/bin/bash
# Runs command binaries on a real Linux 3.2 kernel: makes the Linux 3.2 guest
# (build-initramfs.sh --linux-3.2; busybox from CACHE, which
# tools/arm-kernel/fetch.sh fills), boots it once (boot-linux-3.2.sh) and
# checks what its init (tools/arm-kernel/init-linux-3.2) prints for each
# program NAME=PATH:
#   - the report on the quiet device, printed whole: it fits
#     tests/expected/linux-3.2.txt (match_report of the host build, built
#     here): "/" and "/system" read-only, the handoff found, the gate present
#     with the loopback's mtu (16436 on that kernel) and, as /proc/PID/ns/mnt
#     does not exist before Linux 3.8, the namespace error right after GATE_ID;
#   - the handoff word past the first 4096 bytes of a process's command line
#     reads as absent (OTA_HANDOFF_ARG=0): before Linux 4.2 /proc/PID/cmdline
#     gives one page at most, and gives exactly that page here;
#   - the refusals (no argument, two, the IDs 1 and abc, a caller other than
#     root): status 64 and no output;
#   - the churn measurement ran every time (the figures are printed, whatever
#     they are: how often a report differs is the kernel's behaviour).
# Fails when the guest cannot be made, does not boot, does not finish within
# the time limit, or a check fails. WORK holds the guest and its console log.
#   tools/arm-kernel/test-linux-3.2.sh CACHE WORK NAME=PATH...
set -u
here=$(realpath "$0") && here=$(dirname "$here") || exit 1
root=$(realpath "$here/../..") || exit 1
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$here/qemu-common.sh" || exit 1
expected=$root/tests/expected/linux-3.2.txt
usage="usage: test-linux-3.2.sh CACHE WORK NAME=PATH..."
cache=${1:?$usage}
work=$(realpath -m "${2:?$usage}") || exit 1
shift 2
(($#)) || { echo "$usage" >&2; exit 2; }
# Seconds for the whole guest: a program takes one to two minutes here on a
# busy machine, most of it the churn runs.
limit=$((120 + 180 * $#))
runs=150   # BATCHES x BATCH of the guest's init
log=$work/console.log
failures=0
testName=test-linux-3.2

# The report of NAME, as the guest printed it.
reportOf() {
  sed -n "/^--- report $1 (/,/^--- end of report $1\$/p" "$log" | sed '1d;$d'
}

noFailure() {
  ! grep -q '^guest: FAILED' "$log"
}

checkReport() {
  local name=$1
  check "$name: report printed, status 0, nothing on stderr" \
    grep -qx -- "--- report $name (status 0, stderr 0 bytes)" "$log"
  check "$name: the report fits $expected" "$matcher" "$expected" <(reportOf "$name")
}

checkFarHandoff() {
  local line='OTA_HANDOFF_ARG=0 \(/proc/[0-9]+/cmdline gives 4096 of [0-9]+ bytes, the word at byte [0-9]+\)'
  check "$1: a handoff word past the first page reads as absent, as /proc gives one page" \
    grep -qxE -- "handoff $1 past the first page: $line" "$log"
}

checkRefusals() {
  local name=$1 case
  for case in no-argument two-arguments id-1 id-abc non-root; do
    check "$name refuses ($case): status 64, no output" \
      grep -qx -- "refusal $name $case: status 64, stdout 0 bytes, stderr 0 bytes" "$log"
  done
}

checkChurn() {
  local name=$1 layout
  for layout in system-first system-last; do
    check "$name under churn ($layout): $runs runs while mounts changed" \
      grep -qE -- "^churn $name $layout: $runs runs, [0-9]+ differed, [1-9][0-9]* mount/unmount pairs" "$log"
  done
}

# The matcher of expected reports, from the host build.
matcher=$(reportMatcher "$root") || {
  echo "test-linux-3.2: FAILED: the matcher of expected reports could not be built"
  exit 1
}
mkdir -p "$work" || exit 1
"$here/build-initramfs.sh" --linux-3.2 "$cache" "$work/image" "$@" || {
  echo "test-linux-3.2: FAILED: the guest could not be made"
  exit 1
}
started=$(date +%s)
"$here/boot-linux-3.2.sh" "$work/image" "$log" "$limit" || {
  echo "test-linux-3.2: FAILED: the guest did not finish; its console is above and in $log"
  exit 1
}
took=$(($(date +%s) - started))
check "the guest booted Linux 3.2 and finished" grep -q '^guest: done$' "$log"
check "nothing in the guest failed" noFailure
for program in "$@"; do
  name=${program%%=*}
  checkReport "$name"
  checkFarHandoff "$name"
  checkRefusals "$name"
  checkChurn "$name"
done
grep -a "^handoff " "$log"
echo "test-linux-3.2: how often a report differed while mounts churned (no pass or fail):"
grep -a "^churn " "$log"
if ((failures)); then
  echo "test-linux-3.2: FAILED: $failures checks failed ($took s in the guest); its console is in $log"
  exit 1
fi
echo "test-linux-3.2: every check passed on Linux 3.2 ($took s in the guest)"
