#!/bin/bash
# readonly_report as a person runs it: a report from standard input or a
# file, text or --json, with init's table and /proc/version beside it; and a
# clear message with status 2 for a wrong argument or an unreadable file.
#   readonly_report_test.sh path/to/readonly_report
set -u
command=$1
failures=0
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the command with the arguments and standard input; sets out, err, status.
run() {  # input argument...
  local input=$1
  shift
  out=$("$command" "$@" <<<"$input" 2>"$errors") && status=0 || status=$?
  err=$(cat "$errors")
}

refused=$'\r\nstatus=64\r'
for source in - /dev/stdin; do
  run "$refused" "$source"
  [ "$status" -eq 0 ] && [ "$(head -n1 <<<"$out")" = "verdict: refused" ] ||
    fail "a refusal from $source: status $status, output: $out"
done
run "$refused"
[ "$(head -n1 <<<"$out")" = "verdict: refused" ] || fail "a refusal on standard input: $out"

run "status=64" --json
python3 -c 'import json, sys; d = json.load(sys.stdin); assert d["verdict"] == "refused" and d["status"] == 64' \
  <<<"$out" || fail "--json: $out"

# init's table and the kernel's version beside a report (cut: its table is all that matters here).
report=$'PROBE=TRV52_READONLY_API19\nOTA_HANDOFF_ARG=1\n'
init=$'55 66 7:0 / /system rw,relatime shared:20 - ext4 /dev/block/mmcblk0p12 ro\n'
run "$report" --json --init-mountinfo <(printf '%s' "$init") --proc-version <(echo 'Linux version 3.4.0 (x)')
python3 -c '
import json, sys
d = json.load(sys.stdin)
assert d["verdict"] == "not_read_only", d["verdict"]
assert d["init_table"] == "seen" and d["init_system"][0]["mount_options"] == ["rw", "relatime"]
assert d["kernel"]["major"] == 3 and d["kernel"]["minor"] == 4
' <<<"$out" || fail "evidence beside the report: $out"

for arguments in "--bogus" "--init-mountinfo" "--proc-version" "a b" "--json - -"; do
  # shellcheck disable=SC2086
  run "" $arguments
  [ "$status" -eq 2 ] && grep -q '^usage: readonly_report' <<<"$err" && [ -z "$out" ] ||
    fail "'$arguments': status $status, stderr: $err"
done
run "" /nonexistent/report
[ "$status" -eq 2 ] && [ "$err" = "readonly_report: cannot read /nonexistent/report" ] ||
  fail "a missing file: status $status, stderr: $err"

[ "$failures" -eq 0 ] && echo "readonly_report: all cases passed"
[ "$failures" -eq 0 ]
