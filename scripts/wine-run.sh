#!/usr/bin/env bash
# Runs a Windows program under wine in the prefix PREFIX, which it makes on
# first use (a first start takes seconds; later ones tens of milliseconds):
#
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARGUMENT...]
#
# Wine's server and its services are started first with their standard
# streams on the null device: started by the program itself, they would
# inherit its output pipe, and whoever reads that pipe to its end (ctest)
# would wait for them. The server stays 5 s after its last program, so
# that programs run one after another share it. Standard input is the null
# device; the caller gives standard output and error as pipes (wine 8 fails
# GetFileInformationByHandle on a standard handle redirected to a file).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -e "$prefix/.made" ]; then
    rm -rf "$prefix"
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wineserver -w
    touch "$prefix/.made"
  fi
  # Neither may keep the lock's descriptor: the server outlives this script.
  if wineserver -p5 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$prefix.lock"
exec wine "$@" </dev/null
