#!/bin/bash
# On a 32-bit glibc (Debian's armhf cross compiler) each reader header, and
# the words header that holds the check for both, refuses to compile without
# 64-bit file offsets, with a message that names the fix, and compiles alone
# with them.
#   ARM_CXX=arm-linux-gnueabihf-g++ readers_offset_bits_test.sh
set -u
root=$(cd "$(dirname "$0")/../.." && pwd) || exit 1
cxx=${ARM_CXX:-arm-linux-gnueabihf-g++}
failures=0

# Compiles a translation unit that includes only `header`, with the extra flags.
compileAlone() {  # header [flag...]
  printf '#include "%s"\n' "$1" | "$cxx" -std=c++17 -fsyntax-only "${@:2}" -x c++ - 2>&1
}

want="the mount table readers need 64-bit off_t and ino_t: define _FILE_OFFSET_BITS=64 before any include"
for header in "$root"/include/mount_readonly_proof.h "$root"/include/vendor_remount_gate.h \
  "$root"/include/mountinfo_words.h; do
  name=$(basename "$header")
  if output=$(compileAlone "$header") || ! grep -qF -- "$want" <<<"$output"; then
    echo "FAIL: $name without _FILE_OFFSET_BITS=64 must not compile and must say '$want'; got:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
  if ! output=$(compileAlone "$header" -D_FILE_OFFSET_BITS=64); then
    echo "FAIL: $name with _FILE_OFFSET_BITS=64 does not compile alone:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "readers_offset_bits: each header needs and names 64-bit offsets on 32-bit glibc"
exit $((failures > 0))
