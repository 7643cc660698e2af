#!/bin/bash
# Fetches, from Debian's archive, the 32-bit ARM (armhf) packages the test
# guest is made of: the kernel that linux-image-armmp depends on today (its
# name changes with every kernel update, so it is resolved on each run), a
# static busybox for the guest's shell, and the ARM mkfs.ext4 and strace with
# the libraries they load. The .deb files are kept in CACHE/debs and reused
# while the archive still offers the same versions; CACHE/packages lists the
# files of this run, one a line.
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

# One line per package: the URI, the file name, its size and its checksum.
uris() {
  local kernel
  kernel=$(kernelPackage)
  [ -n "$kernel" ] || { echo "fetch: linux-image-armmp:armhf names no kernel" >&2; return 1; }
  local packages=("$kernel" "${userland[@]}")
  # apt-get leaves out files already in its working directory: ask from an
  # empty one of the cache's, made afresh each time.
  rm -rf "$cache/empty" && mkdir "$cache/empty" &&
    (cd "$cache/empty" && apt-get download --print-uris "${packages[@]/%/:armhf}")
}

download() {
  local listing=$1 uri file size sum
  : >"$cache/packages.new"
  while read -r uri file size sum; do
    echo "$file" >>"$cache/packages.new"
    [ -f "$cache/debs/$file" ] && [ "$(stat -c %s "$cache/debs/$file")" = "$size" ] && continue
    echo "fetch: $file"
    (cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "${file%%_*}:armhf" >/dev/null) ||
      return 1
  done <<<"$listing"
}

# Stale package lists name versions the archive no longer has: update once and retry.
if ! listing=$(uris) || ! download "$listing"; then
  echo "fetch: updating the package lists and trying again"
  apt-get -q update >/dev/null
  listing=$(uris)
  download "$listing"
fi
mv "$cache/packages.new" "$cache/packages"
