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
# With --android-init it makes the Android 4.4 guest: the same kernel, as
# initramfs CyanogenMod 11's own boot ramdisk (third_party/android-4.4-init:
# init, its rc files, SELinux policy, ueventd) with the few edits
# docs/android-init-guest.md lists, 4.4's adbd, a new /init.carrier.rc
# (android-init/init.carrier.rc) and the kernel modules of the disk and the
# network card; and IMAGE/disk.img, a GPT disk whose partitions carry the
# phone's names: system (KitKat's /system with su, build.prop and the gate
# module, built here against the kernel's headers from fetch.sh's
# CACHE/headers, owned, moded and labelled as the ROM's updater-script says),
# cache, and userdata holding adb's public key KEY and root access for ADB.
# tools/arm-kernel/android-init/guest.sh boots it.
#   tools/arm-kernel/build-initramfs.sh --android-init CACHE IMAGE KEY
set -euo pipefail
here=$(dirname "$(realpath "$0")")
top=$(realpath "$here/../..")
usage="usage: build-initramfs.sh [--linux-3.2 | --adbd | --android-init] CACHE IMAGE [NAME=PROGRAM... | KEY]"
variant=debian
case ${1:-} in
  --linux-3.2) variant=linux-3.2; shift ;;
  --adbd) variant=adbd; shift ;;
  --android-init) variant=android-init; shift ;;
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

