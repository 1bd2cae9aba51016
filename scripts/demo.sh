#!/usr/bin/env bash
# Builds the demo product and runs it, with any arguments given.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >/dev/null
exec "$top/build/demo/kestrune" "$@"
