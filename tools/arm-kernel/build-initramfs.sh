#!/bin/bash
# Makes the test guest from the packages tools/arm-kernel/fetch.sh keeps in
# CACHE: IMAGE/vmlinuz, the 32-bit ARM kernel, and IMAGE/initrd.gz, its
# initramfs. The initramfs holds the guest's init (tools/arm-kernel/init),
# busybox, the kernel modules the guest loads (loop devices, ext4, virtio and
# 9p for the shared folders) with what they depend on, and the ARM mkfs.ext4
# and strace with the C library and the libraries they load, in a merged /usr
# as on Debian.
#   tools/arm-kernel/build-initramfs.sh CACHE IMAGE
set -euo pipefail
here=$(dirname "$(realpath "$0")")
cache=$(realpath "${1:?usage: build-initramfs.sh CACHE IMAGE}")
image=$(realpath -m "${2:?usage: build-initramfs.sh CACHE IMAGE}")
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

[ -f "$cache/packages" ] || fail "no $cache/packages: run tools/arm-kernel/fetch.sh $cache first"
root=$image/root
rm -rf "$root"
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
mknod -m 0600 "$root/dev/console" c 5 1
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$image/initrd.gz"
rm -rf "$root"
