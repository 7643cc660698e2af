#!/bin/bash
# The guest's job lines for the unit suites of a cross build: the tests CTest
# starts through the emulator, to run without it. One line per suite, KIND
# NAME SECONDS DIR ENVIRONMENT COMMAND, as tools/arm-kernel/init reads them.
# Fails, naming the difference, when the suites listed are not exactly the
# build's (BUILD/tests/unit/suites, one name a line, written by CMake), and
# when CTest or the listing fails: a short list would run fewer suites
# without a word.
#   tools/arm-kernel/unit-suites.sh BUILD ENVIRONMENT
set -uo pipefail
build=${1:?usage: unit-suites.sh BUILD ENVIRONMENT}
environment=${2:?usage: unit-suites.sh BUILD ENVIRONMENT}
emulator=$(command -v qemu-arm) || { echo "unit-suites: no qemu-arm" >&2; exit 1; }

lines=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
emulator, environment = sys.argv[1:]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or [""]
    if os.path.realpath(command[0]) != emulator:
        continue
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    print("suite", test["name"], int(properties.get("TIMEOUT", 600)),
          properties["WORKING_DIRECTORY"], environment, *command[1:])
' "$(realpath "$emulator")" "$environment") ||
  { echo "unit-suites: CTest of $build could not list its tests" >&2; exit 1; }
built=$(sort "$build/tests/unit/suites") ||
  { echo "unit-suites: $build names no unit suite (tests/unit/suites)" >&2; exit 1; }
listed=$(awk '{ print $2 }' <<<"$lines" | sort)
if [ "$listed" != "$built" ] || [ -z "$built" ]; then
  echo "unit-suites: CTest of $build lists $(grep -c . <<<"$listed") unit suites," \
    "the build has $(grep -c . <<<"$built"):" >&2
  diff <(echo "$built") <(echo "$listed") | sed -n 's/^< /  not listed: /p; s/^> /  not built: /p' >&2
  exit 1
fi
echo "$lines"
