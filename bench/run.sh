#!/usr/bin/env bash
# Builds the benchmarks and runs them all, pinned to one processor: the
# readers over in-memory mount tables beside the kernel's generation of the
# same tables (table_bench), then the whole command beside the floor reader
# and findmnt on the simulated device (command_bench, which builds it).
# Prints the benchmarks' own tables, then a summary of
# the medians over the repetitions. Needs root; everything it mounts stays in
# private namespaces.
#
# usage: bench/run.sh [CPU] [REPETITIONS]   (default: the last CPU, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
cpu=${1:-$(($(nproc) - 1))}
repetitions=${2:-5}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREADONLY_PROBE_TESTS=OFF \
  -DREADONLY_PROBE_BENCH=ON >/dev/null
cmake --build "$build" --target readonly_probe table_bench command_bench mount_table_floor >/dev/null

echo "machine: $(nproc) CPUs, pinned to CPU $cpu; $(uptime)"
flags=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
  --benchmark_out_format=json)
taskset -c "$cpu" "$build/bench/table_bench" "${flags[@]}" --benchmark_min_time=0.2 \
  --benchmark_out="$build/table_bench.json"
# The device sees the checkout read-only: the results go out through descriptor 3.
taskset -c "$cpu" "$build/bench/command_bench" "$build/readonly_probe" "$build/bench/mount_table_floor" \
  "${flags[@]}" --benchmark_out=/proc/self/fd/3 3>"$build/command_bench.json"
echo "after: $(uptime)"

python3 - "$build/table_bench.json" "$build/command_bench.json" <<'EOF'
import json, sys

def medians(path):
    rows = json.load(open(path))["benchmarks"]
    return {r["run_name"]: r for r in rows if r.get("aggregate_name") == "median"}

table, command = medians(sys.argv[1]), medians(sys.argv[2])

def ms(row):  # CPU time of one iteration, in ms
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[row["time_unit"]]
    return row["cpu_time"] * scale

print("\n== in-memory passes (median CPU time per pass; MB/s of the bytes read)")
print(f"{'benchmark':62} {'ms':>9} {'MB/s':>8}")
for name, row in table.items():
    print(f"{name:62} {ms(row):9.3f} {row['bytes_per_second'] / 1e6:8.0f}")

print("\n== the kernel's generation of a table / the in-memory pass over that same table"
      " (target for the classifier at 20000: >= 10);\n   live: one classification of the live"
      " table / the kernel's read alone")
for size in (1000, 10000, 20000, 30000):
    kernel = table.get(f"kernelRead/kernel:{size}")
    if not kernel:
        continue
    figures = []
    for family in ("classifier", "echo", "systemView"):
        row = table.get(f"{family}/kernel:{size}")
        if row:
            figures.append(f"{family} {ms(kernel) / ms(row):6.2f}x")
    live = table.get(f"liveClassifier/kernel:{size}")
    if live:
        figures.append(f"live {ms(live) / ms(kernel):5.2f}x")
    print(f"kernel:{size:<6} kernelRead {ms(kernel):7.2f} ms   " + "   ".join(figures))

print("\n== whole command on the device (medians; ratio target at 20000: <= 1.05, aim 1.03)")
print(f"{'extra mounts':>12} {'table KiB':>9} {'command ms':>10} {'floor ms':>8} {'ratio':>6} "
      f"{'cpu ratio':>9} {'findmnt ms':>10} {'findmnt/floor':>13} {'RSS MiB':>7} {'floor RSS':>9}")
for name, row in command.items():
    mounts = name.split(":")[1].split("/")[0]
    print(f"{mounts:>12} {row['table_kib']:9.0f} {row['command_ms']:10.1f} {row['floor_ms']:8.1f} "
          f"{row['ratio']:6.3f} {row['cpu_ratio']:9.3f} {row['findmnt_ms']:10.1f} "
          f"{row['findmnt_ratio']:13.3f} {row['command_rss_mib']:7.2f} {row['floor_rss_mib']:9.2f}")
EOF
