#!/bin/bash
# Runs command binaries on a real Linux 3.2 kernel: makes the Linux 3.2 guest
# (build-initramfs.sh --linux-3.2; busybox from CACHE, which
# tools/arm-kernel/fetch.sh fills), boots it once (boot-linux-3.2.sh) and
# checks what its init (tools/arm-kernel/init-linux-3.2) prints for each
# program NAME=PATH:
#   - the report on the quiet device, printed whole: its lines in order, "/"
#     and "/system" read-only, the handoff found, the gate present with the
#     loopback's mtu (16436 on that kernel) and, as /proc/PID/ns/mnt does not
#     exist before Linux 3.8, the namespace error right after GATE_ID;
#   - the refusals (no argument, two, the IDs 1 and abc, a caller other than
#     root): status 64 and no output;
#   - the churn measurement ran every time (the figures are printed, whatever
#     they are: how often a report differs is the kernel's behaviour).
# Fails when the guest cannot be made, does not boot, does not finish within
# the time limit, or a check fails. WORK holds the guest and its console log.
#   tools/arm-kernel/test-linux-3.2.sh CACHE WORK NAME=PATH...
set -u
here=$(realpath "$0") && here=$(dirname "$here") || exit 1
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

check() {
  local what=$1
  shift
  if "$@"; then
    echo "test-linux-3.2: ok: $what"
  else
    echo "test-linux-3.2: FAILED: $what"
    failures=$((failures + 1))
  fi
}

# The report of NAME, as the guest printed it.
reportOf() {
  sed -n "/^--- report $1 (/,/^--- end of report $1\$/p" "$log" | sed '1d;$d'
}

# Each line's key, and for path lines the path: the report's shape.
shapeOf() {
  sed -E 's/^(PATH=[^ ]*) .*/\1/; t; s/=.*//' | tr '\n' ' '
}

noFailure() {
  ! grep -q '^guest: FAILED' "$log"
}

hasLine() {
  grep -qxE -- "$2" <<<"$1"
}

checkReport() {
  local name=$1 report shape pattern line
  report=$(reportOf "$name")
  check "$name: report printed, status 0, nothing on stderr" \
    grep -qx -- "--- report $name (status 0, stderr 0 bytes)" "$log"
  shape=$(shapeOf <<<"$report")
  pattern='^PROBE OTA_HANDOFF_ARG PATH=/ PATH=/system PATH=/system/bin PATH=/proc/1/root/system'
  pattern+=' (MOUNTINFO )*GATE_PRESENT GATE_ID GATE_READ_ERROR DONE $'
  check "$name: lines in order, the namespace error right after GATE_ID: $shape" \
    grep -qE -- "$pattern" <<<"$shape"
  for line in 'PROBE=TRV52_READONLY_API19' 'OTA_HANDOFF_ARG=1' 'PATH=/ state=ro .*' \
    'PATH=/system state=ro .*' 'GATE_PRESENT=1' 'GATE_ID=[0-9]+:[0-9]+:[0-9]+ value=16436' \
    'MOUNTINFO=[0-9]+ [0-9]+ [0-9]+:[0-9]+ / / ro master:[0-9]+ - rootfs rootfs ro' \
    'MOUNTINFO=[0-9]+ [0-9]+ [0-9]+:[0-9]+ / /system ro,relatime master:[0-9]+ - tmpfs tmpfs ro,.*' \
    'GATE_READ_ERROR=vendor_gate_namespace_stat_failed errno=2' 'DONE=TRV52_READONLY_API19'; do
    check "$name: $line" hasLine "$report" "$line"
  done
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
  checkRefusals "$name"
  checkChurn "$name"
done
echo "test-linux-3.2: how often a report differed while mounts churned (no pass or fail):"
grep -a "^churn " "$log"
if ((failures)); then
  echo "test-linux-3.2: FAILED: $failures checks failed ($took s in the guest); its console is in $log"
  exit 1
fi
echo "test-linux-3.2: every check passed on Linux 3.2 ($took s in the guest)"
