#!/usr/bin/env bash
# Runs the Windows interpreter of a build folder under wine, with CPython's
# tests (python-source/Lib/test, which the standard library's archive leaves
# out) importable:
#
#   [WINEPREFIX=PREFIX] windows/python/run_python.sh BUILD_FOLDER [PYTHON_ARGUMENT...]
#
# The wine prefix is $WINEPREFIX when set (the core's tests share theirs),
# else one of the build folder's own.
# Its standard output and error are pipes whatever the caller gave: wine 8
# fails GetFileInformationByHandle on a standard handle redirected to a
# regular file, and the interpreter's start-up stops on it.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
top=$(cd "$(dirname "$0")/../.." && pwd)
testlib=$build/testlib
export PYTHONPATH="Z:${testlib//\//\\}"
"$top/scripts/wine-run.sh" "${WINEPREFIX:-$build/wine-prefix}" "$build/dist/python.exe" "$@" \
  > >(cat) 2> >(cat >&2)
