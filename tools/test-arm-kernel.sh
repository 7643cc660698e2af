#!/bin/bash
# Runs the 32-bit ARM build's tests on a real 32-bit ARM Linux kernel: boots
# Debian's armhf kernel once under qemu-system-arm (tools/arm-kernel/) and
# runs in it, with the ARM build's static programs and no emulator between
# them and the kernel:
#   - every unit suite of build-arm/ (the ones CTest runs under qemu-arm);
#   - the simulated device's knobs and its whole scenario table, with the
#     device binary (tools/build-device-binary.sh) as the command;
#   - the fault sweep and the hostile inputs on the simulated device, with
#     the device binary as the command (see the block below);
#   - the device binary on the default device, its report printed whole.
# Installs what is missing first. Fails when a job fails, and when the guest
# cannot be made, does not boot or does not finish within the time limit.
#   tools/test-arm-kernel.sh
set -u
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-arm
guest=$root/build-arm-kernel
limit=1200  # seconds for the whole guest; a run on a busy machine here took ten minutes

fail() {
  echo "test-arm-kernel: FAILED: $*"
  exit 1
}

tools/install-deps.sh || exit 1

# The device binary, and with it build-arm configured as tools/test-cross.sh does.
probe=$(tools/build-device-binary.sh) || fail "the device binary could not be built"
cmake --build "$build" -j "${JOBS:-2}" || fail "build-arm could not be built"
tools/arm-kernel/fetch.sh "$guest/cache" || fail "the guest's packages could not be fetched"
tools/arm-kernel/build-initramfs.sh "$guest/cache" "$guest/image" ||
  fail "the guest could not be made"

# Every program the guest runs is this build's, for ARM: its own stand-in
# process and no emulator.
environment="env READONLY_PROBE_EMULATOR= READONLY_PROBE_STAND_IN=$build/standins/target_stand_in"

# One line per unit suite: the tests CTest starts through the emulator,
# without it. KIND NAME SECONDS DIR COMMAND, as tools/arm-kernel/init reads them.
unitSuites() {
  ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
emulator, environment = sys.argv[1:]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or [""]
    if os.path.realpath(command[0]) != emulator:
        continue
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    print("suite", test["name"], int(properties.get("TIMEOUT", 600)),
          properties["WORKING_DIRECTORY"], environment, *command[1:])
' "$(realpath "$(command -v qemu-arm)")" "$environment"
}

# The fault sweep and the hostile inputs, each in the command's place on the
# simulated device, with the device binary as the command. The sweep fails
# with the guest's armhf strace every read, open, stat- and statfs-family,
# seek, readlink and close call the ARM command makes, one at a time, and
# prints per call name how many injections it made and whether every report
# was the expected one; "report" jobs print that output whole.
armFaultJobs() {
  local device="$build/device/readonly_device --timeout 540 --probe $probe --emulator"
  echo "report fault_sweep 600 $build/tests/faults $environment $device $build/tests/faults/fault_sweep"
  echo "report hostile_input 600 $build/tests/hostile $environment $device" \
    "$build/tests/hostile/hostile_input"
}

mkdir -p "$guest/out"
{
  unitSuites
  echo "suite device_knobs_test 300 $build/tests/device $environment $build/tests/device/device_knobs_test"
  echo "suite device_scenarios_test 900 $build/tests/device $environment READONLY_PROBE_BIN=$probe" \
    "$build/tests/device/device_scenarios_test"
  armFaultJobs
  echo "report default_device 120 $build $environment $build/device/readonly_device --probe $probe"
} >"$guest/out/jobs" || fail "the job list could not be written"
grep -q '^suite classifier_test ' "$guest/out/jobs" || fail "CTest of build-arm lists no unit suite"

started=$(date +%s)
tools/arm-kernel/boot.sh "$guest/image" "$guest/out" "$root" "$limit" ||
  fail "see the guest's console above; the logs are in $guest/out/logs"
echo "test-arm-kernel: every job passed on the 32-bit ARM kernel ($(($(date +%s) - started)) s in the guest)"
