#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ and runs each one for a
# bounded time, all at once: FUZZ_SECONDS (default 60) each, from its seed
# and regression inputs in fuzz/corpus/TARGET/. The inputs that a run finds
# are not kept. A target that fails leaves the input that made it fail in
# build-fuzz/fuzz-artifacts/ and its output in build-fuzz/fuzz-logs/; once
# the fault is fixed, that input goes into fuzz/corpus/TARGET/ as
# regress-WHAT, where every later run (and the test suite) replays it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-dependencies.sh"

build=$top/build-fuzz
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DWERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j"$(nproc)" --target fuzzers

seconds=${FUZZ_SECONDS:-60}
targets=(elf_image res_stream version_block zip_index upload_frame collector_request http_answer
         channel_answer)
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
rm -rf "$artifacts" "$logs"
mkdir -p "$artifacts" "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "fuzzing ${targets[*]} for $seconds s each"
pids=()
for target in "${targets[@]}"; do
  mkdir "$work/$target"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "$work/$target" "$top/fuzz/corpus/$target" >"$logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  result=0
  wait "${pids[$i]}" || result=$?
  log=$logs/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  seeds=$(find "$top/fuzz/corpus/$target" -type f | wc -l)
  if [ "$result" -eq 0 ]; then
    echo "$target: ${runs:-?} inputs run from $seeds in the corpus, ${found:-?} new ones found, no failure"
  else
    status=1
    echo "$target: FAILED (exit code $result) after ${runs:-?} inputs; the input is in $artifacts:"
    ls "$artifacts" | grep "^$target-" || true
    grep -A40 -E '^==[0-9]+==ERROR|runtime error|deadly signal|ERROR: libFuzzer' "$log" | head -n 60
  fi
done
exit "$status"
