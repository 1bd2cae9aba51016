#!/usr/bin/env bash
# Runs a Windows test program with a folder on a file system that is full
# once the program fills it: a tmpfs of 256 KiB in a private mount
# namespace, named to the program in FULL_DISK_FOLDER as wine names it
# (on its drive Z:), and wine's server started inside the namespace, so
# that the program sees the mount:
#
#   on_full_disk.sh WINE_RUN PREFIX PROGRAM.exe
#
# PREFIX is this test's own: a server of a prefix that others use outside
# the namespace would not see the mount.
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  prefix=$2
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
  exec unshare -rm "$0" --inside "$@"
fi
shift
wine_run=$1 prefix=$2 program=$3
work=$(mktemp -d)
finish() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  umount "$work" 2>/dev/null || true
  rmdir "$work"
}
trap finish EXIT
mount -t tmpfs -o size=256k tmpfs "$work"
mkdir "$work/logs"
export FULL_DISK_FOLDER="Z:${work//\//\\}\\logs"
"$wine_run" "$prefix" "$program"
