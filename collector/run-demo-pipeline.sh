#!/usr/bin/env bash
# The whole pipeline on one machine, without root: the demo product runs, and
# its exit delivers its run log to a collector on port 80 of a loopback
# interface of its own (user and network namespaces made for the run). The
# same database is then served on a free local port for the web view.
# Arguments go to the demo product. COLLECTOR_DB chooses the database
# (default build/collector/demo.db).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >/dev/null

collector="$top/build/collector/collector"
demo="$top/build/products/kestrune/kestrune"
db=$(realpath -m "${COLLECTOR_DB:-$top/build/collector/demo.db}")
export collector demo db

# Inside: the loopback interface up (SIOCGIFFLAGS, SIOCSIFFLAGS), the
# collector on 127.0.0.1:80 (the launcher's port), one run of the demo, then
# the collector stopped, which closes the database cleanly.
unshare --user --map-root-user --net -- bash -s -- "$@" <<'INSIDE'
set -euo pipefail
/usr/bin/python3.11 -c '
import fcntl, socket, struct
s = socket.socket()
flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))'
errors=$(mktemp)
"$collector" --listen 127.0.0.1:80 --db "$db" 2>"$errors" &
server=$!
for _ in $(seq 100); do
  grep -q "listening on" "$errors" && break
  kill -0 "$server" 2>/dev/null || { cat "$errors" >&2; exit 1; }
  sleep 0.05
done
status=0
"$demo" "$@" || status=$?
kill -TERM "$server"
wait "$server" || true
sed -n 's/^[0-9TZ:-]* 127.0.0.1 /collector: upload answered /p' "$errors"
rm -f "$errors"
echo "kestrune exited with code $status"
INSIDE

echo
echo "The log is in $db. The web view of it starts below (Ctrl-C stops it):"
exec "$collector" --listen 127.0.0.1:0 --db "$db"
