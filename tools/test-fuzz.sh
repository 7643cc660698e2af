#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14), replays every saved input (the
# regressions under fuzz/regressions/, the hand-made seeds under fuzz/seeds/
# and seeds cut from the mountinfo corpus) through its target, then fuzzes
# each target for FUZZ_SECONDS seconds and prints its executions. A broken
# property leaves its input under build-fuzz/artifacts/<target>/; keep such an
# input as fuzz/regressions/<target>/<name> once the fault is understood.
#   FUZZ_SECONDS=20 FUZZ_BUILD=build-fuzz tools/test-fuzz.sh [target...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
targets=("$@")
((${#targets[@]})) || targets=(mountinfo_matching has_option covers_path options system_view uint_text token
  report_reader)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREADONLY_PROBE_FUZZ=ON -DREADONLY_PROBE_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >/dev/null || exit 1

# Seeds from the corpus: whole tables, their option fields, pairs of their
# mount points (NUL between them). Written fresh on every run.
corpus=$(find "$root/tests/corpus/mountinfo" -type f ! -name README.md | sort) && [ -n "$corpus" ] ||
  { echo "test-fuzz: no mount table under tests/corpus/mountinfo"; exit 1; }
rm -rf "$build/seeds" &&
  mkdir -p "$build/seeds"/{mountinfo_matching,system_view,options,has_option,covers_path} || exit 1
for table in $corpus; do
  name=$(basename "$table")
  cp "$table" "$build/seeds/mountinfo_matching/$name" &&
    cp "$table" "$build/seeds/system_view/$name" || exit 1
done
# shellcheck disable=SC2086
awk -v out="$build/seeds" '
  function save(dir, text) {
    if ((dir, text) in seen) return
    seen[dir, text] = 1
    file = out "/" dir "/" (++count)
    printf "%s", text > file
    close(file)
  }
  FNR == 1 { last = "" }
  {
    at = index($0, " - ")
    if (!at) next
    n = split(substr($0, 1, at - 1), left, " ")
    m = split(substr($0, at + 3), right, " ")
    if (n < 6 || m < 3) next
    save("options", left[6]); save("options", right[3])
    save("has_option", left[6]); save("has_option", right[3])
    if (last != "") { save("covers_path", last "\0" left[5]); save("covers_path", left[5] "\0" last) }
    last = left[5]
  }' $corpus || exit 1

failed=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$target"
  dirs=()
  for dir in "$root/fuzz/regressions/$target" "$root/fuzz/seeds/$target" "$build/seeds/$target"; do
    [ -d "$dir" ] && dirs+=("$dir")
  done
  # Replay: every saved input once, by file, so nothing is written anywhere.
  mapfile -t inputs < <(find "${dirs[@]}" -type f 2>/dev/null | sort)
  if ((${#inputs[@]})) && ! "$binary" "${inputs[@]}" >"$build/replay-$target.log" 2>&1; then
    echo "fuzz_$target: replay FAILED (${#inputs[@]} inputs), see $build/replay-$target.log"
    grep -E 'property broken|ERROR|Running:' "$build/replay-$target.log" | tail -3
    failed=1
    continue
  fi
  # Fuzz: new inputs go to the work corpus, the first directory.
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target" || exit 1
  log="$build/fuzz-$target.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" "$build/corpus/$target" "${dirs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: replayed ${#inputs[@]} inputs, $runs executions in ${seconds}s, no failure"
  else
    echo "fuzz_$target: FAILED after fuzzing, see $log"
    grep -E 'property broken|ERROR|Test unit written' "$log" | head -3
    failed=1
  fi
done
exit "$failed"
