#!/bin/bash
# Makes the test guest from the packages tools/arm-kernel/fetch.sh keeps in
# CACHE: IMAGE/vmlinuz, the 32-bit ARM kernel, and IMAGE/initrd.gz, its
# initramfs. The initramfs holds the guest's init (tools/arm-kernel/init),
# busybox, the kernel modules the guest loads (loop devices, ext4, virtio and
# 9p for the shared folders) with what they depend on, and the ARM mkfs.ext4
# and strace with the C library and the libraries they load, in a merged /usr
# as on Debian.
#   tools/arm-kernel/build-initramfs.sh CACHE IMAGE
# With --linux-3.2 it makes the Linux 3.2 guest instead: the kernel carried in
# third_party/linux-3.2.0-4-vexpress/ (its checksum checked first), and an
# initramfs of busybox, that guest's init (tools/arm-kernel/init-linux-3.2)
# and the programs named, each as /probes/NAME.
#   tools/arm-kernel/build-initramfs.sh --linux-3.2 CACHE IMAGE NAME=PROGRAM...
# With --adbd it makes the adbd guest: the same kernel with the modules of its
# network card, busybox for its init (tools/arm-kernel/adbd/init), and a
# KitKat phone's /system (third_party/android-4.4.4-kitkat: linker, libraries,
# mksh as sh, toolbox linked under each name of its own command list), 4.4's
# /sbin/adbd (third_party/android-4.4-adbd), two su stand-ins built here
# (tools/arm-kernel/adbd/su-*-stand-in.cpp, static) and Android 4.4 property
# areas for adbd as the shell user, as root, and as the shell user of a phone
# that asks the computer's key to be accepted (adbd/property-area.py).
#   tools/arm-kernel/build-initramfs.sh --adbd CACHE IMAGE
set -euo pipefail
here=$(dirname "$(realpath "$0")")
usage="usage: build-initramfs.sh [--linux-3.2 | --adbd] CACHE IMAGE [NAME=PROGRAM...]"
variant=debian
case ${1:-} in
  --linux-3.2) variant=linux-3.2; shift ;;
  --adbd) variant=adbd; shift ;;
esac
cache=$(realpath "${1:?$usage}")
image=$(realpath -m "${2:?$usage}")
shift 2
# Modules asked for by name; modprobe adds what each depends on, in load order.
modules=(loop ext4 virtio_mmio 9pnet_virtio 9p)

fail() {
  echo "build-initramfs: $*" >&2
  exit 1
}

# The package's files, unpacked once into the cache.
unpacked() {
  local deb=$1 dir=$cache/unpacked/${1%.deb}
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.partial"
    mkdir -p "$dir.partial"
    dpkg-deb -x "$cache/debs/$deb" "$dir.partial"
    mv "$dir.partial" "$dir"
  fi
  echo "$dir"
}

# Copies a package's files into the root, /bin, /sbin and /lib into /usr.
addPackage() {
  local from=$1 root=$2 top
  for top in "$from"/*; do
    case ${top##*/} in
      bin | sbin | lib) cp -a "$top/." "$root/usr/${top##*/}/" ;;
      *) cp -a "$top" "$root/" ;;
    esac
  done
}

