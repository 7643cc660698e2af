#!/bin/bash
# Runs the 32-bit ARM build's tests on a real 32-bit ARM Linux kernel: boots
# Debian's armhf kernel once under qemu-system-arm (tools/arm-kernel/) and
# runs in it, with the ARM build's static programs and no emulator between
# them and the kernel:
#   - every unit suite of build-arm/ (the ones CTest runs under qemu-arm);
#   - the simulated device's knobs and its whole scenario table, on each
#     kernel it stands for (this one, 3.10 and 3.4, with ARM's call numbers),
#     with the device binary (tools/build-device-binary.sh) as the command;
#   - the fault sweep and the hostile inputs on the simulated device, with
#     the device binary as the command (see the block below);
#   - the device binary on the default device, on this kernel, as 3.10 and
#     as 3.4, each report printed whole.
# Then it boots the same guest again on a processor with NEON, which Android
# 4.4's own libc needs, and runs there the NDK build for Android 4.4
# (tools/build-kitkat-binary.sh) on KitKat's own linker and libraries
# (kitkat_start, natively): the command suite, the whole scenario table on
# each kernel column, the fault sweep, the hostile inputs, and its report on
# the default device on each column.
# Then it boots a third guest, Debian 7's Linux 3.2 on a Cortex-A9
# (tools/arm-kernel/test-linux-3.2.sh), and runs the command binaries of
# linux32Programs there (the device binary and the NDK build, the latter
# with KitKat's linker and libraries in /system as on a phone): each one's report, printed whole and checked, its refusals, and how
# often its report differs while mounts churn.
# Last it boots the adbd guest (tools/arm-kernel/test-adbd.sh): Android 4.4's
# own adbd, shell and toolbox on the same kernel, into which the README's
# phone command lines are typed through Debian's adb, with the NDK build as
# the binary pushed, adbd as the shell user (two su stand-ins) and as root;
# the Android 4.4 guest (tools/arm-kernel/test-android-init.sh): Android's
# own init, SELinux policy (enforcing), su and the vendor's gate as a kernel
# module on the same kernel, into which the same lines are typed through su
# and after adb root; and last several of those guests at once, adbd guests
# and one Android 4.4 guest (tools/arm-kernel/test-fleet.sh), over which the
# README's line for many phones runs the runner, and headless Chromium opens
# the page it writes.
# Installs what is missing first. Fails when a job or a check fails, and when
# a guest cannot be made, does not boot or does not finish within its time
# limit.
#   tools/test-arm-kernel.sh
set -u
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=$root/build-arm
guest=$root/build-arm-kernel
limit=1800  # seconds for the whole guest; a run on a quiet machine takes a few minutes

fail() {
  echo "test-arm-kernel: FAILED: $*"
  exit 1
}

tools/install-deps.sh || exit 1

# The device binary, and with it build-arm configured as tools/test-cross.sh does.
probe=$(tools/build-device-binary.sh) || fail "the device binary could not be built"
kitkat=$(tools/build-kitkat-binary.sh) || fail "the NDK build for Android 4.4 could not be built"
cmake --build "$build" -j "${JOBS:-2}" || fail "build-arm could not be built"
tools/arm-kernel/fetch.sh "$guest/cache" || fail "the guest's packages could not be fetched"
tools/arm-kernel/build-initramfs.sh "$guest/cache" "$guest/image" ||
  fail "the guest could not be made"

# The command binaries the Linux 3.2 guest runs, NAME=PATH (NAME: letters,
# digits, - and _); each gets the same checks.
linux32Programs=("glibc-static=$probe" "kitkat-ndk=$kitkat")

# Every program the guest runs is this build's, for ARM: its own stand-in
# process and no emulator.
environment="env READONLY_PROBE_EMULATOR= READONLY_PROBE_STAND_IN=$build/standins/target_stand_in"

