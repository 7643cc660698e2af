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

# uris PACKAGE...: one line per package: the URI, the file name, its size and
# its checksum.
uris() {
  # apt-get leaves out files already in its working directory: ask from an
  # empty one of the cache's, made afresh each time.
  rm -rf "$cache/empty" && mkdir "$cache/empty" &&
    (cd "$cache/empty" && apt-get download --print-uris "$@")
}

# The listing of every package: the guest's, and the kernel's headers (armhf,
# and the common part) with Kbuild for this machine of the kernel's own
# version (in the kernel's file name).
listing() {
  local kernel headers listing version
  kernel=$(kernelPackage)
  [ -n "$kernel" ] || { echo "fetch: linux-image-armmp:armhf names no kernel" >&2; return 1; }
  headers=${kernel/image/headers}
  listing=$(uris "$kernel:armhf" "${userland[@]/%/:armhf}" "$headers:armhf" "${headers%-armmp}-common:all") ||
    return 1
  version=$(awk -v kernel="$kernel" '$2 ~ "^" kernel "_" { split($2, f, "_"); print f[2] }' <<<"$listing")
  [ -n "$version" ] || { echo "fetch: no file of $kernel listed" >&2; return 1; }
  echo "$listing"
  uris "linux-kbuild-$(cut -d. -f1,2 <<<"$version"):$(dpkg --print-architecture)=${version//%3a/:}"
}

# download LISTING: fetches the files of LISTING that the cache lacks and
# writes their names to CACHE/packages.new (the guest's) and
# CACHE/headers.new (the module build's).
download() {
  local uri file size sum name version arch
  : >"$cache/packages.new" && : >"$cache/headers.new"
  while read -r uri file size sum; do
    case $file in
      linux-headers-* | linux-kbuild-*) echo "$file" >>"$cache/headers.new" ;;
      *) echo "$file" >>"$cache/packages.new" ;;
    esac
    [ -f "$cache/debs/$file" ] && [ "$(stat -c %s "$cache/debs/$file")" = "$size" ] && continue
    echo "fetch: $file"
    IFS=_ read -r name version arch <<<"${file%.deb}"
    (cd "$cache/debs" &&
      apt-get -q -o APT::Sandbox::User=root download "$name:$arch=${version//%3a/:}" >/dev/null) ||
      return 1
  done <<<"$1"
}

# Stale package lists name versions the archive no longer has: update once and retry.
if ! listing=$(listing) || ! download "$listing"; then
  echo "fetch: updating the package lists and trying again"
  apt-get -q update >/dev/null
  listing=$(listing)
  download "$listing"
fi
mv "$cache/packages.new" "$cache/packages"
mv "$cache/headers.new" "$cache/headers"
