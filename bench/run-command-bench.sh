#!/usr/bin/env bash
# Runs command_bench on a stand-in device built in private mount, PID and
# network namespaces: a tmpfs root with /usr, /etc, the project and the build
# directory bound read-only at their own paths, a read-only ext4 /system on a
# loop device named /dev/block/loop0, fresh /proc, /sys, /dev, /data and
# /tmp, and the remount gate node (the loopback's mtu attribute bound at
# /sys/class/remount/need_remount). The shell that builds it stays PID 1
# (init) of the device; command_bench adds the extra tmpfs mounts under /mnt
# itself. Everything is pinned to one CPU. Nothing outside the namespaces
# changes; the loop device is released when the namespaces end.
#
# usage: bench/run-command-bench.sh BUILD_DIR [CPU] [--candidate=ABSOLUTE_PATH] [benchmark flags...]
# (--candidate: a second build of the command, inside the project or the
# build directory, measured beside the first)
set -euo pipefail
script=$(realpath "$0")

case ${1-} in
  --device)  # step 2: inside the new root, as PID 1
    shift
    major=$1 minor=$2 build=$3
    shift 3
    mount -t proc proc /proc
    mount -t tmpfs -o mode=0755 dev /dev
    mkdir /dev/block
    mknod -m 600 /dev/block/loop0 b "$major" "$minor"
    mknod -m 666 /dev/null c 1 3
    mknod -m 666 /dev/zero c 1 5
    mount -t sysfs sysfs /sys
    mount -t tmpfs -o mode=0771 data /data
    mount -t tmpfs -o mode=1777 tmp /tmp
    mount -t ext4 -o ro /dev/block/loop0 /system
    mount -t tmpfs -o mode=0755 class /sys/class
    mkdir /sys/class/remount
    : >/sys/class/remount/need_remount
    mount --bind /sys/devices/virtual/net/lo/mtu /sys/class/remount/need_remount
    "$build/bench/command_bench" "$build/readonly_probe" "$build/bench/mount_table_floor" "$@"
    exit
    ;;
  --namespaces)  # step 1: in the new namespaces, host root still visible
    shift
    build=$1
    shift
    mount -t tmpfs -o mode=0755 tmp /tmp
    mkdir -p /tmp/image/bin /tmp/attach /tmp/root
    printf '#!/system/bin/sh\n' >/tmp/image/bin/sh
    truncate -s 8M /tmp/system.img
    mkfs.ext4 -q -d /tmp/image /tmp/system.img
    # An auto-clearing loop device, released with this mount namespace; the
    # device mounts it again at /system through its /dev/block node.
    mount -o loop,ro /tmp/system.img /tmp/attach
    root=/tmp/root
    mount -t tmpfs -o mode=0755 rootfs "$root"
    mkdir -p "$root"/{usr,etc,proc,sys,dev,system,data,tmp,mnt}
    for dir in /usr /etc "$(dirname "$(dirname "$script")")" "$build"; do
      mkdir -p "$root$dir"
      mount --bind -o ro "$dir" "$root$dir"
    done
    for link in bin lib lib64 sbin; do ln -s "usr/$link" "$root/$link"; done
    loop=$(findmnt -n -o SOURCE /tmp/attach)
    exec chroot "$root" /bin/bash "$script" --device $(stat -c '%Hr %Lr' "$loop") "$build" "$@"
    ;;
esac

build=$(realpath "${1:?usage: run-command-bench.sh BUILD_DIR [CPU] [benchmark flags...]}")
shift
cpu=$(($(nproc) - 1))
if [[ $# -gt 0 && $1 != -* ]]; then
  cpu=$1
  shift
fi
exec taskset -c "$cpu" unshare --mount --propagation private --pid --fork --mount-proc --net -- \
  "$script" --namespaces "$build" "$@"
