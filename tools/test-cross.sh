#!/bin/bash
# Builds and tests the two other builds the command must survive:
#   build-arm/     32-bit ARM, static, run under qemu-arm;
#                  then the ARM command through the simulated device's scenarios,
#                  which the host build in build/ provides
#   build-libcxx/  clang 14 with libc++
#   build-kitkat/  the NDK build for Android 4.4 (tools/build-kitkat-binary.sh),
#                  linked against KitKat's own libc.so, libm.so and libdl.so:
#                  its import check, then run under qemu-arm on KitKat's linker
#                  and libraries (kitkat_start) as the command of the host
#                  build's command suite and device scenarios
# Installs what is missing first. Exits non-zero if
# any build or any of its tests fails.
set -u
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-2}

tools/install-deps.sh || exit 1

failed=()
build() {  # name toolchain-file [cmake-argument...]
  local dir=build-$1
  echo "== $1: configure, build, test in $dir"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$2" "${@:3}" &&
    cmake --build "$dir" -j "$jobs" &&
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error ||
    failed+=("$1")
}
# Optimised as the device binary is (tools/build-device-binary.sh strips this
# build's command), so that the ARM tests run what ships.
build arm arm-linux-gnueabihf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
build libcxx clang-libcxx.cmake

echo "== arm-device: the ARM command on the simulated device (host build in build/)"
{ [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo; } &&
  cmake --build build --target device_scenarios_test -j "$jobs" &&
  READONLY_PROBE_BIN=$PWD/build-arm/readonly_probe READONLY_PROBE_EMULATOR=$(command -v qemu-arm) \
    READONLY_PROBE_ERRNO_NOISE_BIN=$PWD/build-arm/tests/device/readonly_probe_errno_noise \
    ctest --test-dir build -R '^device_scenarios_test$' --output-on-failure --no-tests=error ||
  failed+=(arm-device)

# The host build's suites that start the command as a process, with the NDK
# build for Android 4.4 as that command, on KitKat's own linker and libraries:
# its refusals, its reading of the ID and the command line, its reports over
# real mounts, and every device scenario. First the build may import only
# what both the API 19 stubs and KitKat's libraries export.
echo "== kitkat-device: the NDK build on KitKat's libc as the command of build/'s command suite and device scenarios"
kitkat=$(tools/build-kitkat-binary.sh) &&
  tools/check-android-api19.sh --binary "$kitkat" &&
  cmake --build build --target command_test device_scenarios_test kitkat_start -j "$jobs" &&
  READONLY_PROBE_BIN=$PWD/build-kitkat/test/readonly_probe \
    READONLY_PROBE_EMULATOR="$PWD/build/tests/support/kitkat_start --qemu $(command -v qemu-arm)" \
    ctest --test-dir build -R '^(command_test|device_scenarios_test)$' --output-on-failure \
    --no-tests=error ||
  failed+=(kitkat-device)

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-cross: FAILED: ${failed[*]}"
  exit 1
fi
echo "test-cross: the ARM build (qemu-arm, device scenarios), the clang+libc++ build and the KitKat command passed"
