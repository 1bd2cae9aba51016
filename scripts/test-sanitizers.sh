#!/usr/bin/env bash
# Builds everything with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer into build-asan/, with clang, and runs every test
# there. The sanitizers' options are compiled into each program of that build
# (cmake/sanitizer_defaults.cpp.in), since the products under test run with
# an environment of their own; each report is a file in
# build-asan/sanitizer-reports/. Fails when a test fails or when any program,
# the build's own runs included, left a report.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-dependencies.sh"

build=$top/build-asan
reports=$build/sanitizer-reports
# clang's sanitizers share one run-time, which writes every report to its file.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DWERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Emptied before the build: the build runs test programs to list their cases.
rm -rf "$reports"
mkdir -p "$reports"
chmod 0777 "$reports"
cmake --build "$build" -j"$(nproc)"

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  status=1
  echo "${#found[@]} sanitizer report(s) in $reports:"
  for report in "${found[@]}"; do
    echo "--- $report"
    cat "$report"
  done
fi
exit "$status"