addKernel() {
  local from=$1 root=$2 version module
  version=$(basename "$(ls -d "$from"/lib/modules/*)")
  cp "$from/boot/vmlinuz-$version" "$image/vmlinuz"
  [ -f "$from/lib/modules/$version/modules.dep" ] || depmod -b "$from" "$version"
  for module in "${modules[@]}"; do
    modprobe -d "$from" -S "$version" --show-depends "$module" ||
      fail "kernel $version has no module $module"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r path; do
    local inside=/usr/lib/modules/$version/${path#"$from/lib/modules/$version/"}
    mkdir -p "$root${inside%/*}"
    cp "$path" "$root$inside"
    echo "$inside"
  done >"$root/etc/guest-modules"
}

# Every library a program of the root loads must be in the root.
checkLibraries() {
  local root=$1 program library
  for program in "$root"/usr/bin/strace "$root"/usr/sbin/mke2fs; do
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$root/usr/lib/arm-linux-gnueabihf/$library" ] ||
        fail "${program#"$root"} needs $library, which no fetched package holds"
    done
  done
}

# Packs ROOT into IMAGE/initrd.gz and removes it.
pack() {
  local root=$1
  mknod -m 0600 "$root/dev/console" c 5 1
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$image/initrd.gz"
  rm -rf "$root"
}

# The Linux 3.2 guest: its kernel, busybox, its init, an account for the
# refusal as another user, the programs to run, and Android 4.4's own linker
# and libraries (/kitkat, which the init copies into /system as on a phone).
linux32Guest() {
  local root=$1 kernel=$here/../../third_party/linux-3.2.0-4-vexpress deb program
  local kitkat=$here/../../third_party/android-4.4.4-kitkat
  shift
  (cd "$kernel" && sha256sum --quiet -c SHA256SUMS) ||
    fail "$kernel/vmlinuz-3.2.0-4-vexpress does not match its SHA256SUMS"
  mkdir -p "$image"
  cp "$kernel/vmlinuz-3.2.0-4-vexpress" "$image/vmlinuz"
  (cd "$kitkat" && sha256sum --quiet -c SHA256SUMS) ||
    fail "the files of $kitkat do not match its SHA256SUMS"
  mkdir -p "$root"/{bin,etc,dev,proc,sys,tmp,mnt,system,data,probes,kitkat/bin,kitkat/lib}
  install -m 0755 "$kitkat/system/bin/linker" "$root/kitkat/bin/"
  install -m 0644 "$kitkat"/system/lib/lib{c,m,dl}.so "$root/kitkat/lib/"
  deb=$(grep '^busybox-static_' "$cache/packages") || fail "no busybox-static among the fetched packages"
  cp "$(unpacked "$deb")/bin/busybox" "$root/bin/busybox"
  install -m 0755 "$here/init-linux-3.2" "$root/init"
  echo 'root:x:0:0:root:/:/bin/sh' >"$root/etc/passwd"
  echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >>"$root/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
  (($#)) || fail "no program to run: $usage"
  for program in "$@"; do
    case $program in
      [A-Za-z0-9]*=/*) install -m 0755 "${program#*=}" "$root/probes/${program%%=*}" ;;
      *) fail "not NAME=/absolute/path: $program" ;;
    esac
  done
}

# The names toolbox answers to: the table of its own command list, which
# follows its own name among its strings.
toolboxCommands() {
  strings -n 2 "$1" | awk '/^toolbox$/ { table++; next } table == 1 && /^[a-z_0-9]+$/ { print; next } table == 1 { exit }'
}

# The adbd guest: the kernel with its network card's modules, busybox for its
# init only (in /busybox, on no PATH of adbd's), a KitKat phone's /system and
# /sbin/adbd, the su stand-ins and the property areas (shell: a user build's
# adbd, which drops to the shell user; root: as after `adb root`; secure: as
# shell, with ro.adb.secure=1, where no one on the phone accepts the
# computer's key, so that adb lists it as unauthorized).
adbdGuest() {
  local root=$1 top=$here/../.. deb name dir
  local kitkat=$top/third_party/android-4.4.4-kitkat adbd=$top/third_party/android-4.4-adbd
  local properties=(ro.secure=1 ro.debuggable=1 ro.build.version.sdk=19
    ro.build.version.release=4.4.4 ro.product.cpu.abi=armeabi-v7a ro.product.model=adbd-guest
    ro.build.fingerprint=readonly_probe/adbd_guest/armv7:4.4.4/KTU84Q/guest:user/test-keys)
  for dir in "$kitkat" "$adbd"; do
    (cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "the files of $dir do not match its SHA256SUMS"
  done
  modules=(virtio_mmio virtio_net)
  mkdir -p "$image" "$root"/{busybox,etc,dev,proc,sys,sbin,data,system/xbin,su-stand-ins,properties}
  deb=$(grep '^linux-image-' "$cache/packages") || fail "no kernel among the fetched packages"
  addKernel "$(unpacked "$deb")" "$root"
  deb=$(grep '^busybox-static_' "$cache/packages") || fail "no busybox-static among the fetched packages"
  cp "$(unpacked "$deb")/bin/busybox" "$root/busybox/busybox"
  install -m 0755 "$adbd/sbin/adbd" "$root/sbin/adbd"
  cp -a "$kitkat/system/bin" "$kitkat/system/lib" "$root/system/"
  ln -s mksh "$root/system/bin/sh"
  for name in $(toolboxCommands "$kitkat/system/bin/toolbox"); do
    ln -s toolbox "$root/system/bin/$name"
  done
  [ -L "$root/system/bin/cat" ] || fail "toolbox's command list names no cat"
  for name in su-dash-c-stand-in su-aosp-stand-in; do
    arm-linux-gnueabihf-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static \
      -o "$root/su-stand-ins/$name" "$here/adbd/$name.cpp" || fail "the $name could not be built"
  done
  "$here/adbd/property-area.py" "$root/properties/shell" "${properties[@]}" ro.adb.secure=0
  "$here/adbd/property-area.py" "$root/properties/root" "${properties[@]}" ro.adb.secure=0 service.adb.root=1
  "$here/adbd/property-area.py" "$root/properties/secure" "${properties[@]}" ro.adb.secure=1
  install -m 0755 "$here/adbd/init" "$root/init"
}

[ -f "$cache/packages" ] || fail "no $cache/packages: run tools/arm-kernel/fetch.sh $cache first"
root=$image/root
rm -rf "$root"
case $variant in
  linux-3.2) linux32Guest "$root" "$@"; pack "$root"; exit 0 ;;
  adbd) adbdGuest "$root"; pack "$root"; exit 0 ;;
esac
mkdir -p "$root"/usr/{bin,sbin,lib} "$root"/{etc,dev,proc,sys,tmp,newroot}
for top in bin sbin lib; do ln -s "usr/$top" "$root/$top"; done
while read -r deb; do
  from=$(unpacked "$deb")
  case $deb in
    linux-image-*) addKernel "$from" "$root" ;;
    *) addPackage "$from" "$root" ;;
  esac
done <"$cache/packages"
[ -s "$root/etc/guest-modules" ] || fail "no kernel among the fetched packages"
rm -rf "$root/usr/share" "$root/usr/lib/arm-linux-gnueabihf/gconv"
checkLibraries "$root"
install -m 0755 "$here/init" "$root/init"
pack "$root"
