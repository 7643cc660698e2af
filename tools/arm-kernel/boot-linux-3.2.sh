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

# The board's sound chip is given a silent back end, so that qemu does not
# look for the host's sound servers.
timeout -k 10 "$seconds" qemu-system-arm \
  -M vexpress-a9 -cpu cortex-a9 -smp 2 -m 256 \
  -audiodev none,id=silent -global pl041.audiodev=silent \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.gz" \
  -append 'console=ttyAMA0 panic=-1 loglevel=1' \
  -nographic -no-reboot -nic none </dev/null 2>&1 | tr -d '\r\000' | tee "$log"
qemu=${PIPESTATUS[0]}
if [ "$qemu" -eq 124 ] || [ "$qemu" -eq 137 ]; then
  echo "boot-linux-3.2: the guest ran past $seconds s and was stopped"
  exit 1
fi
if [ "$qemu" -ne 0 ]; then
  echo "boot-linux-3.2: qemu-system-arm failed with status $qemu"
  exit 1
fi
