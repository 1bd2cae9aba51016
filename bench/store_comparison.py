"""The collector's two stores side by side: uploads per second and the 99th
percentile of the accepted uploads' latency with 1, 8 and 64 concurrent
clients, for SQLite, PostgreSQL through one collector and PostgreSQL
through two; then the dashboard's time with 10^6 stored logs in each store;
and the same uploads to one collector on SQLite over TLS against plain HTTP.

    python3 bench/store_comparison.py --build BUILD [--quick] [--only uploads|dashboard|tls]
                                 [--markdown FILE]

Run it with any Python 3 once the collector is built. Everything is on loopback: the collectors
on 127.0.0.1, the PostgreSQL server (tests/support/postgres-server.sh) on a
Unix socket of its own. Both databases are on the same file system (/tmp)
and both flush every commit to disk, as in production.
"""

import argparse
import collections
import http.client
import multiprocessing
import os
import shutil
import sqlite3
import ssl
import statistics
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "collector"))


def harness(build):
    os.environ["LAUNCHER_BUILD"] = build
    import collector_harness
    return collector_harness


def client_log(c, client, n):
    """A run log of about 4 KiB, distinct for each client and upload, closed
    as at a normal exit."""
    lines = b"".join(b"APP: client %d upload %d line %d of the run\r\n" % (client, n, k)
                     for k in range(90))
    return c.run_log(body=lines, stderr=b"")


def post(address, body, tls):
    """One upload on a connection of its own; over TLS (a handshake each, as
    launchers make them) when `tls` is a context."""
    host, port, _ = address
    connection = (http.client.HTTPSConnection(host, port, timeout=60, context=tls) if tls
                  else http.client.HTTPConnection(host, port, timeout=60))
    try:
        connection.request("POST", "/log/v5/", body, {"Content-Type": "application/octet-stream"})
        response = connection.getresponse()
        response.read()
        return response.status
    finally:
        connection.close()


def upload_worker(build, addresses, first_client, threads, seconds, results):
    """One client process (so that the clients are not held up by one
    interpreter lock): `threads` clients, each posting one log after another
    on a connection of its own, as launchers do. Puts the latencies of the
    accepted uploads and the count of the others."""
    c = harness(build)
    latencies, refused = [], collections.Counter()
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def client(index):
        address = addresses[index % len(addresses)]
        tls = ssl.create_default_context(cafile=address[2]) if address[2] else None
        if tls:
            tls.check_hostname = False
        mine, n = [], 0
        while time.monotonic() < deadline:
            body = c.frame(client_log(c, index, n))
            n += 1
            start = time.perf_counter()
            try:
                status = post(address, body, tls)
            except (OSError, http.client.HTTPException):
                status = None
            elapsed = time.perf_counter() - start
            if status == 200:
                mine.append(elapsed)
            else:
                with lock:
                    refused[status or 'no answer'] += 1
        with lock:
            latencies.extend(mine)

    workers = [threading.Thread(target=client, args=(first_client + k,)) for k in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    results.put((latencies, refused))


def load(build, collectors, clients, seconds):
    """(latencies of the accepted uploads, a count of the others by answer)
    for `clients` concurrent clients spread over `collectors`."""
    addresses = [(collector.host, collector.port, collector.ca) for collector in collectors]
    processes = min(clients, 8)
    shares = [clients // processes + (1 if p < clients % processes else 0)
              for p in range(processes)]
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=upload_worker,
                                       args=(build, addresses, sum(shares[:p]), shares[p],
                                             seconds, results))
               for p in range(processes)]
    for worker in workers:
        worker.start()
    latencies, refused = [], collections.Counter()
    for _ in workers:
        got, lost = results.get(timeout=seconds + 120)
        latencies += got
        refused += lost
    for worker in workers:
        worker.join(30)
    return latencies, refused


