#!/usr/bin/env bash
# Reads every phone of this computer's adb at once, as root: installs
# what is missing (tools/install-deps.sh fleet: Debian's adb, the compilers,
# nlohmann-json), builds the NDK build of the command for Android 4.4
# (tools/build-kitkat-binary.sh) and the runner (build/computer/readonly_fleet),
# and runs the runner with that binary and the arguments given, from the folder
# it is called in (the run's folder, fleet-runs/TIME, goes there):
#   tools/fleet.sh [-s SERIAL]... [-H HOST] [-P PORT] [-L SOCKET] [--timeout SECONDS]
#                  [--out DIR] [--fail-on-unproven]
# Its exit status is the runner's (build/computer/readonly_fleet --help).
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
"$project/tools/install-deps.sh" fleet >&2
probe=$("$project/tools/build-kitkat-binary.sh")
cmake -S "$project" -B "$project/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$project/build" -j"$(nproc)" --target readonly_fleet >/dev/null
exec "$project/build/computer/readonly_fleet" --binary "$probe" "$@"
