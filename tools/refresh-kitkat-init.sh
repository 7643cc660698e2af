#!/usr/bin/env bash
# Refreshes third_party/android-4.4-init/ from CyanogenMod 11 at the commits
# pinned below, each file unchanged: from the boot ramdisk (ramdisk/), the
# static init (also ueventd), init.rc and the files it imports for
# ro.hardware=qcom, ueventd's rc files, the SELinux policy and its context
# files, default.prop and the fstab variants; from the ROM (rom/), su, the
# build's build.prop, its updater-script and its file_contexts. The programs
# get their run bits. Each file's licence notice as the ROM's own
# system/etc/NOTICE.html.gz gives it goes to licences/ (as plain text); then
# SHA256SUMS is rewritten. The hand-written README.md and NOTICE stay; the run
# fails when NOTICE does not name the ROM's ro.build.display.id. On an
# unchanged tree it changes nothing.
#   tools/refresh-kitkat-init.sh
# Each repository is read with git from a clone holding its pinned commit,
# named by KITKAT_ADBD_GIT (the ramdisk, as tools/refresh-kitkat-adbd.sh) and
# KITKAT_SYSTEM_GIT (the ROM, as tools/refresh-kitkat-system.sh), a git
# directory or work tree each, or else from a clone without file contents made
# from GitHub for the run, which then fetches only the files read.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/kitkat-notice.sh
. "$root/tools/kitkat-notice.sh"
target=$root/third_party/android-4.4-init
ramdisk_repository=Klozz/CM11RamdiskFalcon
ramdisk_commit=9bfe5ea4afaa052e32ae39b4f946fc8275141b2c
rom_repository=ArrayMy/CyanogenMod_11_kylepro
rom_commit=594b088c4143f4b59dcc6d608c2030a965bd3ace
ramdisk_files=(init init.rc init.environ.rc init.usb.rc init.qcom.rc init.qcom.usb.rc init.trace.rc
  init.cm.rc init.superuser.rc ueventd.rc ueventd.qcom.rc sepolicy file_contexts property_contexts
  seapp_contexts default.prop fstab.qcom gpe-fstab.qcom)
rom_files=(system/xbin/su system/build.prop META-INF/com/google/android/updater-script file_contexts)
programs=(ramdisk/init rom/system/xbin/su)
# Licence rows of the ROM's notice page, by the file they are listed under
# there, and the carried files each covers.
declare -A notices=([/root/init]=init [/root/sepolicy]=sepolicy)
# Carried programs the notice page lists no row for; NOTICE names their licence.
declare -A unlisted=([su]="CyanogenMod's system/extras/su (Superuser), under the Apache License 2.0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gitDir VARIABLE REPOSITORY NAME: the git directory to read REPOSITORY from.
gitDir() {
  if [ -n "${!1:-}" ]; then
    git -C "${!1}" rev-parse --absolute-git-dir
  else
    echo "cloning $2 (no file contents)" >&2
    git clone -q --bare --filter=blob:none "https://github.com/$2" "$work/$3.git"
    echo "$work/$3.git"
  fi
}
ramdisk_git=$(gitDir KITKAT_ADBD_GIT "$ramdisk_repository" ramdisk)
rom_git=$(gitDir KITKAT_SYSTEM_GIT "$rom_repository" rom)

display_id=$(git --git-dir="$rom_git" show "$rom_commit:system/build.prop" |
  sed -n 's/^ro\.build\.display\.id=//p')
[ -n "$display_id" ] || { echo "no ro.build.display.id in system/build.prop" >&2; exit 2; }
grep -qF "$display_id" "$target/NOTICE" ||
  { echo "NOTICE does not name the build $display_id: check it, then change it" >&2; exit 1; }

staging=$work/staging
for file in "${ramdisk_files[@]}"; do
  mkdir -p "$staging/ramdisk/$(dirname "$file")"
  git --git-dir="$ramdisk_git" show "$ramdisk_commit:$file" >"$staging/ramdisk/$file"
done
for file in "${rom_files[@]}"; do
  mkdir -p "$staging/rom/$(dirname "$file")"
  git --git-dir="$rom_git" show "$rom_commit:$file" >"$staging/rom/$file"
done
find "$staging" -type f -exec chmod 644 {} +
chmod 755 "${programs[@]/#/$staging/}"
for file in "${programs[@]}"; do
  file "$staging/$file" | grep -q 'ARM, EABI5.*statically linked' ||
    { echo "$file is not a static 32-bit ARM program" >&2; exit 1; }
done

# The ROM's notice page: each row named above gives the text of its files.
git --git-dir="$rom_git" show "$rom_commit:system/etc/NOTICE.html.gz" | gunzip >"$work/NOTICE.html"
mkdir -p "$staging/licences"
for listed in "${!notices[@]}"; do
  noticeText "$work/NOTICE.html" "$listed" >"$staging/licences/${notices[$listed]}.txt"
  [ -s "$staging/licences/${notices[$listed]}.txt" ] ||
    { echo "no licence text for $listed in system/etc/NOTICE.html.gz" >&2; exit 1; }
done
for name in "${!unlisted[@]}"; do
  echo "The ROM's system/etc/NOTICE.html.gz lists no notice for /system/xbin/$name; it is" \
    "${unlisted[$name]}." >"$staging/licences/$name.txt"
done

rm -rf "$target/ramdisk" "$target/rom" "$target/licences"
cp -a "$staging/ramdisk" "$staging/rom" "$staging/licences" "$target/"
(cd "$target" && find ramdisk rom -type f | sort | xargs sha256sum) >"$target/SHA256SUMS"
echo "refreshed $target: ${#ramdisk_files[@]} ramdisk files of $ramdisk_repository at $ramdisk_commit," \
  "${#rom_files[@]} files of $display_id"
