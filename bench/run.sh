#!/usr/bin/env bash
# Builds what the benchmarks need and runs them all, printing one table of
# ratios. After the project's set-up (scripts/install-dependencies.sh):
#
#   bench/run.sh [--quick] [--only NAME] [--markdown FILE]
#
# BUILD (default: build/ of the project) is the build tree to use; it is
# configured when it is not yet.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$root/build}"
cmake -S "$root" -B "$build" >/dev/null
if grep -Eq '^(SANITIZE|FUZZ):BOOL=(ON|1|TRUE)' "$build/CMakeCache.txt"; then
  echo "bench/run.sh: $build is a sanitizer or fuzzing build: its figures would mean nothing" >&2
  exit 1
fi
targets=(benchmarks)
# The sweep benchmark uploads to the project's collector, when the tree has one.
if cmake --build "$build" --target help | grep -w collector >/dev/null; then targets+=(collector); fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >&2
# The embedded interpreter's own Python, never another one on PATH.
python="$(cat "$build/bench/embedded_python")"

exec "$build/bench/bench_netns" "$python" "$root/bench/bench.py" --build "$build" "$@"
