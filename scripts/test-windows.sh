#!/usr/bin/env bash
# Builds the core's Windows side for x86_64 and i686 with mingw-w64 (into
# build-win64/ and build-win32/) and runs its tests under wine, each build
# with a wine prefix of its own inside its folder. Before the core, the
# Windows interpreter (windows/python, into build-win64/python/ and
# build-win32/python/), whose tests from CPython's own suite run with the
# core's. Installs what it needs first: Debian's packages
# (scripts/install-dependencies.sh windows) and the Debian sources that the
# Windows build compiles: lzo2's single-file compressor, the interpreter and
# its libraries (into build-win-sources/, by scripts/fetch-windows-sources.sh).
# The sweep's test sends to the collector of the Linux build (build/, as
# scripts/build.sh makes it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine
"$top/scripts/install-dependencies.sh" windows

sources="$top/build-win-sources"
"$top/scripts/fetch-windows-sources.sh" "$sources"

if [ ! -e "$top/build/CMakeCache.txt" ]; then
  "$top/scripts/install-dependencies.sh"
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON
fi
cmake --build "$top/build" -j"$jobs" --target collector

declare -A toolchains=([64]=x86_64-w64-mingw32 [32]=i686-w64-mingw32)
for width in 64 32; do
  # The interpreter first: a second run with nothing changed builds nothing.
  python="$top/build-win$width/python"
  start=$(date +%s)
  cmake -S "$top/windows/python" -B "$python" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/${toolchains[$width]}.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DWINDOWS_SOURCES="$sources" >/dev/null
  cmake --build "$python" -j"$jobs"
  echo "== Windows interpreter ${toolchains[$width]}: $(( $(date +%s) - start )) s," \
    "$(du -sh "$python/dist" | cut -f1) in $python/dist"

  cmake -S "$top" -B "$top/build-win$width" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/${toolchains[$width]}.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON -DLZO_SOURCE_DIR="$sources/lzo2" \
    -DWINDOWS_PYTHON_BUILD="$python"
  cmake --build "$top/build-win$width" -j"$jobs"
done

# Both suites run, whatever the first gives; each ends with its summary.
status=0
for width in 64 32; do
  echo "== Windows ${toolchains[$width]} under wine"
  ctest --test-dir "$top/build-win$width" --output-on-failure -j"$jobs" || status=1
done
exit $status
