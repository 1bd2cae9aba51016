#!/usr/bin/env bash
# Runs a Windows test program in a private network namespace with the
# collector (the Linux build's) listening on port 80 of its loopback
# interface, and over TLS on 127.0.0.1:443 as collector.test, with a
# certificate of an authority made here, and on 127.0.0.3:443 with a
# certificate that signs itself; and wine's server started inside the
# namespace, so that the program's sockets are the namespace's. In a
# private mount namespace, the machine's trusted authorities, which wine
# takes as its own, are those of the system and the one made here, and
# collector.test is in the hosts file:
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
  exec unshare -rnm "$0" --inside "$collector" "$wine_run" "$prefix" "$program"
fi
shift
# WinINet takes a proxy from these, as the system's settings under wine.
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY
collector=$1 wine_run=$2 prefix=$3 program=$4
ip link set lo up
work=$(mktemp -d)
servers=()
finish() {
  kill "${servers[@]}" 2>/dev/null || true
  wait "${servers[@]}" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
(
  cd "$work"
  quiet() { openssl "$@" >/dev/null 2>&1; }
  quiet req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-authority -keyout ca.key \
    -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
  quiet req -newkey rsa:2048 -nodes -subj /CN=collector.test -keyout server.key -out server.csr
  printf 'subjectAltName=DNS:collector.test\nextendedKeyUsage=serverAuth\n' >server.ext
  quiet x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
  quiet req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.3 \
    -addext subjectAltName=IP:127.0.0.3 -keyout self.key -out self.pem
)
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/authorities.crt"
mount --bind "$work/authorities.crt" /etc/ssl/certs/ca-certificates.crt
{ cat /etc/hosts; echo "127.0.0.1 collector.test"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
start() {  # ADDRESS:PORT NAME [OPTION...]
  local name=$2 listen=$1
  shift 2
  "$collector" --listen "$listen" --db "$work/$name.db" "$@" >"$work/$name.log" 2>&1 &
  servers+=($!)
}
start 127.0.0.1:80 plain
start 127.0.0.1:443 trusted --tls-cert "$work/server.pem" --tls-key "$work/server.key"
start 127.0.0.3:443 untrusted --tls-cert "$work/self.pem" --tls-key "$work/self.key"
for address in 127.0.0.1/80 127.0.0.1/443 127.0.0.3/443; do
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/$address") 2>/dev/null && continue 2
    sleep 0.05
  done
  cat "$work"/*.log >&2
  exit 1
done
"$wine_run" "$prefix" "$program"
