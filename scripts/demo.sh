#!/usr/bin/env bash
# Builds the demo product and runs it with any arguments given; then, since a
# run log is complete only once the product has exited, shows the log that
# this run left. Exits with the product's exit code. It needs only what the
# demo needs: the build, in build-demo/, leaves the collector and the tests
# out, and so does the install of what is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-dependencies.sh" demo >/dev/null
build=$top/build-demo
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON \
  -DBUILD_TESTING=OFF -DBUILD_COLLECTOR=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# The launcher's log directory: $XDG_DATA_HOME if absolute, else
# ~/.local/share; then the company, the product and "logs".
data=${XDG_DATA_HOME:-}
if [[ $data != /* ]]; then
  data=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.local/share
fi
logs=$data/Morvell/Kestrune/logs
list_logs() { ls "$logs" 2>/dev/null | grep '\.log$' | sort || true; }

before=$(list_logs)
status=0
"$build/products/kestrune/kestrune" "$@" || status=$?
echo "--- kestrune exited with code $status"

new=$(comm -13 <(printf '%s\n' "$before") <(list_logs))
if [[ -z $new ]]; then
  echo "--- no log of this run is left in $logs: at exit it was uploaded and deleted," \
       "or deleted unsent with --no-upload (--keep-logs keeps it)"
fi
for name in $new; do
  echo "--- $logs/$name"
  sed 's/\r$//' "$logs/$name"
done
exit "$status"
