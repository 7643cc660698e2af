#!/bin/bash
# Checks that a 32-bit ARM program runs on every armeabi-v7a phone: no NEON
# instruction and no double register beyond d15 (VFPv3-D16), but for the
# unwinder's saving and restoring of d16-d31, which runs only for a frame that
# uses them. Fails naming the first such instructions; fails too when the
# program cannot be disassembled, rather than finding nothing in nothing.
#   tools/check-no-neon.sh FILE
set -uo pipefail
objdump=llvm-objdump-14
[ $# -eq 1 ] || { echo "usage: check-no-neon.sh FILE" >&2; exit 2; }

disassembly=$("$objdump" -d --no-show-raw-insn "$1") ||
  { echo "check-no-neon: $objdump cannot disassemble $1" >&2; exit 2; }
instructions=$(grep -E '^ *[0-9a-f]+:' <<<"$disassembly") ||
  { echo "check-no-neon: $objdump shows no instruction of $1" >&2; exit 2; }
# grep finds nothing with status 1, and fails with 2.
candidates=$(grep -E \
  '\bq([0-9]|1[0-5])\b|\bv(ld|st)[1-4]\.|\bv[a-z]+\.[isup](8|16|32|64)\b|\bd(1[6-9]|2[0-9]|3[01])\b' \
  <<<"$instructions")
[ $? -le 1 ] || { echo "check-no-neon: grep failed" >&2; exit 2; }
beyond=$(grep -vE \
  'v(ld|st)mia\s+r0, \{d16, d17, d18, d19, d20, d21, d22, d23, d24, d25, d26, d27, d28, d29, d30, d31\}$' \
  <<<"$candidates")
[ $? -le 1 ] || { echo "check-no-neon: grep failed" >&2; exit 2; }
if [ -n "$beyond" ]; then
  echo "check-no-neon: $1 uses NEON or d16-d31, which not every armeabi-v7a phone has:" >&2
  head -n 5 <<<"$beyond" >&2
  exit 1
fi
