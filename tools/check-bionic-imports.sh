#!/bin/bash
# Fails, naming them, when 32-bit ARM object files built against glibc import a
# C library function that Bionic lacks for arm at API 19 (Android 4.4).
#   check-bionic-imports.sh OBJECT...      (NM names the ARM nm to use)
# glibc names are first turned into the Bionic names that the NDK's headers
# give (bionic-api19/glibc-to-bionic.tsv). Not checked, because the NDK links
# them statically into the program: the C++ library and its ABI runtime
# (mangled names, __cxa_*, __gxx_personality_*, the unwinder), the compiler's
# helpers (__aeabi_* but the thread pointer, libgcc arithmetic), names the
# linker provides, weak references, and names defined by the objects given.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 OBJECT..." >&2; exit 2; }
data=$(dirname "$0")/bionic-api19

"${NM:-arm-linux-gnueabihf-nm}" -A -P "$@" | awk '
  function runtime(name) {
    return name ~ /^_Z/ || name ~ /^__cxa_/ || name ~ /^__gxx_personality/ ||
           name == "__dynamic_cast" || name ~ /^_Unwind_/ || name ~ /^__gnu_/ ||
           (name ~ /^__aeabi_/ && name != "__aeabi_read_tp") ||
           name ~ /^__[a-z]+[sdt][if][234]$/ || name ~ /^__sync_/ ||
           name == "_GLOBAL_OFFSET_TABLE_" || name == "__dso_handle"
  }
  FILENAME ~ /\.txt$/ { bionic[$1] = 1; next }
  FILENAME ~ /\.tsv$/ { split($0, field, "\t"); if ($0 !~ /^#/) map[field[1]] = field[2]; next }
  {  # nm -A -P: "object: name type [value size]"
    object = substr($1, 1, length($1) - 1)
    if ($3 == "U") imported[$2] = imported[$2] " " object
    else if ($3 != "w" && $3 != "v") defined[$2] = 1
  }
  END {
    for (name in imported) {
      if (name in defined || runtime(name)) continue
      wanted = (name in map) ? map[name] : name
      if (wanted in bionic) continue
      if (!bad++) { print "not provided by Bionic for arm at API 19:"; fflush() }
      print "  " wanted (wanted == name ? "" : " (imported as " name ")") ", by" imported[name] | "sort"
    }
    close("sort")
    exit bad > 0
  }' "$data"/bionic-arm-api19-*.txt "$data"/glibc-to-bionic.tsv -
