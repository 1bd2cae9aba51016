#!/usr/bin/env bash
# Runs a Windows test program in a private network namespace with the
# collector (the Linux build's) listening on port 80 of its loopback
# interface, and wine's server started inside the namespace, so that the
# program's sockets are the namespace's:
#
#   sweep_in_private_network.sh COLLECTOR WINE_RUN PREFIX PROGRAM.exe
#
# PREFIX is this test's own: a server of a prefix that others use outside
# the namespace would hold the program's sockets outside it.
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  collector=$1 wine_run=$2 prefix=$3 program=$4
  [ -x "$collector" ] || { echo "no collector at $collector" >&2; exit 1; }
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
  exec unshare -rn "$0" --inside "$collector" "$wine_run" "$prefix" "$program"
fi
shift
# WinINet takes a proxy from these, as the system's settings under wine.
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY
collector=$1 wine_run=$2 prefix=$3 program=$4
ip link set lo up
work=$(mktemp -d)
"$collector" --listen 127.0.0.1:80 --db "$work/logs.db" >"$work/collector.log" 2>&1 &
server=$!
finish() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { cat "$work/collector.log" >&2; exit 1; }
  sleep 0.05
done
"$wine_run" "$prefix" "$program"
