#!/bin/bash
# The Android API 19 check on files whose fate is known: a call that API 19's
# headers hide fails the compile and is named, in a source and in a header;
# dprintf passes through Bionic's rename to fdprintf, while a hand-declared
# dprintf is an import that Android 4.4 lacks; a warning of the project's
# flags is an error; a standard header the carried libc++ lacks names the
# script that carries it; a linked build must load through /system/bin/linker, carry
# the SysV hash and import only what is exported; an nm that fails fails the
# check; without clang++ or llvm-nm it says which is missing and how to
# install it.
#   WARNINGS="-Wall ..." check_android_api19_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd) || exit 1
check=$here/../../tools/check-android-api19.sh
failures=0

# file | exit status | text the output must hold | the names it must report as imports
while IFS='|' read -r file status text imports; do
  output=$("$check" "$here/android-api19/$file" 2>&1)
  actual=$?
  named=$(sed -n 's/.*: imports \([^,]*\), .*/\1/p' <<<"$output" | sort -u | paste -sd ' ')
  if [ "$actual" != "$status" ] || ! grep -qF -- "$text" <<<"$output" || [ "$named" != "$imports" ]; then
    echo "FAIL: $file: status $actual (want $status), imports named '$named' (want '$imports'),"
    echo "  want '$text' in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
calls_stpcpy.cpp|1|(undeclared there: stpcpy)|
calls_fmemopen.h|1|(undeclared there: fmemopen)|
calls_dprintf.cpp|0|1 file(s) compile and import only what Android API 19 exports|
declares_dprintf.cpp|1|do not export|dprintf
formats_nonliteral.cpp|1|[-Werror,-Wformat-nonliteral]|
includes_map.cpp|1|<map> is not among the carried libc++ headers|
CASES

# A linked build (--binary): a program linked here against the API 19 stubs
# and start files, once as an Android 4.4 program is linked, and once each
# with one fault: a hand-declared dprintf, no SysV hash table, another
# interpreter.
ndk=$here/../../third_party/ndk-r22-arm-api19/sysroot
stubs=$ndk/usr/lib/arm-linux-androideabi/19
linked=$(mktemp -d)
link() {  # NAME SOURCE-LINE [LINK-FLAG...]
  printf '%s\n' "extern \"C\" int puts(const char*);" "$2" >"$linked/$1.cpp"
  clang++-14 --target=armv7a-linux-androideabi19 "--sysroot=$ndk" -fuse-ld=lld -nostdlib -fPIE -pie \
    -Wl,--hash-style=both "${@:3}" "$stubs/crtbegin_dynamic.o" "$linked/$1.cpp" -L"$stubs" -lc \
    "$stubs/crtend_android.o" -Wl,--unresolved-symbols=ignore-all -o "$linked/$1"
}
link clean 'int main() { return puts("x"); }'
link dprintf 'extern "C" int dprintf(int, const char*, ...); int main() { return dprintf(1, "x"); }'
link gnu_hash 'int main() { return puts("x"); }' -Wl,--hash-style=gnu
link interpreter 'int main() { return puts("x"); }' -Wl,--dynamic-linker=/lib/ld-linux-armhf.so.3
# name | exit status | text the output must hold
while IFS='|' read -r name status text; do
  output=$("$check" --binary "$linked/$name" 2>&1)
  actual=$?
  if [ "$actual" != "$status" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: --binary $name: status $actual (want $status), want '$text' in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
clean|0|loads through /system/bin/linker and imports only what
dprintf|1|imports dprintf, which Android 4.4.4's own libc.so, libm.so and libdl.so do not export
gnu_hash|1|has no SysV hash table (DT_HASH), which KitKat's linker needs
interpreter|1|asks for the interpreter '/lib/ld-linux-armhf.so.3', not /system/bin/linker
CASES

# An nm that cannot list a file's imports (while it lists the libraries'
# exports) fails the check and is named, for a compiled file and a linked
# build that pass with the real one: a file whose imports cannot be listed
# is no file that imports nothing.
printf '%s\n' '#!/bin/sh' \
  'case " $* " in *" -u "* | *" --undefined-only "*) echo "nm: broken" >&2; exit 1 ;; esac' \
  'exec llvm-nm-14 "$@"' >"$linked/nm"
chmod 755 "$linked/nm"
for args in "$here/android-api19/calls_dprintf.cpp" "--binary $linked/clean"; do
  read -r -a words <<<"$args"
  output=$(LLVM_NM=$linked/nm "$check" "${words[@]}" 2>&1)
  actual=$?
  if [ "$actual" != 1 ] || ! grep -qF "$linked/nm cannot list its imports" <<<"$output"; then
    echo "FAIL: $args with an nm that fails: status $actual (want 1), want the failure named in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done
rm -rf "$linked"

# Without clang++ or llvm-nm (a machine set up by tools/run.sh), the check
# names the missing program and how to install it. PATH is a folder of links
# to every program of /usr/bin but the hidden one's.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
while IFS='|' read -r hidden named package; do
  rm -rf "${bin:?}"/* && find /usr/bin -maxdepth 1 ! -type d ! -name "$hidden" -exec ln -s -t "$bin" {} +
  output=$(PATH=$bin "$check" 2>&1)
  actual=$?
  if [ "$actual" != 2 ] || ! grep -qF "$named is not installed; install it with tools/install-deps.sh" \
    <<<"$output" || ! grep -qF "apt-get install $package" <<<"$output"; then
    echo "FAIL: without $hidden: status $actual (want 2), want $named and $package named in:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
clang++*|clang++-14|clang-14
llvm-nm*|llvm-nm-14|llvm-14
CASES

[ "$failures" -eq 0 ] && echo "check-android-api19: all cases passed"
exit $((failures > 0))
