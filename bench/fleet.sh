#!/usr/bin/env bash
# How much the runner gains by reading phones in parallel: boots N of Android
# 4.4's adbd guests at once (tools/arm-kernel/build-initramfs.sh --adbd; the
# rows su -c, su 0 and adbd root of tools/arm-kernel/test-fleet.sh, in turn),
# then, in each of ROUNDS rounds, runs the runner (build/computer/readonly_fleet,
# with the NDK build) on each phone alone, one after another, and then on all
# of them at once. Prints each run's wall time, the processor time the guests
# used in the single runs together and in the run over all (emulated phones
# share this machine's processors, as real ones do not), and the ratio of the
# run over all to the slowest single phone of the same round, and to the
# floor: the slowest single phone, or the guests' processor time in the run
# over all shared by this machine's processors, whichever is longer; then the
# median of each.
# Every run must read its phones whole. Needs root (qemu's user network only),
# the ARM guest's packages (it fetches them into build-arm-kernel/cache) and
# about 256 MiB per guest. Scratch, consoles and runs go to build-bench-fleet/.
#   bench/fleet.sh [N] [ROUNDS]   (default: 3 phones, 3 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench-fleet
count=${1:-3}
rounds=${2:-3}
# shellcheck source=tools/arm-kernel/qemu-common.sh
. "$root/tools/arm-kernel/qemu-common.sh"
# shellcheck source=tools/arm-kernel/adb-common.sh
. "$root/tools/arm-kernel/adb-common.sh"
kinds=("adbd.user=shell adbd.su=dash-c" "adbd.user=shell adbd.su=aosp" "adbd.user=root adbd.su=dash-c")
qemus=()

finish() {
  local qemu
  for qemu in "${qemus[@]}"; do qemuStop "$qemu"; done
  adb kill-server >/dev/null 2>&1 || true
}

# guestSeconds: the processor time all the guests' qemu processes have used.
guestSeconds() {
  local qemu ticks=0
  for qemu in "${qemus[@]}"; do ticks=$((ticks + $(awk '{ print $14 + $15 }' "/proc/$qemu/stat"))); done
  awk -v ticks="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { print ticks / hz }'
}

# timedRun NAME SERIAL...: runs the runner on the phones named and prints its
# wall time in seconds; fails unless it read them all.
timedRun() {
  local name=$1 started ended serial arguments=()
  shift
  for serial in "$@"; do arguments+=(-s "$serial"); done
  rm -rf "$work/runs/$name"
  started=$(date +%s.%N)
  "$root/build/computer/readonly_fleet" --binary "$probe" --out "$work/runs/$name" "${arguments[@]}" \
    >"$work/runs/$name.log" 2>&1 || { echo "bench/fleet: run $name failed:" >&2; cat "$work/runs/$name.log" >&2; return 1; }
  ended=$(date +%s.%N)
  awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }'
}

"$root/tools/install-deps.sh" >&2
probe=$("$root/tools/build-kitkat-binary.sh")
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target readonly_fleet >/dev/null
"$root/tools/arm-kernel/fetch.sh" "$root/build-arm-kernel/cache" >&2
"$root/tools/arm-kernel/build-initramfs.sh" --adbd "$root/build-arm-kernel/cache" "$work/image" >&2

mkdir -p "$work/runs"
adbServer "$work/adb"
trap finish EXIT
serials=()
for ((i = 0; i < count; i++)); do
  port=$(freePort)
  startAdbdGuest "$work/image" "$port" "$work/console-$i.log" "${kinds[i % ${#kinds[@]}]}"
  qemus+=("$qemuPid")
  serials+=("127.0.0.1:$port")
done
for i in "${!serials[@]}"; do
  adbWait "${serials[i]}" "${qemus[i]}" 300 || { echo "bench/fleet: ${serials[i]} did not come up (console in $work)" >&2; exit 1; }
done
sleep 5  # the guests settle after adbd comes up

echo "machine: $(nproc) CPUs; $(uptime)"
ratios=()
floors=()
for ((round = 1; round <= rounds; round++)); do
  slowest=0
  line="round $round: alone"
  before=$(guestSeconds)
  for i in "${!serials[@]}"; do
    alone=$(timedRun "round$round-alone$i" "${serials[i]}")
    line+=" $(printf %.2f "$alone")"
    slowest=$(awk -v a="$alone" -v b="$slowest" 'BEGIN { print (a > b ? a : b) }')
  done
  line+=" s (the guests busy $(awk -v a="$before" -v b="$(guestSeconds)" 'BEGIN { printf "%.2f", b - a }') s)"
  before=$(guestSeconds)
  together=$(timedRun "round$round-together" "${serials[@]}")
  busy=$(awk -v a="$before" -v b="$(guestSeconds)" 'BEGIN { print b - a }')
  ratio=$(awk -v a="$together" -v b="$slowest" 'BEGIN { printf "%.3f", a / b }')
  floor=$(awk -v a="$together" -v b="$slowest" -v busy="$busy" -v cpus="$(nproc)" \
    'BEGIN { f = busy / cpus; if (b > f) f = b; printf "%.3f", a / f }')
  ratios+=("$ratio")
  floors+=("$floor")
  echo "$line; all $count at once $(printf %.2f "$together") s (the guests busy $(printf %.2f "$busy") s);" \
    "ratio to the slowest alone $ratio, to the floor $floor"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "median over $rounds rounds: ratio to the slowest alone $(median "${ratios[@]}"), to the floor $(median "${floors[@]}")"
echo "after: $(uptime)"
