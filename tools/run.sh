#!/usr/bin/env bash
# Builds readonly_probe and runs it, as root; builds the reader of its
# reports too (build/computer/readonly_report). First it installs, from Debian's
# packages, what building and running it needs and the machine lacks (cmake,
# make, g++, GoogleTest, e2fsprogs, util-linux, mount, strace, nlohmann-json:
# tools/install-deps.sh run).
# The simulated device lives in private namespaces and is gone afterwards:
# apart from those packages and the build/ folder, nothing on this machine changes.
#   tools/run.sh                 on the default simulated device, a KitKat phone
#   tools/run.sh VARIANT...      on another simulated device (tools/run.sh --list names them)
#   tools/run.sh --kernel 3.4    the command as on Linux 3.4 (or 3.10), the kernels KitKat phones ran
#   tools/run.sh PID             on this machine for real, inspecting process PID
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh run >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target readonly_probe readonly_device readonly_report >/dev/null
if [ $# -eq 1 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  exec build/readonly_probe "$1"
fi
exec build/device/readonly_device "$@"
