# shellcheck shell=bash disable=SC2034  # sourced: its variables are its callers'
# What the ARM guests' boot scripts share (sourced by boot.sh,
# boot-linux-3.2.sh, test-linux-3.2.sh, test-adbd.sh, test-fleet.sh and, through
# android-init/guest.sh, test-android-init.sh): how qemu-system-arm starts a
# guest that build-initramfs.sh made, what qemu's exit status under timeout
# means, how a test counts its checks, and the matcher their checks compare
# reports with.

# qemu-system-arm's virt machine as the guests of the current kernel use it.
# shellcheck disable=SC2054  # the machine's options are one word
virtMachine=(-M virt,highmem=off -smp 1 -m 256)

# bootImage IMAGE KERNEL_ARGUMENTS: sets qemuBoot, the arguments that boot
# IMAGE/vmlinuz with IMAGE/initrd.gz, its console on standard output.
bootImage() {
  qemuBoot=(-kernel "$1/vmlinuz" -initrd "$1/initrd.gz"
    -append "console=ttyAMA0 panic=-1 $2" -nographic -no-reboot)
}

# qemuEnded NAME SECONDS STATUS: 0 when qemu (started under `timeout SECONDS`)
# ended by itself; else says why not, as NAME, and returns 1.
qemuEnded() {
  case $3 in
    0) return 0 ;;
    124 | 137) echo "$1: the guest ran past $2 s and was stopped" ;;
    *) echo "$1: qemu-system-arm failed with status $3" ;;
  esac
  return 1
}

# reportMatcher PROJECT: builds the matcher of expected reports
# (tests/expected/) in the host build, PROJECT/build, and prints its path.
reportMatcher() {
  if ! cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
    ! cmake --build "$1/build" --target match_report >/dev/null; then
    echo "match_report could not be built in $1/build" >&2
    return 1
  fi
  echo "$1/build/tests/support/match_report"
}

# startNetworkGuest IMAGE PORT CONSOLE KERNEL_ARGUMENTS [QEMU_ARGUMENTS...]:
# starts a guest that build-initramfs.sh made in the background, its devices
# of QEMU_ARGUMENTS first (so on the first virtio-mmio transports), then its
# network card on qemu's user network (restrict=on), where only 127.0.0.1:PORT
# on this machine reaches the guest's TCP 5555 (adbd); its console goes to the
# file CONSOLE. Sets qemuPid.
startNetworkGuest() {
  bootImage "$1" "$4"
  qemu-system-arm "${virtMachine[@]}" -cpu cortex-a15 "${qemuBoot[@]}" -nic none "${@:5}" \
    -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$2-:5555" \
    -device virtio-net-device,netdev=net </dev/null >"$3" 2>&1 &
  qemuPid=$!
}

# startAdbdGuest IMAGE PORT CONSOLE KERNEL_ARGUMENTS: starts the adbd guest
# (build-initramfs.sh --adbd) as startNetworkGuest does. Sets qemuPid.
startAdbdGuest() {
  startNetworkGuest "$1" "$2" "$3" "quiet $4"
}

# qemuStop PID: stops that qemu.
qemuStop() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# check WHAT COMMAND...: runs COMMAND; prints "TEST: ok: WHAT" or, counting
# it in failures, "TEST: FAILED: WHAT", TEST being the caller's testName.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "$testName: ok: $what"
  else
    echo "$testName: FAILED: $what"
    failures=$((failures + 1))
  fi
}
