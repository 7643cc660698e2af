#!/usr/bin/env bash
# Refreshes third_party/android-4.4-adbd/ from CyanogenMod 11's boot ramdisk at
# the commit pinned below: Android 4.4's adbd (sbin/adbd, a static ARM
# program), unchanged, with its run bits; then rewrites SHA256SUMS. The
# hand-written README.md and NOTICE stay. On an unchanged tree it changes
# nothing.
#   tools/refresh-kitkat-adbd.sh
# The repository is read with git from a clone holding the pinned commit, named
# by KITKAT_ADBD_GIT (a git directory or work tree), or else from a clone
# without file contents made from GitHub for the run, which then fetches only
# the file read.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
target=$root/third_party/android-4.4-adbd
repository=Klozz/CM11RamdiskFalcon
commit=9bfe5ea4afaa052e32ae39b4f946fc8275141b2c
file=sbin/adbd

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${KITKAT_ADBD_GIT:-}" ]; then
  git_dir=$(git -C "$KITKAT_ADBD_GIT" rev-parse --absolute-git-dir)
else
  echo "cloning $repository (no file contents)" >&2
  git clone -q --bare --filter=blob:none "https://github.com/$repository" "$work/ramdisk.git"
  git_dir=$work/ramdisk.git
fi
mkdir -p "$work/staging/sbin"
git --git-dir="$git_dir" show "$commit:$file" >"$work/staging/$file"
chmod 755 "$work/staging/$file"
file "$work/staging/$file" | grep -q 'ARM, EABI5.*statically linked' ||
  { echo "$file of $commit is not a static 32-bit ARM program" >&2; exit 1; }
rm -rf "$target/sbin"
cp -a "$work/staging/sbin" "$target/"
(cd "$target" && sha256sum "$file") >"$target/SHA256SUMS"
echo "refreshed $target: $file of $repository at $commit"
