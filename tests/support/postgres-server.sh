#!/usr/bin/env bash
# Test and benchmark support: a PostgreSQL 15 server of the caller's own, in a
# fresh folder under /tmp, reached only through a Unix socket in that folder.
# It has no TCP port, so the servers of tests run in parallel never meet, and
# a collector in a private network namespace still reaches it.
#
# Usage: postgres-server.sh [name=value ...]   (server settings, e.g. fsync=off)
#
# Prints one line, the connection URI of its database `postgres`, then reads
# commands on standard input, one a line, and answers each with one line:
#   database NAME   creates the database NAME; answers its URI
#   stop            stops the server (a fast shutdown); answers "stopped"
#   start           starts it again; answers "started"
# A command that fails answers "failed". At the end of its input (the caller
# closed it, or died) the server is stopped and the folder removed.
#
# PostgreSQL refuses to run as root; as root the server runs as `nobody`.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/postgres" ]; then
  echo "postgres-server: no PostgreSQL 15 in $bin (scripts/install-dependencies.sh installs it)" >&2
  exit 1
fi

folder=$(mktemp -d /tmp/postgres-server.XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$folder"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
# The server's user may not be able to enter the caller's folder.
cd "$folder"

finish() {
  "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate -s -w -t 30 stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

show_log() {
  echo "postgres-server: $1; its log:" >&2
  cat "$folder/$2" >&2 || true
}

if ! "${as[@]}" "$bin/initdb" -D "$folder/data" -U postgres --auth=trust --no-sync -E UTF8 \
    --locale=C >"$folder/initdb.log" 2>&1; then
  show_log "initdb failed" initdb.log
  exit 1
fi
{
  echo "listen_addresses = ''"
  echo "unix_socket_directories = '$folder'"
  for setting in "$@"; do
    echo "${setting%%=*} = '${setting#*=}'"
  done
} >>"$folder/data/postgresql.conf"

start() {
  "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -s -w -t 60 start >/dev/null
}

uri() {
  echo "postgresql:///$1?host=$folder&user=postgres"
}

if ! start; then
  show_log "the server did not start" server.log
  exit 1
fi
uri postgres

while read -r command name; do
  case $command in
    database)
      # Only names that need no quoting.
      if [[ $name =~ ^[a-z_][a-z0-9_]*$ ]] &&
          "$bin/createdb" -h "$folder" -U postgres "$name" >/dev/null 2>>"$folder/server.log"; then
        uri "$name"
      else
        echo failed
      fi
      ;;
    stop)
      if "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -s -w -t 60 stop >/dev/null; then
        echo stopped
      else
        echo failed
      fi
      ;;
    start)
      if start; then echo started; else echo failed; fi
      ;;
    *)
      echo failed
      ;;
  esac
done
