#!/usr/bin/env bash
# Builds everything once more as a distribution would, into build-release/:
# a Release build with gcc and Debian's own flags (dpkg-buildflags, with every
# hardening feature: fortified sources, stack protector, relro and immediate
# binding), warnings fatal, so that a warning that only optimisation or
# those flags bring out stops CI. A build only: nothing is run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-dependencies.sh"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { dpkg-buildflags --get "$1"; }
# Debian's build helpers put CPPFLAGS in front of the compilers' own flags.
cflags="$(flag CPPFLAGS) $(flag CFLAGS)"
cxxflags="$(flag CPPFLAGS) $(flag CXXFLAGS)"
ldflags="$(flag LDFLAGS)"

build=$top/build-release
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"