# addKernel PACKAGE ROOT [DIR LIST]: the kernel to IMAGE/vmlinuz, the modules
# asked for with what they depend on to ROOT's DIR/VERSION (/usr/lib/modules),
# their paths there in load order to LIST (ROOT/etc/guest-modules).
addKernel() {
  local from=$1 root=$2 dir=${3:-/usr/lib/modules} list=${4:-$2/etc/guest-modules} version module
  version=$(basename "$(ls -d "$from"/lib/modules/*)")
  cp "$from/boot/vmlinuz-$version" "$image/vmlinuz"
  [ -f "$from/lib/modules/$version/modules.dep" ] || depmod -b "$from" "$version"
  for module in "${modules[@]}"; do
    modprobe -d "$from" -S "$version" --show-depends "$module" ||
      fail "kernel $version has no module $module"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r path; do
    local inside=$dir/$version/${path#"$from/lib/modules/$version/"}
    mkdir -p "$root${inside%/*}"
    cp "$path" "$root$inside"
    echo "$inside"
  done >"$list"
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
  local root=$1 deb name dir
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

# The Android 4.4 guest's own parts: the carrier rc file, the gate module's
# source, the updater-script reader.
androidInit=$here/android-init
# The platform device of the guest's first virtio-mmio transport, where qemu
# puts the one disk of the Android guest (android-init/guest.sh boots it so).
virtioDisk=a003e00.virtio_mmio

# checkSums DIR...: each third-party folder matches its SHA256SUMS.
checkSums() {
  local dir
  for dir; do
    (cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "the files of $dir do not match its SHA256SUMS"
  done
}

# edit FILE SED_SCRIPT: one of the edits of a ramdisk file's copy that
# docs/android-init-guest.md lists; fails when it changes nothing.
edit() {
  local before
  before=$(sha256sum <"$1")
  sed -i "$2" "$1"
  [ "$(sha256sum <"$1")" != "$before" ] || fail "the edit '$2' changes nothing in ${1##*/}"
}

# The boot ramdisk's files, with the edits that let it boot on qemu's virt
# board (docs/android-init-guest.md gives each one's reason), and
# /init.carrier.rc, which init.rc imports: LIST, the paths of the kernel
# modules in load order, loaded at init.
androidRamdisk() {
  local root=$1 list=$2 from=$top/third_party/android-4.4-init/ramdisk file policy
  mkdir -p "$root"/{sbin,dev,proc,sys,system,data,cache}
  install -m 0750 "$from/init" "$root/init"
  ln -s ../init "$root/sbin/ueventd"
  install -m 0750 "$top/third_party/android-4.4-adbd/sbin/adbd" "$root/sbin/adbd"
  for file in "$from"/*; do
    [ "${file##*/}" = init ] || install -m 0644 "$file" "$root/"
  done
  rm "$root/gpe-fstab.qcom"
  # The ext4 variant of the fstab, as the board's gpecheck.sh installs it, on
  # the virtio disk.
  sed "s|/dev/block/platform/msm_sdcc\.1/|/dev/block/platform/$virtioDisk/|g" \
    "$from/gpe-fstab.qcom" >"$root/fstab.qcom"
  grep -q "platform/$virtioDisk/by-name/system " "$root/fstab.qcom" || fail "the fstab names no system partition"
  # No binder here: the framework's classes stay down, and the two critical
  # services that need it with them.
  edit "$root/init.rc" '/^on boot$/,/^on /s/^    class_start main$/    # class_start main/'
  edit "$root/init.rc" '/^on nonencrypted$/,/^on /s/^    class_start late_start$/    # class_start late_start/'
  edit "$root/init.rc" '/^service healthd \/sbin\/healthd$/a\    disabled'
  edit "$root/init.rc" '/^service servicemanager \/system\/bin\/servicemanager$/a\    disabled'
  # The policy's handle-unknown flag: allow (4) beside MLS (1), in place of
  # deny, for the permission classes a 3.4 kernel did not have.
  policy=$root/sepolicy
  [ "$(od -An -tx1 -j20 -N1 "$policy" | tr -d ' ')" = 01 ] || fail "sepolicy's flags are not MLS alone"
  printf '\005' | dd of="$policy" bs=1 seek=20 conv=notrunc status=none
  { echo "on init"; sed 's/^/    insmod /' "$list"; echo; cat "$androidInit/init.carrier.rc"; } \
    >"$root/init.carrier.rc"
  chmod 0644 "$root/init.carrier.rc"
}

# The kernel's headers and Kbuild (fetch.sh's CACHE/headers), unpacked
# together into one folder of the cache, which it prints.
headersTree() {
  local dir deb
  deb=$(grep '^linux-headers-.*_armhf\.deb$' "$cache/headers") || fail "no kernel headers among the fetched packages"
  dir=$cache/unpacked/${deb%.deb}-tree
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.partial"
    mkdir -p "$dir.partial"
    while read -r deb; do
      dpkg-deb -x "$cache/debs/$deb" "$dir.partial"
    done <"$cache/headers"
    mv "$dir.partial" "$dir"
  fi
  echo "$dir"
}

# gateModule VERSION OUT: builds the gate module for kernel VERSION into OUT.
gateModule() {
  local version=$1 out=$2 tree build=$image/build/gate
  [ -f "$cache/headers" ] || fail "no $cache/headers: run tools/arm-kernel/fetch.sh $cache first"
  tree=$(headersTree)/usr/src
  [ -f "$tree/linux-headers-$version/Makefile" ] || fail "the fetched headers are not those of $version"
  mkdir -p "$build"
  cp "$androidInit/remount_gate.c" "$androidInit/Kbuild" "$build/"
  make -s -C "$tree/linux-headers-$version" -f "$tree/linux-headers-${version%-armmp}-common/Makefile" \
    M="$build" ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- modules || fail "the gate module could not be built"
  arm-linux-gnueabihf-strip --strip-debug -o "$out" "$build/remount_gate.ko"
}

# The phone's partitions in the disk's order, with their sizes in MiB: the
# partition table and the file systems written into it take them from here.
partitionNames=(misc boot recovery system cache userdata)
declare -A partitionMiB=([misc]=1 [boot]=4 [recovery]=4 [system]=32 [cache]=8 [userdata]=32)

# ext4Image IMAGE SIZE DIR: an ext4 file system of SIZE holding DIR's files.
ext4Image() {
  mkfs.ext4 -q -F -d "$3" "$1" "$2" >/dev/null || fail "mkfs.ext4 could not make ${1##*/}"
}

# The system partition: KitKat's /system as the project carries it, su and
# build.prop, the gate module in lib/modules; with the links, owners, modes
# and labels the ROM's updater-script gives them.
systemImage() {
  local out=$1 version=$2 system=$image/build/system rom=$top/third_party/android-4.4-init/rom
  mkdir -p "$system/xbin" "$system/lib/modules"
  cp -a "$top/third_party/android-4.4.4-kitkat/system/." "$system/"
  cp "$rom/system/xbin/su" "$system/xbin/su"
  cp "$rom/system/build.prop" "$system/build.prop"
  gateModule "$version" "$system/lib/modules/remount_gate.ko"
  "$androidInit/updater-metadata.py" "$rom/META-INF/com/google/android/updater-script" "$system" \
    >"$image/build/system.debugfs" || fail "the updater-script could not be applied"
  ext4Image "$out" "${partitionMiB[system]}M" "$system"
  debugfs -w -f "$image/build/system.debugfs" "$out" >/dev/null 2>"$image/build/debugfs.log" ||
    fail "debugfs could not label the system image"
  # debugfs names each failed command on its standard error, and exits 0.
  if grep -v '^debugfs ' "$image/build/debugfs.log" | grep -q .; then
    fail "debugfs could not label the system image: $(cat "$image/build/debugfs.log")"
  fi
}

# The userdata partition as a phone's after its first boots: adb's key
# accepted for good (KEY), Settings' package folder, and root access for apps
# and ADB (persist.sys.root_access=3), which CyanogenMod's su requires.
userdataImage() {
  local out=$1 key=$2 data=$image/build/data
  mkdir -p "$data/misc/adb" "$data/property" "$data/data/com.android.settings"
  install -m 0640 -o 1000 -g 2000 "$key" "$data/misc/adb/adb_keys"
  chown 1000:9998 "$data/misc" && chmod 01771 "$data/misc"
  chown 1000:2000 "$data/misc/adb" && chmod 02750 "$data/misc/adb"
  printf 3 >"$data/property/persist.sys.root_access"
  chmod 0700 "$data/property" && chmod 0600 "$data/property/persist.sys.root_access"
  chown 1000:1000 "$data/data" "$data/data/com.android.settings"
  chmod 0771 "$data/data" && chmod 0751 "$data/data/com.android.settings"
  ext4Image "$out" "${partitionMiB[userdata]}M" "$data"
}

# The phone's disk: a GPT whose partitions carry the board's names, the
# system, cache and userdata partitions ext4, the others empty.
androidDisk() {
  local disk=$1 version=$2 key=$3 parts=$image/build name start size
  systemImage "$parts/system.img" "$version"
  userdataImage "$parts/userdata.img" "$key"
  mkdir -p "$parts/empty" && ext4Image "$parts/cache.img" "${partitionMiB[cache]}M" "$parts/empty"
  rm -f "$disk" && truncate -s 96M "$disk"
  {
    echo 'label: gpt'
    for name in "${partitionNames[@]}"; do echo "size=${partitionMiB[$name]}MiB, name=$name"; done
  } | sfdisk -q "$disk" || fail "sfdisk could not write the partition table"
  sfdisk -d "$disk" | sed -n 's/.*start= *\([0-9]*\),.*name="\([a-z]*\)".*/\2 \1/p' |
    while read -r name start; do
      [ -f "$parts/$name.img" ] || continue
      size=$(stat -c %s "$parts/$name.img")
      dd if="$parts/$name.img" of="$disk" bs=512 seek="$start" conv=notrunc,sparse status=none ||
        fail "the $name partition could not be written"
      echo "$name $start $size"
    done >"$parts/written"
  [ "$(wc -l <"$parts/written")" = 3 ] || fail "the disk's partitions are not as written: $(cat "$parts/written")"
}

# The Android 4.4 guest: Android's own init and ramdisk with the edits above,
# the kernel and the modules of its disk and network card, and the phone's
# disk (IMAGE/disk.img), its userdata holding adb's public key KEY.
androidInitGuest() {
  local root=$1 key=${2:?no adb key: $usage} deb version
  [ -f "$key" ] || fail "no adb public key $key"
  checkSums "$top"/third_party/{android-4.4-init,android-4.4-adbd,android-4.4.4-kitkat}
  modules=(virtio_mmio virtio_blk virtio_net ext4)
  mkdir -p "$image/build" "$root"
  deb=$(grep '^linux-image-' "$cache/packages") || fail "no kernel among the fetched packages"
  addKernel "$(unpacked "$deb")" "$root" /lib/modules "$image/build/modules"
  version=$(basename "$(ls -d "$root"/lib/modules/*)")
  androidRamdisk "$root" "$image/build/modules"
  androidDisk "$image/disk.img" "$version" "$key"
  rm -rf "$image/build"
}

[ -f "$cache/packages" ] || fail "no $cache/packages: run tools/arm-kernel/fetch.sh $cache first"
root=$image/root
rm -rf "$root"
case $variant in
  linux-3.2) linux32Guest "$root" "$@"; pack "$root"; exit 0 ;;
  adbd) adbdGuest "$root"; pack "$root"; exit 0 ;;
  android-init) androidInitGuest "$root" "$@"; pack "$root"; exit 0 ;;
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
