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
set -euo pipefail
here=$(dirname "$(realpath "$0")")
usage="usage: build-initramfs.sh [--linux-3.2] CACHE IMAGE [NAME=PROGRAM...]"
linux32=0
if [ "${1:-}" = --linux-3.2 ]; then
  linux32=1
  shift
fi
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

[ -f "$cache/packages" ] || fail "no $cache/packages: run tools/arm-kernel/fetch.sh $cache first"
root=$image/root
rm -rf "$root"
if ((linux32)); then
  linux32Guest "$root" "$@"
  pack "$root"
  exit 0
fi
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
