#!/bin/bash
# Boots the Linux 3.2 guest made by build-initramfs.sh --linux-3.2 once: Debian
# 7's kernel for the Versatile Express board on qemu-system-arm's vexpress-a9
# machine (two Cortex-A9, the processor class of Android 4.4 phones; 256 MiB;
# no network, no shared folder). That kernel has neither virtio nor 9p built
# in, so everything the guest has to say comes on its console
# (tools/arm-kernel/init-linux-3.2), which this script writes to its standard
# output and to LOG without carriage returns and NUL characters. Exits 0 when the guest powered
# itself off; 1 when qemu failed or the guest ran past SECONDS.
#   tools/arm-kernel/boot-linux-3.2.sh IMAGE LOG SECONDS
set -uo pipefail
usage="usage: boot-linux-3.2.sh IMAGE LOG SECONDS"
image=$(realpath "${1:?$usage}") && log=$(realpath -m "${2:?$usage}") || exit 1
seconds=${3:?$usage}
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$(dirname "$(realpath "$0")")/qemu-common.sh" || exit 1

bootImage "$image" loglevel=1
# The board's sound chip is given a silent back end, so that qemu does not
# look for the host's sound servers.
timeout -k 10 "$seconds" qemu-system-arm \
  -M vexpress-a9 -cpu cortex-a9 -smp 2 -m 256 \
  -audiodev none,id=silent -global pl041.audiodev=silent \
  "${qemuBoot[@]}" -nic none </dev/null 2>&1 | tr -d '\r\000' | tee "$log"
qemuEnded boot-linux-3.2 "$seconds" "${PIPESTATUS[0]}" || exit 1