# The fault sweep and the hostile inputs, each in the command's place on the
# simulated device, with the device binary as the command. The sweep fails
# with the guest's armhf strace every read, open, stat- and statfs-family,
# seek, readlink and close call the ARM command makes, one at a time, and
# prints per call name how many injections it made and whether every report
# was the expected one; "report" jobs print that output whole.
armFaultJobs() {  # PROBE [SUFFIX]
  local device="$build/device/readonly_device --timeout 540 --probe $1 --emulator"
  echo "report fault_sweep${2:-} 600 $build/tests/faults $environment $device" \
    "$build/tests/faults/fault_sweep"
  echo "report hostile_input${2:-} 600 $build/tests/hostile $environment $device" \
    "$build/tests/hostile/hostile_input"
}

# One line per unit suite, every one of the build's.
suites=$(tools/arm-kernel/unit-suites.sh "$build" "$environment") ||
  fail "the unit suites of build-arm could not be listed"
mkdir -p "$guest/out"
{
  echo "$suites"
  echo "suite device_knobs_test 300 $build/tests/device $environment $build/tests/device/device_knobs_test"
  echo "suite device_scenarios_test 900 $build/tests/device $environment READONLY_PROBE_BIN=$probe" \
    "$build/tests/device/device_scenarios_test"
  armFaultJobs "$probe"
  device="$build/device/readonly_device --probe $probe"
  echo "report default_device 120 $build $environment $device"
  echo "report default_device_3_10 120 $build $environment $device --kernel 3.10"
  echo "report default_device_3_4 120 $build $environment $device --kernel 3.4"
} >"$guest/out/jobs" || fail "the job list could not be written"

# The NDK build for Android 4.4, natively on KitKat's own linker and
# libraries: kitkat_start (build-arm's, static) opens them and execs the
# build's test copy (build-kitkat/test/), standing in for the command itself.
start=$build/tests/support/kitkat_start
mkdir -p "$guest/out-kitkat"
{
  echo "suite command_test_kitkat 600 $build/tests/unit $environment READONLY_PROBE_BIN=$start" \
    "$build/tests/unit/command_test"
  echo "suite device_scenarios_test_kitkat 900 $build/tests/device $environment" \
    "READONLY_PROBE_BIN=$start $build/tests/device/device_scenarios_test"
  armFaultJobs "$start" _kitkat
  device="$build/device/readonly_device --probe $start"
  echo "report default_device_kitkat 120 $build $environment $device"
  echo "report default_device_kitkat_3_10 120 $build $environment $device --kernel 3.10"
  echo "report default_device_kitkat_3_4 120 $build $environment $device --kernel 3.4"
} >"$guest/out-kitkat/jobs" || fail "the KitKat job list could not be written"

started=$(date +%s)
failed=()
if tools/arm-kernel/boot.sh "$guest/image" "$guest/out" "$root" "$limit"; then
  echo "test-arm-kernel: every job passed on the 32-bit ARM kernel ($(($(date +%s) - started)) s in the guest)"
else
  failed+=("a job on the current kernel (logs: $guest/out/logs)")
fi
started=$(date +%s)
if GUEST_CPU=cortex-a15 tools/arm-kernel/boot.sh "$guest/image" "$guest/out-kitkat" "$root" "$limit"; then
  echo "test-arm-kernel: every KitKat job passed on the 32-bit ARM kernel with NEON" \
    "($(($(date +%s) - started)) s in the guest)"
else
  failed+=("a KitKat job on the current kernel (logs: $guest/out-kitkat/logs)")
fi
tools/arm-kernel/test-linux-3.2.sh "$guest/cache" "$guest/linux-3.2" "${linux32Programs[@]}" ||
  failed+=("a check on Linux 3.2 (console: $guest/linux-3.2/console.log)")
tools/arm-kernel/test-adbd.sh "$guest/cache" "$guest/adbd" "$kitkat" ||
  failed+=("a README phone line through adb into KitKat's adbd (consoles: $guest/adbd)")
tools/arm-kernel/test-android-init.sh "$guest/cache" "$guest/android-init" "$kitkat" ||
  failed+=("a README phone line through adb into Android 4.4's own init (console: $guest/android-init)")
tools/arm-kernel/test-fleet.sh "$guest/cache" "$guest/fleet" ||
  failed+=("a row of the runner over several adbd guests (consoles and the run: $guest/fleet)")
((${#failed[@]} == 0)) || fail "${failed[*]}; see the guests' consoles above"