def uploads(c, build, server, quick, rows):
    """The three stores' set-ups."""
    work = tempfile.mkdtemp(prefix="bench-store-", dir="/tmp")
    made = iter(range(1, 1000))
    setups = [("SQLite, one collector", lambda: os.path.join(work, f"logs-{next(made)}.db"), 1, ()),
              ("PostgreSQL, one collector", lambda: server.create_database(f"up_{next(made)}"), 1,
               ()),
              ("PostgreSQL, two collectors", lambda: server.create_database(f"up_{next(made)}"), 2,
               ())]
    try:
        compare(c, build, setups, quick, rows, "uploads")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def tls_uploads(c, build, quick, rows):
    """One collector on SQLite over TLS (an ECDSA P-256 certificate of a test
    CA) and over plain HTTP, the database in memory (/dev/shm) so that the
    flushes to disk, which cost both the same, do not hide the difference."""
    work = tempfile.mkdtemp(prefix="bench-tls-", dir="/dev/shm")
    made = iter(range(1, 1000))
    try:
        ca = c.TestCA(work)
        certificate, key = ca.issue("collector")
        setups = [("plain HTTP", lambda: os.path.join(work, f"logs-{next(made)}.db"), 1, ()),
                  ("TLS", lambda: os.path.join(work, f"logs-{next(made)}.db"), 1,
                   ("--tls-cert", certificate, "--tls-key", key), ca.certificate)]
        compare(c, build, setups, quick, rows, "uploads over TLS against plain")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare(c, build, setups, quick, rows, what):
    """Each count of clients against the set-ups (name, a new database,
    collectors, their options[, the CA of their TLS]) in turn, over rounds
    whose order rotates, so that a change in the machine's load falls on all
    alike; each set-up keeps its database from round to round."""
    rounds, seconds = (1, 1) if quick else (5, 1.5)
    for clients in (1, 8, 64):
        databases = {setup[0]: setup[1]() for setup in setups}
        samples = {setup[0]: ([], collections.Counter()) for setup in setups}
        for round_ in range(rounds):
            for k in range(len(setups)):
                name, _, count, options, *ca = setups[(k + round_) % len(setups)]
                collectors = [c.Collector(databases[name], *options, ca=(ca or [None])[0])
                              for _ in range(count)]
                try:
                    latencies, refused = load(build, collectors, clients, seconds)
                finally:
                    for collector in collectors:
                        collector.stop()
                samples[name][0].extend(latencies)
                samples[name][1].update(refused)
        base = len(samples[setups[0][0]][0])
        for name, (latencies, refused) in samples.items():
            rate = len(latencies) / (rounds * seconds)
            p99 = statistics.quantiles(latencies, n=100, method="inclusive")[98] * 1e3
            note = "".join(f", {count} × {answer}"
                           for answer, count in sorted(refused.items(), key=str))
            rows.append((f"{what}, {clients} client{'s' if clients > 1 else ''}", name,
                         f"{rate:.0f}/s", f"{p99:.1f} ms{note}",
                         f"{len(latencies) / base:.2f}×"))
            print(f"bench: {rows[-1]}", file=sys.stderr, flush=True)


# --- the dashboard over 10^6 stored logs ------------------------------------

STORED = 10 ** 6
FIRST_DAY = 20000 * 86400  # 2024-10-04

# Each store filled straight in SQL, as its uploads would have left it: one
# text and one run per log, over a year, 40 versions, every 20th run a crash
# of one of 300 kinds; then the counters, as the store keeps them.
SQLITE_FILL = f"""
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {STORED})
INSERT INTO texts (id, hash, size, kept, stored, product, version, crash_kind, exception_type,
                   exception_line, signature, signature_id)
SELECT i, printf('%064x', i), 4096, 4096, 1200, 'Kestrune', '1.' || (i % 40),
       i % 20 = 0, iif(i % 20 = 0, 'ValueError', ''), iif(i % 20 = 0, 'ValueError: run ' || i, ''),
       iif(i % 20 = 0, 'ValueError | app/m' || (i % 300) || '.py:f', ''),
       iif(i % 20 = 0, printf('%016x', i % 300), '')
FROM n;
INSERT INTO runs (id, text_id, name, started, received, last_received, client, uploads)
SELECT id, id, '', {FIRST_DAY} + (id * 31) % (365 * 86400), {FIRST_DAY} + (id * 31) % (365 * 86400),
       {FIRST_DAY} + (id * 31) % (365 * 86400), '127.0.0.1', 1 FROM texts;
INSERT INTO day_counts
  SELECT date(started, 'unixepoch'), count(*), sum(crash_kind != 0), sum(uploads)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1;
INSERT INTO version_counts
  SELECT product, version, count(*), sum(crash_kind != 0), max(started)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1, 2;
INSERT INTO crash_groups
  SELECT signature_id, signature, exception_type, crash_kind, count(*), min(started), max(started),
         max(exception_line)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind != 0 GROUP BY signature_id;
INSERT INTO crash_group_versions
  SELECT signature_id, version, count(*)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind != 0 GROUP BY 1, 2;
"""

