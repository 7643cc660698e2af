# shellcheck shell=bash disable=SC2034  # sourced: its variables are its callers'
# Boots the Android 4.4 guest that `tools/arm-kernel/build-initramfs.sh
# --android-init CACHE IMAGE KEY` made: Android's own init on the armmp
# kernel under qemu-system-arm's virt machine (one Cortex-A15 with NEON,
# 256 MiB), SELinux enforcing (security=selinux), androidboot.hardware=qcom
# as on the phone the ramdisk is from; its disk IMAGE/disk.img on the first
# virtio-mmio transport (a003e00.virtio_mmio, which the ramdisk's fstab
# names), its network card on the second, on qemu's user network
# (restrict=on) where only 127.0.0.1:PORT on this machine reaches adbd's
# TCP 5555. The disk's writes go to a scratch file qemu drops when it ends,
# so several guests can boot one IMAGE at once, each afresh.
#
# For scripts that source it (tools/arm-kernel/test-android-init.sh; a runner
# of several guests):
#   androidGuestBoot IMAGE PORT CONSOLE   starts the guest in the background,
#                                         its console to the file CONSOLE;
#                                         sets androidGuestPid (and qemuPid)
#   adbWait 127.0.0.1:PORT "$androidGuestPid" SECONDS
#                                         waits for its adbd, with an adb server
#                                         whose key is the KEY the image holds
#                                         (adbServer DIR: DIR/.android/adbkey.pub)
#   qemuStop "$androidGuestPid"           stops it
# They come from adb-common.sh and qemu-common.sh, which this file sources. Booting to
# adb takes about 20 s on a quiet machine (docs/android-init-guest.md).
androidGuestHere=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$androidGuestHere/../qemu-common.sh" || return 1
# shellcheck source=tools/arm-kernel/adb-common.sh
. "$androidGuestHere/../adb-common.sh" || return 1

androidGuestBoot() {
  local image=$1 port=$2 console=$3
  startNetworkGuest "$image" "$port" "$console" "androidboot.hardware=qcom security=selinux" \
    -drive "if=none,id=disk,format=raw,snapshot=on,file=$image/disk.img" \
    -device virtio-blk-device,drive=disk
  androidGuestPid=$qemuPid
}
