#!/bin/bash
# Boots the test guest made by build-initramfs.sh once: the 32-bit ARM kernel
# on qemu-system-arm's virt machine (one Cortex-A15 with NEON turned off, as
# armeabi-v7a does not promise NEON, unless GUEST_CPU names another processor:
# Android 4.4's own libc needs NEON; 256 MiB; no network),
# with PROJECT shared read-only and OUT writable (see tools/arm-kernel/init,
# which runs the jobs of OUT/jobs). The guest's console is this script's
# standard output. Exits 0 when every job passed; 1 when a job failed, or
# when the guest did not boot, did not report or ran past SECONDS.
#   tools/arm-kernel/boot.sh IMAGE OUT PROJECT SECONDS
set -uo pipefail
usage="usage: boot.sh IMAGE OUT PROJECT SECONDS"
image=$(realpath "${1:?$usage}") && out=$(realpath "${2:?$usage}") &&
  project=$(realpath "${3:?$usage}") || exit 1
seconds=${4:?$usage}
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$(dirname "$(realpath "$0")")/qemu-common.sh" || exit 1

case $project in
  *[[:space:]]*) echo "boot: the project's path must not hold blanks: $project" >&2; exit 1 ;;
esac
[ -f "$out/jobs" ] || { echo "boot: no job list $out/jobs" >&2; exit 1; }
echo "$project" >"$out/project" && rm -rf "$out/status" "$out/logs" || exit 1

bootImage "$image" quiet
timeout -k 10 "$seconds" qemu-system-arm \
  "${virtMachine[@]}" -cpu "${GUEST_CPU:-cortex-a15,neon=off}" "${qemuBoot[@]}" -nic none \
  -fsdev "local,id=out,path=$out,security_model=none" \
  -device virtio-9p-device,fsdev=out,mount_tag=out \
  -fsdev "local,id=project,path=$project,security_model=none,readonly=on" \
  -device virtio-9p-device,fsdev=project,mount_tag=project </dev/null
qemuEnded boot "$seconds" $? || exit 1
if [ ! -s "$out/status" ]; then
  echo "boot: the guest stopped without reporting its jobs' results"
  exit 1
fi
[ "$(cat "$out/status")" = 0 ]