POSTGRES_FILL = f"""
INSERT INTO texts (id, hash, size, kept, stored, product, version, crash_kind, exception_type,
                   exception_line, signature, signature_id, search)
SELECT i, lpad(to_hex(i), 64, '0'), 4096, 4096, 1200, 'Kestrune', '1.' || (i % 40),
       (i % 20 = 0)::int, CASE WHEN i % 20 = 0 THEN 'ValueError' ELSE '' END,
       CASE WHEN i % 20 = 0 THEN 'ValueError: run ' || i ELSE '' END,
       CASE WHEN i % 20 = 0 THEN 'ValueError | app/m' || (i % 300) || '.py:f' ELSE '' END,
       CASE WHEN i % 20 = 0 THEN lpad(to_hex(i % 300), 16, '0') ELSE '' END,
       to_tsvector('simple', 'Kestrune run ' || i)
FROM generate_series(1, {STORED}) AS i;
INSERT INTO runs (id, text_id, name, started, received, last_received, client, uploads)
SELECT id, id, '', {FIRST_DAY} + (id * 31) % (365 * 86400), {FIRST_DAY} + (id * 31) % (365 * 86400),
       {FIRST_DAY} + (id * 31) % (365 * 86400), '127.0.0.1', 1 FROM texts;
INSERT INTO day_counts
  SELECT (to_timestamp(started) AT TIME ZONE 'UTC')::date, 0, count(*), sum((crash_kind <> 0)::int),
         sum(uploads)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1;
INSERT INTO version_counts
  SELECT product, version, 0, count(*), sum((crash_kind <> 0)::int), max(started)
  FROM runs JOIN texts ON texts.id = runs.text_id GROUP BY 1, 2;
INSERT INTO crash_groups
  SELECT signature_id, min(signature), min(exception_type), min(crash_kind), count(*), min(started),
         max(started), max(exception_line)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind <> 0 GROUP BY signature_id;
INSERT INTO crash_group_versions
  SELECT signature_id, version, count(*)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind <> 0 GROUP BY 1, 2;
ANALYZE;
"""


def page_time(collector, path):
    start = time.perf_counter()
    status, _, body = collector.get(path)
    elapsed = time.perf_counter() - start
    if status != 200:
        raise RuntimeError(f"{path} answered {status}: {body[:200]!r}")
    return elapsed


def dashboard(c, server, quick, rows):
    rounds = 5 if quick else 21
    work = tempfile.mkdtemp(prefix="bench-store-", dir="/tmp")
    sqlite_db = os.path.join(work, "million.db")
    postgres_db = server.create_database("million")
    # Each store makes its own schema, then is filled behind its back.
    for db in (sqlite_db, postgres_db):
        c.Collector(db).stop()
    start = time.monotonic()
    with sqlite3.connect(sqlite_db) as connection:
        connection.executescript(SQLITE_FILL)
    print(f"bench: SQLite filled in {time.monotonic() - start:.0f} s", file=sys.stderr, flush=True)
    start = time.monotonic()
    server.query(postgres_db, POSTGRES_FILL, timeout=900)
    print(f"bench: PostgreSQL filled in {time.monotonic() - start:.0f} s", file=sys.stderr,
          flush=True)

    stores = {"SQLite": c.Collector(sqlite_db), "PostgreSQL": c.Collector(postgres_db)}
    try:
        for collector in stores.values():
            if collector.api("summary")["runs"] != STORED:
                raise RuntimeError("the filled store does not count its logs")
        for path, what in (("/", "dashboard `/`"), ("/api/summary", "`/api/summary`"),
                           ("/logs", "log list `/logs` (first 100, with the total)")):
            samples = {name: [] for name in stores}
            for round_ in range(rounds):
                for k in range(len(stores)):
                    name = list(stores)[(k + round_) % len(stores)]
                    samples[name].append(page_time(stores[name], path))
            base = statistics.median(samples["SQLite"])
            for name, times in samples.items():
                q1, mid, q3 = statistics.quantiles(times, n=4, method="inclusive")
                rows.append((f"{what}, 10⁶ stored logs", name,
                             f"{mid * 1e3:.1f} [{q1 * 1e3:.1f}–{q3 * 1e3:.1f}] ms", "–",
                             f"{mid / base:.2f}×"))
    finally:
        for collector in stores.values():
            collector.stop()
        shutil.rmtree(work, ignore_errors=True)


def table(rows):
    lines = ["| Benchmark | Set-up | Figure | p99 latency | vs the first |",
             "|---|---|---|---|---|"]
    lines += [f"| {' | '.join(row)} |" for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--quick", action="store_true", help="fewer runs: a check, not a figure")
    parser.add_argument("--only", action="append", choices=["uploads", "dashboard", "tls"],
                        help="run only these benchmarks (repeatable)")
    parser.add_argument("--markdown", help="also write the table to this file")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    c = harness(build)
    stores = not args.only or {"uploads", "dashboard"} & set(args.only)
    server = c.PostgresServer() if stores else None
    rows = []
    try:
        if not args.only or "uploads" in args.only:
            uploads(c, build, server, args.quick, rows)
        if not args.only or "dashboard" in args.only:
            dashboard(c, server, args.quick, rows)
        if not args.only or "tls" in args.only:
            tls_uploads(c, build, args.quick, rows)
    finally:
        if server:
            server.close()
    text = table(rows)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
