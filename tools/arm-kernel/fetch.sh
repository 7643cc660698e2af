#!/bin/bash
# Fetches, from Debian's archive, the 32-bit ARM (armhf) packages the test
# guest is made of: the kernel that linux-image-armmp depends on today (its
# name changes with every kernel update, so it is resolved on each run), a
# static busybox for the guest's shell, and the ARM mkfs.ext4 and strace with
# the libraries they load; and what a module for that very kernel is built
# with: its headers and Kbuild's programs for this machine, of the kernel's
# own version. The .deb files are kept in CACHE/debs and reused while the
# archive still offers the same versions; CACHE/packages lists the guest's
# files of this run, CACHE/headers the module build's, one a line.
#   tools/arm-kernel/fetch.sh CACHE
# Needs the armhf architecture in dpkg (tools/install-deps.sh adds it).
set -euo pipefail
cache=$(realpath -m "${1:?usage: fetch.sh CACHE}")
mkdir -p "$cache/debs"

# Programs the guest runs beside the project's own, and what they load.
userland=(busybox-static libc6 e2fsprogs libext2fs2 libcom-err2 libblkid1 libuuid1 strace)

kernelPackage() {
  apt-cache depends linux-image-armmp:armhf 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:armhf$/, "", $2); print $2; exit }'
}

# The kernel's headers (armhf, and the common part), and Kbuild of the same
# version for this machine: NAME:ARCH[=VERSION], one a line.
headerPackages() {
  local kernel=$1 headers=${1/image/headers} version
  version=$(apt-cache show --no-all-versions "$kernel:armhf" | sed -n 's/^Version: //p')
  [ -n "$version" ] || { echo "fetch: no version of $kernel:armhf" >&2; return 1; }
  echo "$headers:armhf"
  echo "${headers%-armmp}-common:all"
  echo "linux-kbuild-$(cut -d. -f1,2 <<<"$version"):$(dpkg --print-architecture)=$version"
}

# uris LIST: one line per package of the list (guest or headers): the URI,
# the file name, its size and its checksum.
uris() {
  local kernel packages
  kernel=$(kernelPackage)
  [ -n "$kernel" ] || { echo "fetch: linux-image-armmp:armhf names no kernel" >&2; return 1; }
  if [ "$1" = packages ]; then
    packages=("$kernel" "${userland[@]}")
    packages=("${packages[@]/%/:armhf}")
  else
    mapfile -t packages < <(headerPackages "$kernel") && ((${#packages[@]} == 3)) || return 1
  fi
  # apt-get leaves out files already in its working directory: ask from an
  # empty one of the cache's, made afresh each time.
  rm -rf "$cache/empty" && mkdir "$cache/empty" &&
    (cd "$cache/empty" && apt-get download --print-uris "${packages[@]}")
}

# download LIST LISTING: fetches the files of LISTING that the cache lacks
# and writes their names to CACHE/LIST.new.
download() {
  local list=$1 listing=$2 uri file size sum name version arch
  : >"$cache/$list.new"
  while read -r uri file size sum; do
    echo "$file" >>"$cache/$list.new"
    [ -f "$cache/debs/$file" ] && [ "$(stat -c %s "$cache/debs/$file")" = "$size" ] && continue
    echo "fetch: $file"
    IFS=_ read -r name version arch <<<"${file%.deb}"
    (cd "$cache/debs" &&
      apt-get -q -o APT::Sandbox::User=root download "$name:$arch=${version//%3a/:}" >/dev/null) ||
      return 1
  done <<<"$listing"
}

for list in packages headers; do
  # Stale package lists name versions the archive no longer has: update once and retry.
  if ! listing=$(uris "$list") || ! download "$list" "$listing"; then
    echo "fetch: updating the package lists and trying again"
    apt-get -q update >/dev/null
    listing=$(uris "$list")
    download "$list" "$listing"
  fi
  mv "$cache/$list.new" "$cache/$list"
done
