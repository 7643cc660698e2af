#!/usr/bin/env bash
# Refreshes third_party/llvm-runtimes/ from the upstream repositories at the
# commits pinned below: NDK r22's compiler-rt builtins for arm-android,
# unchanged, and exactly the files of LLVM's libunwind, libc++abi and libc++
# that the NDK build for Android 4.4 (tools/build-kitkat-binary.sh) reads, with
# the patches of third_party/llvm-runtimes/patches/ applied; then rewrites
# SHA256SUMS.
# Run it after changing an #include of the command or the runtime sources that
# cmake/bionic-runtimes/ builds, then commit what changed; on an unchanged
# tree it changes nothing. The hand-written README.md, NOTICE files and
# patches stay as they are.
#   tools/refresh-llvm-runtimes.sh
# Each repository is read with git from a clone holding the pinned commit,
# named in the environment (ANDROID_NDK_GIT, LIBCXX_GIT,
# LIBCXXABI_GIT, LIBUNWIND_GIT: a git directory or work tree), or else from a
# clone without file contents made from GitHub for the run, which then fetches
# only the files read. Builds the runtimes once, in a folder of its own.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
target=$root/third_party/llvm-runtimes

# repository commit variable
sources=(
  "denoland/android_ndk 401019bf85744311b26c88ced255cd53401af8b7 ANDROID_NDK_GIT"
  "llvm-mirror/libcxx 78d6a7767ed57b50122a161b91f59f19c9bd0d19 LIBCXX_GIT"
  "llvm-mirror/libcxxabi ce3db128f9e4d6d19d1cdbe39bb45fcc64a5adb0 LIBCXXABI_GIT"
  "llvm-mirror/libunwind 3e6ec2ae9afaa3683269b690612f84d907943ea2 LIBUNWIND_GIT"
)
builtins=toolchains/llvm/prebuilt/linux-x86_64/lib64/clang/11.0.5/lib/linux/libclang_rt.builtins-arm-android.a
llvm_notice=toolchains/llvm/prebuilt/linux-x86_64/NOTICE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
staging=$work/staging
mkdir -p "$staging/compiler-rt"

# The git directory of each repository, by its short name (libcxx, ...).
declare -A git_dir commit
for line in "${sources[@]}"; do
  read -r repository pinned variable <<<"$line"
  name=${repository#*/}
  commit[$name]=$pinned
  if [ -n "${!variable:-}" ]; then
    git_dir[$name]=$(git -C "${!variable}" rev-parse --absolute-git-dir)
  else
    echo "cloning $repository (no file contents)" >&2
    git clone -q --bare --filter=blob:none "https://github.com/$repository" "$work/$name.git"
    git_dir[$name]=$work/$name.git
  fi
done
show() {  # name path: one file at the pinned commit
  git --git-dir="${git_dir[$1]}" show "${commit[$1]}:$2"
}

show android_ndk "$builtins" >"$staging/compiler-rt/$(basename "$builtins")"
# The LLVM project's licence, the first part of the toolchain's NOTICE.
show android_ndk "$llvm_notice" |
  awk '/^The LLVM Project is under/ { ++seen } seen < 2 { print }' | sed '$d' \
    >"$staging/compiler-rt/LICENSE.TXT"

# The runtimes whole, patched, then built to learn which files they read.
full=$work/full
for name in libcxx libcxxabi libunwind; do
  mkdir -p "$full/$name"
  paths=$(git --git-dir="${git_dir[$name]}" ls-tree --name-only "${commit[$name]}" |
    grep -E '^(src|include|LICENSE.TXT|CREDITS.TXT)$')
  # shellcheck disable=SC2086  # the names are words
  git --git-dir="${git_dir[$name]}" archive "${commit[$name]}" $paths | tar -x -C "$full/$name"
done
for patch in "$target"/patches/*.patch; do
  name=$(basename "$patch" | cut -d- -f1)
  # Outside any repository, whatever folder the run's scratch is in.
  (cd "$full/$name" && GIT_CEILING_DIRECTORIES=$full git apply -p1 "$patch")
done
cp -R "$staging/compiler-rt" "$full/"
mapfile -t read_files < <(LLVM_RUNTIMES=$full BUILD_DIR=$work/build \
  "$root/tools/build-kitkat-binary.sh" --reads "$full" | grep -E '^lib(cxx|cxxabi|unwind)/')
for name in libcxx libcxxabi libunwind; do
  for file in LICENSE.TXT CREDITS.TXT; do
    [ ! -f "$full/$name/$file" ] || read_files+=("$name/$file")
  done
done
for file in "${read_files[@]}"; do
  install -D -m 644 "$full/$file" "$staging/$file"
done

# Three upstream comments that name a standard by a short word call it "the
# standard" here, as in ../ndk-r22-arm-api19/ ("the ... list" of exception
# types stays). Nothing else is changed.
short='the spe''c'
grep -rlZ -E "$short( says|,|\))" "$staging"/lib{cxx,cxxabi,unwind} |
  xargs -0 -r sed -i -E "s/$short( says|,|\))/the standard\1/g"

# Replace the copied files, keep the hand-written ones.
rm -rf "$target/libcxx" "$target/libcxxabi" "$target/libunwind"
mkdir -p "$target/compiler-rt"
cp -R "$staging/libcxx" "$staging/libcxxabi" "$staging/libunwind" "$target/"
cp "$staging"/compiler-rt/* "$target/compiler-rt/"
(cd "$target" && sha256sum compiler-rt/*.a) >"$target/SHA256SUMS"
echo "refreshed $target: the builtins, ${#read_files[@]} runtime files"
