#!/usr/bin/env bash
# Refreshes third_party/android-4.4.4-kitkat/ from a real Android 4.4.4 /system
# at the commit pinned below: the dynamic linker, libc.so, libm.so and libdl.so,
# mksh and toolbox with the libraries toolbox loads, unchanged, in the phone's layout (system/bin, system/lib),
# the programs with their run bits; each file's licence notice as the build's
# own system/etc/NOTICE.html.gz gives it (licences/, as plain text); then
# rewrites SHA256SUMS. The hand-written README.md and NOTICE stay; the run
# fails when NOTICE does not name the build's ro.build.display.id. On an
# unchanged tree it changes nothing.
#   tools/refresh-kitkat-system.sh
# The repository is read with git from a clone holding the pinned commit, named
# by KITKAT_SYSTEM_GIT (a git directory or work tree), or else from a clone
# without file contents made from GitHub for the run, which then fetches only
# the files read.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/kitkat-notice.sh
. "$root/tools/kitkat-notice.sh"
target=$root/third_party/android-4.4.4-kitkat
repository=ArrayMy/CyanogenMod_11_kylepro
commit=594b088c4143f4b59dcc6d608c2030a965bd3ace
programs=(system/bin/linker system/bin/mksh system/bin/toolbox)
libraries=(system/lib/libc.so system/lib/libm.so system/lib/libdl.so
  system/lib/libcutils.so system/lib/liblog.so system/lib/libselinux.so system/lib/libstdc++.so
  system/lib/libusbhost.so)
# Carried files the build's notice page lists no row for; NOTICE names their licence.
unlisted=(system/lib/libusbhost.so)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${KITKAT_SYSTEM_GIT:-}" ]; then
  git_dir=$(git -C "$KITKAT_SYSTEM_GIT" rev-parse --absolute-git-dir)
else
  echo "cloning $repository (no file contents)" >&2
  git clone -q --bare --filter=blob:none "https://github.com/$repository" "$work/system.git"
  git_dir=$work/system.git
fi
show() { git --git-dir="$git_dir" show "$commit:$1"; }

display_id=$(show system/build.prop | sed -n 's/^ro\.build\.display\.id=//p')
[ -n "$display_id" ] || { echo "no ro.build.display.id in system/build.prop" >&2; exit 2; }
grep -qF "$display_id" "$target/NOTICE" ||
  { echo "NOTICE does not name the build $display_id: check it, then change it" >&2; exit 1; }

staging=$work/staging
for file in "${programs[@]}" "${libraries[@]}"; do
  mkdir -p "$staging/$(dirname "$file")"
  show "$file" >"$staging/$file"
done
chmod 755 "${programs[@]/#/$staging/}"
chmod 644 "${libraries[@]/#/$staging/}"

# The build's notice page: one table row for each licence text, listing the
# files it covers. Each carried file gets the text of its row, entities decoded.
show system/etc/NOTICE.html.gz | gunzip >"$work/NOTICE.html"
mkdir -p "$staging/licences"
for file in "${programs[@]}" "${libraries[@]}"; do
  noticeText "$work/NOTICE.html" "/$file" >"$staging/licences/$(basename "$file").txt"
  if [[ " ${unlisted[*]} " == *" $file "* ]]; then
    echo "The build's system/etc/NOTICE.html.gz lists no notice for /$file; it is the Android" \
      "Open Source Project's system/core/$(basename "$file" .so), under the Apache License 2.0." \
      >"$staging/licences/$(basename "$file").txt"
  fi
  [ -s "$staging/licences/$(basename "$file").txt" ] ||
    { echo "no licence text for /$file in system/etc/NOTICE.html.gz" >&2; exit 1; }
done

rm -rf "$target/system" "$target/licences"
cp -a "$staging/system" "$staging/licences" "$target/"
(cd "$target" && sha256sum "${programs[@]}" "${libraries[@]}") >"$target/SHA256SUMS"
echo "refreshed $target: ${#programs[@]} programs, ${#libraries[@]} libraries of $display_id"
