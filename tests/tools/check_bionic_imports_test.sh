#!/bin/bash
# The Bionic import check passes an object that uses only what Bionic has at
# API 19 (through glibc's large-file and fortify names too), and fails one that
# calls dprintf (Bionic has it only from API 21), naming dprintf alone.
#   CXX=arm-linux-gnueabihf-g++ NM=arm-linux-gnueabihf-nm check_bionic_imports_test.sh
set -u
check=$(dirname "$0")/../../tools/check-bionic-imports.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$work/user.cpp" <<'CODE'
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <string>
int use(const char* path, char* out, size_t size) {
  struct stat st;
  struct statvfs fs;
  if (stat(path, &st) != 0 || statvfs(path, &fs) != 0) return errno;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  snprintf(out, size, "%llu", static_cast<unsigned long long>(st.st_ino));
  printf("%s %lu\n", std::string(out).c_str(), static_cast<unsigned long>(fs.f_flag));
#ifdef WITH_DPRINTF
  dprintf(1, "%d\n", fd);
#endif
  return close(fd);
}
CODE

for flags in "-O0" "-O2 -D_FORTIFY_SOURCE=2"; do
  for variant in clean dprintf; do
    object=$work/$variant.o
    define=""
    [ "$variant" = dprintf ] && define=-DWITH_DPRINTF
    if ! ${CXX:-arm-linux-gnueabihf-g++} -D_FILE_OFFSET_BITS=64 $flags $define -c "$work/user.cpp" -o "$object"; then
      fail "compiling the $variant object ($flags)"
      continue
    fi
    output=$("$check" "$object" 2>&1)
    status=$?
    if [ "$variant" = clean ]; then
      [ "$status" -eq 0 ] && [ -z "$output" ] || fail "clean object ($flags) refused: $output"
    else
      names=$(echo "$output" | sed -n 's/^  \([^ ,]*\).*/\1/p' | tr '\n' ' ')
      [ "$status" -eq 1 ] && [ "$names" = "dprintf " ] ||
        fail "dprintf object ($flags): status $status, named '$names': $output"
    fi
  done
done
[ "$failures" -eq 0 ] && echo "check-bionic-imports: all cases passed"
exit $((failures > 0))
