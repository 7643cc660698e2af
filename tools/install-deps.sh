#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and
# test the project: host and cross compilers, the emulator, the libraries and
# the tools the tests drive (mkfs.ext4, losetup, strace, valgrind, llvm-nm),
# and the full-system emulator that boots the 32-bit ARM test guest, whose own
# packages (tools/arm-kernel/fetch.sh) come from the armhf archive, adb, which
# drives the Android 4.4 guests, what makes the Android 4.4 guest's disk
# (sfdisk) and its gate module (the armhf gcc 12, as the kernel was built with),
# and Chromium, which opens the runner's page headless. Every host build also
# builds the computer's report reader (computer/), which needs nlohmann-json.
#   tools/install-deps.sh       everything the tests need
#   tools/install-deps.sh run   only what building and running the command needs
#   tools/install-deps.sh device  that and the ARM build (tools/build-device-binary.sh)
#   tools/install-deps.sh bionic  what the NDK build for Android 4.4 needs (tools/build-kitkat-binary.sh)
#   tools/install-deps.sh fleet   what tools/fleet.sh needs: run's, the NDK build's and adb
set -euo pipefail
packages=(cmake make g++ googletest e2fsprogs util-linux mount strace nlohmann-json3-dev)
if [ "${1:-}" = device ]; then
  packages+=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user)
elif [ "${1:-}" = bionic ]; then
  packages=(cmake make clang-14 lld-14 llvm-14)
elif [ "${1:-}" = fleet ]; then
  packages+=(clang-14 lld-14 llvm-14 adb)
elif [ "${1:-}" != run ]; then
  packages+=(
    libgtest-dev clang llvm-14 lld-14 libc++-14-dev libc++abi-14-dev libclang-rt-14-dev
    g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
    strace valgrind iproute2 libbenchmark-dev python3
    qemu-system-arm kmod cpio adb fdisk gcc-12-arm-linux-gnueabihf chromium
  )
fi
# The full set also adds armhf as a foreign architecture of this machine's
# package system (dpkg --add-architecture), so that apt-get can download the
# ARM test guest's own packages; it stays added afterwards.
foreign=0
if [ -z "${1:-}" ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-deps: adding armhf as a foreign architecture of this machine (dpkg --add-architecture armhf)"
  dpkg --add-architecture armhf
  foreign=1
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})) || ((foreign)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
