// The stores: runs and the texts they share, the counters and queries of
// the web view, as one table of cases against a real SQLite file and a real
// PostgreSQL server; then, on SQLite files, a database of the older schema
// brought over and the refusals when the file cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "collector/intake/text_compression.h"
#include "collector/store/postgres_connection.h"
#include "collector/store/postgres_log_store.h"
#include "collector/store/sqlite_log_store.h"
#include "support/postgres_server.h"
#include "support/user_namespace.h"

namespace {

namespace fs = std::filesystem;

const std::string closing = "STUB:stub:Finalizing\r\nSTUB:stub:Closing log\r\n";

const std::string run_log =
    "META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
    "META:stub:major_version = 6\r\nMETA:stub:minor_version = 1\r\n"
    "META:stub:product_type = 1\r\nMETA:stub:suite_mask = 256\r\nMETA:stub:bitness = 64\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\n" + closing;

std::string crashed_log(const std::string& version, const std::string& type, int n) {
  return "META:stub:version = " + version +
         "\r\nMETA:stub:product = Kestrune\r\nMETA:stub:bitness = 64\r\n"
         "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
         "  File \"/run" + std::to_string(n) + "/app.py\", line " + std::to_string(n) +
         ", in main\r\n" + type + ": run " + std::to_string(n) + "\r\n" + closing;
}

// A log as the upload handler hands it over, with the run's name when
// given one ("2026-12-22_07.00.46.000443.log").
received_log received(const std::string& text, const char* name = nullptr,
                      uint64_t max_log_size = 64u << 20) {
  received_log log;
  EXPECT_TRUE(read_text(text, max_log_size, &log));
  if (name != nullptr) {
    run_name parsed;
    std::string reason;
    EXPECT_TRUE(parse_run_name(name, &parsed, &reason)) << reason;
    log.name = parsed;
  }
  return log;
}

int64_t count_sqlite_rows(const std::string& db, const char* table) {
  sqlite3* handle = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      count = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(handle);
  return count;
}

// Makes this process's mounts its own (in a user namespace of its own when
// not root, where it has the right to mount), so that the test can mount a
// small file system or a read-only view of its folder.
bool private_mounts() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !map_user_as_root(uid, gid)) return false;
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  // Nothing mounted here may show outside.
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class CollectorStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/collector-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    db = dir + "/logs.db";
  }
  void TearDown() override {
    store.reset();
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  virtual void open(const std::string& path = "") {
    std::string error;
    store = open_sqlite_store(path.empty() ? db : path, &error);
    ASSERT_TRUE(store) << error;
  }
  virtual int64_t count_rows(const char* table) { return count_sqlite_rows(db, table); }
  // Opens the store again on the same data, which it may now only read: the
  // file through a read-only bind mount.
  virtual void reopen_unwritable() {
    store.reset();
    // A collector that ends without closing the database leaves its
    // write-ahead log and index beside it, which a reader of a read-only
    // copy needs.
    pid_t child = fork();
    if (child == 0) {
      sqlite3* left_open = nullptr;
      bool ok = sqlite3_open(db.c_str(), &left_open) == SQLITE_OK &&
                sqlite3_exec(left_open, "SELECT count(*) FROM runs", nullptr, nullptr,
                             nullptr) == SQLITE_OK;
      _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(db + "-wal") && fs::exists(db + "-shm"));

    ASSERT_TRUE(private_mounts()) << "cannot make a private mount namespace";
    std::string view = dir + "/read-only";
    fs::create_directory(view);
    ASSERT_EQ(mount(dir.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounted = view;
    ASSERT_EQ(mount(nullptr, view.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    open(view + "/logs.db");
  }
  store_outcome keep(const received_log& log, int64_t when, const std::string& client = "a") {
    return store->store_log(log, client, when);
  }
  // The run's facts, and its whole kept text, read a block at a time.
  log_row row_of(int64_t id, std::string* text = nullptr) {
    log_row row;
    bool found = false;
    EXPECT_TRUE(store->read_log(id, &row, &found));
    EXPECT_TRUE(found) << id;
    if (text) {
      EXPECT_TRUE(store->read_text(row, 0, UINT64_MAX, text));
    }
    return row;
  }

  std::string dir, db;
  // A mount of the case's own, undone when the case ends however it ends.
  std::string mounted;
  std::unique_ptr<log_store> store;
};

enum class store_kind { sqlite, postgres };

const char* name_of(store_kind kind) {
  return kind == store_kind::sqlite ? "SQLite" : "PostgreSQL";
}
void PrintTo(store_kind kind, std::ostream* out) { *out << name_of(kind); }

// The cases about what a store keeps and answers, not about SQLite itself:
// run against each store, PostgreSQL on a server of the test's own with a
// database for each case.
class EachStore : public CollectorStore, public ::testing::WithParamInterface<store_kind> {
 protected:
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void open(const std::string& path = "") override {
    if (GetParam() == store_kind::sqlite) return CollectorStore::open(path);
    if (uri.empty()) make_database();
    std::string error;
    store = open_postgres_store(uri, 8, &error);
    ASSERT_TRUE(store) << error;
  }
  void make_database() {
    if (!server) server = new postgres_server({"fsync=off"});
    ASSERT_FALSE(server->uri().empty()) << "the PostgreSQL server did not start";
    static int made = 0;
    uri = server->create_database("case_" + std::to_string(++made));
    ASSERT_FALSE(uri.empty());
  }
  // Opens a store that a collector of an earlier schema wrote: an SQLite
  // file, or a dump of a PostgreSQL database.
  void open_fixture(const std::string& sqlite_file, const std::string& postgres_dump) {
    if (GetParam() == store_kind::sqlite) {
      fs::copy_file(COLLECTOR_FIXTURES "/" + sqlite_file, db);
      return open();
    }
    make_database();
    std::ifstream dump(COLLECTOR_FIXTURES "/" + postgres_dump);
    std::stringstream sql;
    sql << dump.rdbuf();
    std::string error;
    pq_connection loader = pq_connect(uri, &error);
    ASSERT_TRUE(loader && pq_run(loader.get(), sql.str().c_str(), &error)) << error;
    open();
  }
  int64_t count_rows(const char* table) override {
    if (GetParam() == store_kind::sqlite) return CollectorStore::count_rows(table);
    // What SQLite keeps in its search table, PostgreSQL keeps in a column of
    // each text.
    if (std::string_view(table) == "text_search") table = "texts";
    std::string error;
    pq_connection db = pq_connect(uri, &error);
    pq_result count =
        db ? pq_run(db.get(), (std::string("SELECT count(*) FROM ") + table).c_str(), &error)
           : nullptr;
    return count ? pq_number(count.get(), 0, 0) : -1;
  }

  // PostgreSQL: as a role that may only read the tables.
  void reopen_unwritable() override {
    if (GetParam() == store_kind::sqlite) return CollectorStore::reopen_unwritable();
    std::string error;
    pq_connection db = pq_connect(uri, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(pq_run(db.get(),
                       "CREATE ROLE viewer LOGIN; "
                       "GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer",
                       &error))
        << error;
    store = open_postgres_store(uri.substr(0, uri.find("&user=")) + "&user=viewer", 1, &error);
    ASSERT_TRUE(store) << error;
  }

  static postgres_server* server;
  std::string uri;
};

postgres_server* EachStore::server = nullptr;

INSTANTIATE_TEST_SUITE_P(, EachStore,
                         ::testing::Values(store_kind::sqlite, store_kind::postgres),
                         [](const ::testing::TestParamInfo<store_kind>& info) {
                           return std::string(name_of(info.param));
                         });

TEST_P(EachStore, ARunIsOneTextWithOneNameAndTheTextIsKeptOnce) {
  open();
  // Sent without a name (an older launcher): the same text again is the
  // same run.
  store_outcome first = keep(received(run_log), 1000, "10.0.0.1");
  store_outcome again = keep(received(run_log), 2000, "10.0.0.2");
  EXPECT_EQ(first.result, store_result::stored);
  EXPECT_EQ(again.result, store_result::duplicate);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.uploads, 2);
  // Two runs whose logs are alike, told apart by their names; the first of
  // them sent twice (a kept log) still counts once.
  const int64_t night = 1797984000;  // 2026-12-23, when they arrive
  store_outcome morning = keep(received(run_log, "2026-12-22_07.00.46.000443.log"), night);
  store_outcome evening = keep(received(run_log, "2026-12-22_19.30.00.000000.log"), night + 1);
  store_outcome resent = keep(received(run_log, "2026-12-22_07.00.46.000443.log"), night + 2);
  EXPECT_EQ(morning.result, store_result::stored);
  EXPECT_EQ(evening.result, store_result::stored);
  EXPECT_NE(morning.id, evening.id);
  EXPECT_EQ(resent.result, store_result::duplicate);
  EXPECT_EQ(resent.id, morning.id);

  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 3);
  EXPECT_EQ(totals.uploads, 5);
  EXPECT_EQ(count_rows("texts"), 1);

  log_row row = row_of(first.id);
  EXPECT_EQ(row.uploads, 2);
  EXPECT_EQ(row.received, 1000);
  EXPECT_EQ(row.started, 1000);  // no name: dated by its first upload
  EXPECT_EQ(row.last_received, 2000);
  EXPECT_EQ(row.client, "10.0.0.1");
  row = row_of(morning.id);
  EXPECT_EQ(row.name, "2026-12-22_07.00.46.000443.log");
  EXPECT_EQ(row.started, 1797922846);  // the name's time, not the upload's
  EXPECT_EQ(row.uploads, 2);
}

TEST_P(EachStore, KeepsTheBytesAndTheFactsOfEachLog) {
  open();
  // Not UTF-8, and a NUL: a log is bytes, and comes back byte for byte.
  std::string odd = run_log + std::string("\xFF\xFE\0tail\r\n", 9) + "STUB:stub:Closing log\r\n";
  store_outcome plain = keep(received(odd), 5);
  store_outcome crash = keep(received(crashed_log("1.3", "KeyError", 1)), 6);

  std::string text;
  log_row row = row_of(plain.id, &text);
  EXPECT_EQ(text, odd);
  EXPECT_EQ(row.size, static_cast<int64_t>(odd.size()));
  EXPECT_EQ(row.kept, row.size);
  EXPECT_EQ(row.product, "Kestrune");
  EXPECT_EQ(row.version, "1.2.0.5");
  EXPECT_EQ(row.major_version, 6);
  EXPECT_EQ(row.minor_version, 1);
  EXPECT_EQ(row.product_type, 1);
  EXPECT_EQ(row.suite_mask, 256);
  EXPECT_EQ(row.bitness, 64);
  EXPECT_FALSE(row.crashed);

  row = row_of(crash.id);
  EXPECT_TRUE(row.crashed);
  EXPECT_EQ(row.kind, crash_kind::traceback);
  EXPECT_EQ(row.exception_type, "KeyError");
  EXPECT_EQ(row.signature, "KeyError | app.py:main");
  EXPECT_FALSE(row.minor_version);

  bool found = true;
  ASSERT_TRUE(store->read_log(999, &row, &found));
  EXPECT_FALSE(found);
}

// A log's facts are bytes too: a header value or an exception line that is
// not UTF-8 (or holds a NUL) is stored, never refused for ever, and a filter
// with the same bytes finds it.
TEST_P(EachStore, FactsThatAreNotUtf8AreStoredAndFound) {
  open();
  const std::string odd =
      std::string("META:stub:version = 1.\xFF\r\nMETA:stub:product = K\xC3\r\n") +
      "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
      "  File \"/a/app.py\", line 1, in main\r\n" +
      std::string("ValueError: bad \xFE\0 byte\r\n", 23) + closing;
  store_outcome stored = keep(received(odd), 1);
  ASSERT_EQ(stored.result, store_result::stored) << stored.error;
  std::string text;
  log_row row = row_of(stored.id, &text);
  EXPECT_EQ(text, odd);
  EXPECT_TRUE(row.crashed);
  EXPECT_EQ(row.exception_type, "ValueError");
  log_filter filter;
  filter.product = "K\xC3";
  log_page page;
  ASSERT_TRUE(store->read_logs(filter, &page));
  EXPECT_EQ(page.total, 1);
}

// A log over --max-log-size is kept as its head and tail, crash-checked on
// what is kept, its traceback found where it is kept; every text is kept in
// blocks, and any part of it is read back from the blocks it spans.
TEST_P(EachStore, HugeLogsAreKeptAsHeadAndTailAndTextsInBlocks) {
  open();
  const uint64_t bound = 1u << 20;
  std::string noise;
  uint32_t state = 1;
  for (size_t i = 0; i < 5 * bound; ++i) {
    state = state * 1103515245 + 12345;
    noise += static_cast<char>('a' + (state >> 16) % 26);
    if (i % 100 == 99) noise += "\r\n";
  }
  noise += "\r\n";
  std::string huge = crashed_log("1.3", "KeyError", 1);
  huge.insert(huge.find("Traceback"), noise);
  store_outcome cut = keep(received(huge, nullptr, bound), 1);
  std::string text;
  log_row row = row_of(cut.id, &text);
  EXPECT_EQ(row.size, static_cast<int64_t>(huge.size()));
  EXPECT_LE(row.kept, static_cast<int64_t>(bound));
  EXPECT_EQ(row.kept, static_cast<int64_t>(text.size()));
  EXPECT_TRUE(text.starts_with("META:stub:version = 1.3\r\n"));
  EXPECT_TRUE(text.ends_with("KeyError: run 1\r\n" + closing));
  EXPECT_NE(text.find("COLLECTOR: of the " + std::to_string(huge.size()) + " bytes sent"),
            std::string::npos);
  EXPECT_EQ(row.kind, crash_kind::traceback);
  EXPECT_EQ(row.version, "1.3");
  std::string traceback = text.substr(row.traceback_begin, row.traceback_end - row.traceback_begin);
  EXPECT_TRUE(traceback.starts_with("Traceback (most recent call last):")) << traceback;
  EXPECT_NE(traceback.find("KeyError: run 1"), std::string::npos) << traceback;
  std::string across;
  ASSERT_TRUE(store->read_text(row, text_block_size - 10, text_block_size + 10, &across));
  EXPECT_EQ(across, text.substr(text_block_size - 10, 20));

  // 40 MiB that do not compress, in as many blocks.
  std::string large = run_log;
  for (size_t i = 0; i < 40 * bound; ++i) {
    state = state * 1103515245 + 12345;
    large += static_cast<char>(state >> 24);
  }
  large += "\r\nSTUB:stub:Closing log\r\n";
  store_outcome whole = keep(received(large, nullptr, 64 * bound), 2);
  row = row_of(whole.id, &text);
  EXPECT_TRUE(text == large);
  auto blocks = [](uint64_t size) { return (size + text_block_size - 1) / text_block_size; };
  EXPECT_EQ(count_rows("text_parts"), blocks(row_of(cut.id).kept) + blocks(large.size()));
}

TEST_P(EachStore, CountsVersionsDaysAndCrashesByTheRunsTime) {
  open();
  const int64_t day = 86400, monday = 20000 * day;  // 2024-10-04
  keep(received(run_log), monday + 10);
  keep(received(crashed_log("1.2.0.5", "KeyError", 1)), monday + 20);
  keep(received(crashed_log("1.3", "KeyError", 2)), monday + day);
  keep(received(crashed_log("1.3", "KeyError", 3)), monday + day + 5);
  // Sent two days later, but run on the first day: dated by its name.
  keep(received(crashed_log("1.3", "ValueError", 4), "2024-10-04_23.59.59.000999.log"),
       monday + 3 * day);
  keep(received(crashed_log("1.3", "ValueError", 4), "2024-10-04_23.59.59.000999.log"),
       monday + 4 * day);

  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 5);
  EXPECT_EQ(totals.crashed, 4);
  EXPECT_EQ(totals.uploads, 6);
  ASSERT_EQ(totals.versions.size(), 2u);
  EXPECT_EQ(totals.versions[0].version, "1.3");  // the one run last comes first
  EXPECT_EQ(totals.versions[0].runs, 3);
  EXPECT_EQ(totals.versions[1].runs, 2);
  EXPECT_EQ(totals.versions[1].crashed, 1);
  ASSERT_EQ(totals.days.size(), 2u);
  EXPECT_EQ(totals.days[0].day, "2024-10-04");
  EXPECT_EQ(totals.days[0].runs, 3);
  EXPECT_EQ(totals.days[0].crashed, 2);
  EXPECT_EQ(totals.days[1].crashed, 2);

  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].exception_type, "KeyError");
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].versions, "1.2.0.5, 1.3");
  EXPECT_EQ(groups[0].first_seen, monday + 20);
  EXPECT_EQ(groups[0].last_seen, monday + day + 5);
  EXPECT_EQ(groups[0].example, "KeyError: run 3");
  EXPECT_EQ(groups[1].count, 1);
  EXPECT_EQ(groups[1].last_seen, monday + day - 1);

  using text = std::optional<std::string>;
  struct query {
    text product, version, signature_id;
    std::optional<bool> crashed;
    int64_t total;
  } queries[] = {
      {{}, "1.3", groups[0].signature_id, {}, 2},
      // Filters match whatever the case.
      {"KESTRUNE", {}, groups[1].signature_id, {}, 1},
      {{}, {}, {}, false, 1},
      {{}, {}, {}, true, 4},
      // A filter value is data, never SQL.
      {"x' OR '1'='1", {}, {}, {}, 0},
  };
  for (const query& q : queries) {
    log_filter filter;
    filter.product = q.product;
    filter.version = q.version;
    filter.signature_id = q.signature_id;
    filter.crashed = q.crashed;
    log_page page;
    ASSERT_TRUE(store->read_logs(filter, &page));
    EXPECT_EQ(page.total, q.total) << q.product.value_or("") << q.version.value_or("");
  }
  log_page page;
  log_filter paged;
  paged.limit = 2;
  paged.offset = 4;
  ASSERT_TRUE(store->read_logs(paged, &page));
  EXPECT_EQ(page.total, 5);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].started, monday + 10);  // the latest run first: the earliest is last
}

// A name any client may send, or one from a clock years off, dates the run
// only within 2000-01-01 and a day past its arrival; any other run is dated
// by its arrival, its name kept as sent, and counted and kept by that day.
TEST_P(EachStore, RunsNamedOutsideTheirTimeAreDatedByTheirArrival) {
  open();
  const int64_t day = 86400, now = 20400 * day + 10;  // 2025-11-08T00:00:10Z
  struct named {
    const char* name;
    int64_t started;
  } runs[] = {
      {"9999-12-31_23.59.59.000999.log", now},
      {"0000-01-01_00.00.00.000000.log", now},
      {"1999-12-31_23.59.59.000999.log", now},
      {"2025-11-10_00.00.10.000000.log", now},            // two days ahead
      {"2025-11-08_23.00.10.000000.log", now + 23 * 3600},  // within the day
      {"2000-01-01_00.00.00.000000.log", 946684800},
  };
  std::vector<int64_t> ids;
  for (const named& run : runs) {
    ids.push_back(keep(received(crashed_log("1.3", "KeyError", run.name[3]), run.name), now).id);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    log_row row = row_of(ids[i]);
    EXPECT_EQ((std::pair{row.name, row.started}), (std::pair{std::string(runs[i].name),
                                                              runs[i].started}));
  }
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  ASSERT_EQ(totals.days.size(), 2u);
  EXPECT_EQ((std::tuple{totals.days[0].day, totals.days[1].day, totals.days[1].runs}),
            (std::tuple{std::string("2000-01-01"), std::string("2025-11-08"), int64_t{5}}));
  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ((std::pair{groups[0].first_seen, groups[0].last_seen}),
            (std::pair{int64_t{946684800}, now + 23 * 3600}));
  log_page page;
  ASSERT_TRUE(store->read_logs({}, &page));
  ASSERT_EQ(page.rows.size(), ids.size());
  EXPECT_EQ(page.rows[0].id, ids[4]);  // the latest run first, by its date

  // Retention goes by the same dates: the run of 2000 now, the others once
  // their arrival is old.
  int64_t removed = 0;
  ASSERT_TRUE(store->remove_runs_before(now - 30 * day, &removed));
  EXPECT_EQ(removed, 1);
  ASSERT_TRUE(store->remove_runs_before(now + day, &removed));
  EXPECT_EQ(removed, 5);
}

// The store of the schema before is brought over in place: each text kept
// in blocks and read back as it was, its traceback found, and the runs that
// their names dated before 2000 or in the future dated by their arrival,
// their counters moved with them.
// The fixtures hold six runs of six texts, one of them sent twice, one kept
// as its head and tail, one named 9999-12-31 and one 0000-01-01, all sent at
// 2026-12-25T12:32:18Z (a second later on PostgreSQL) from 127.0.0.1.
TEST_P(EachStore, AStoreOfTheSchemaBeforeIsBroughtOverAndItsRunsDatedAnew) {
  open_fixture("collector-schema2.db", "collector-postgres-schema1.sql");
  const auto check = [&] {
    summary totals;
    ASSERT_TRUE(store->read_summary(&totals));
    EXPECT_EQ((std::tuple{totals.runs, totals.crashed, totals.uploads}), (std::tuple{6, 3, 7}));
    std::vector<std::pair<std::string, int64_t>> days;
    for (const day_row& day : totals.days) days.emplace_back(day.day, day.runs);
    EXPECT_EQ(days, (std::vector<std::pair<std::string, int64_t>>{{"2026-12-20", 1},
                                                                  {"2026-12-21", 1},
                                                                  {"2026-12-22", 1},
                                                                  {"2026-12-25", 3}}));
  };
  check();
  log_page page;
  ASSERT_TRUE(store->read_logs({}, &page));
  std::map<std::string, log_row> runs;
  for (const log_row& row : page.rows) runs[row.name] = row;
  ASSERT_EQ(runs.size(), 6u);
  for (const char* name : {"9999-12-31_23.59.59.000999.log", "0000-01-01_00.00.00.000000.log"}) {
    EXPECT_EQ(runs[name].started, runs[name].received) << name;
  }
  const log_row& cut = runs["2026-12-22_12.00.00.000300.log"];
  EXPECT_EQ(cut.started, 1797940800);
  std::string text;
  ASSERT_TRUE(store->read_text(cut, 0, UINT64_MAX, &text));
  EXPECT_EQ(static_cast<int64_t>(text.size()), cut.kept);
  EXPECT_GT(cut.kept, int64_t{text_block_size});
  EXPECT_TRUE(text.starts_with("META:stub:version = 1.2.0.5\r\n"));
  EXPECT_TRUE(text.ends_with("KeyError: 'june'\r\n" + closing));
  EXPECT_TRUE(text.substr(cut.traceback_begin).starts_with("Traceback (most recent call last)"));
  EXPECT_EQ(text.substr(cut.traceback_end - 16, 16), "KeyError: 'june'");

  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 3u);
  // The killed run of 9999 is its group's latest at its arrival.
  auto killed = std::ranges::find(groups, crash_kind::unclosed, &crash_group::kind);
  ASSERT_NE(killed, groups.end());
  EXPECT_EQ(killed->last_seen, runs["9999-12-31_23.59.59.000999.log"].received);
  // A text of then sent again is its run again; and brought over once.
  const log_row& clean = runs["2026-12-20_10.00.00.000100.log"];
  ASSERT_TRUE(store->read_text(clean, 0, UINT64_MAX, &text));
  EXPECT_NE(text.find("clean run\r\n"), std::string::npos);
  EXPECT_EQ(keep(received(text, clean.name.c_str()), clean.received + 60).uploads, 3);
  store.reset();
  open();
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.uploads, 8);
}

// The store of the schema before the count of the runs stored (SQLite 4,
// PostgreSQL 3), written by that collector: eight runs from 2026-11-20 to
// 2026-12-23, one sent twice, two of one text, then the two of November
// deleted by --retain-days 20. Brought over, the list counts the five runs
// stored, the dashboard still the seven it counted, and new runs count on.
TEST_P(EachStore, AStoreOfTheSchemaBeforeTheRunCountListsTheRunsStored) {
  open_fixture("collector-schema4.db", "collector-postgres-schema3.sql");
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ((std::tuple{totals.runs, totals.uploads}), (std::tuple{7, 8}));
  log_page page;
  ASSERT_TRUE(store->read_logs({}, &page));
  EXPECT_EQ(page.total, 5);
  EXPECT_EQ(count_rows("runs"), 5);
  std::vector<std::string> names;
  for (const log_row& row : page.rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "2026-12-23_08.00.00.000500.log", "2026-12-22_09.00.00.000400.log",
                       "2026-12-21_12.00.00.000300.log", "2026-12-21_11.00.00.000200.log",
                       "2026-12-20_10.00.00.000100.log"}));
  log_filter crashed;
  crashed.crashed = true;
  page = {};
  ASSERT_TRUE(store->read_logs(crashed, &page));
  EXPECT_EQ((std::tuple{page.total, page.more}), (std::tuple{int64_t{2}, false}));

  keep(received(run_log, "2026-12-24_10.00.00.000800.log"), 1798106400);
  int64_t removed = 0;
  ASSERT_TRUE(store->remove_runs_before(1797926400, &removed));  // before 2026-12-22
  EXPECT_EQ(removed, 3);
  page = {};
  ASSERT_TRUE(store->read_logs({}, &page));
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(count_rows("runs"), 3);
}

// The store of the schema before fatal signals, terminations and non-fatal
// errors were read, written by that collector (SQLite schema 3, PostgreSQL
// schema 2): six runs from 2026-12-20 to 2026-12-23, the first sent twice,
// that it read otherwise than today's finder does: a run with two thread
// errors (their hook's copy in its standard error taken for a ValueError
// crash), a fatal signal (taken for an unclosed log), Ctrl-C (taken for a
// KeyboardInterrupt crash), a KeyError, a killed run and a SIGTERM. Brought
// over, each text is read again and its runs counted as they are now.
TEST_P(EachStore, AStoreOfTheSchemaBeforeFatalSignalsIsReadAgainByTodaysFinder) {
  open_fixture("collector-schema3.db", "collector-postgres-schema2.sql");
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ((std::tuple{totals.runs, totals.crashed, totals.uploads, totals.terminated,
                        totals.errors}),
            (std::tuple{6, 3, 7, 1 + 1, 2}));
  std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>> days;
  for (const day_row& d : totals.days) {
    days.emplace_back(d.day, d.runs, d.crashed, d.terminated, d.errors);
  }
  EXPECT_EQ(days, (decltype(days){{"2026-12-20", 1, 0, 0, 2},
                                  {"2026-12-21", 1, 1, 0, 0},
                                  {"2026-12-22", 2, 1, 1, 0},
                                  {"2026-12-23", 2, 1, 1, 0}}));
  std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>> versions;
  for (const version_row& v : totals.versions) {
    versions.emplace_back(v.version, v.runs, v.crashed, v.terminated, v.errors);
  }
  EXPECT_EQ(versions, (decltype(versions){{"1.3", 3, 2, 1, 0}, {"1.2.0.5", 3, 1, 1, 2}}));

  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  std::map<crash_kind, crash_group> by_kind;
  for (const crash_group& group : groups) by_kind[group.kind] = group;
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(by_kind.size(), 3u);
  const crash_group& native = by_kind[crash_kind::native];
  EXPECT_EQ(native.signature, "SIGSEGV | tally/crash.py:crash | tally/main.py:main");
  EXPECT_EQ(native.example,
            "Fatal signal SIGSEGV (11), code 1 (SEGV_MAPERR), address 0x0000000000000000");
  EXPECT_EQ((std::tuple{native.count, native.versions, native.products}),
            (std::tuple{int64_t{1}, std::string("1.2.0.5"), std::string("Tally")}));
  EXPECT_EQ(by_kind[crash_kind::unclosed].count, 1);
  EXPECT_EQ(by_kind[crash_kind::traceback].exception_type, "KeyError");

  std::vector<error_group> errors;
  ASSERT_TRUE(store->read_error_groups(&errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].signature, "ValueError | tally/worker.py:work");
  EXPECT_EQ((std::tuple{errors[0].reports, errors[0].runs, errors[0].versions,
                        errors[0].products}),
            (std::tuple{int64_t{2}, int64_t{1}, std::string("1.2.0.5"), std::string("Tally")}));

  log_page page;
  ASSERT_TRUE(store->read_logs({}, &page));
  std::map<std::string, log_row> runs;
  for (const log_row& row : page.rows) runs[row.name] = row;
  log_row with_errors = row_of(runs["2026-12-20_10.00.00.000100.log"].id);
  EXPECT_FALSE(with_errors.crashed);
  EXPECT_EQ(with_errors.distribution, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ((std::tuple{with_errors.processors, with_errors.memory_mib, with_errors.locale}),
            (std::tuple{std::optional<int64_t>(15), std::optional<int64_t>(23000),
                        std::optional<std::string>("C.UTF-8")}));
  ASSERT_EQ(with_errors.errors.size(), 1u);
  EXPECT_EQ(with_errors.errors[0].count, 2);
  log_row interrupted = runs["2026-12-22_12.00.00.000300.log"];
  EXPECT_TRUE(interrupted.terminated);
  EXPECT_EQ(interrupted.exception_type, "SIGINT");
  // The fatal signal's report is where the text shows it, read as before.
  log_row crashed = runs["2026-12-21_11.30.00.000200.log"];
  std::string text;
  ASSERT_TRUE(store->read_text(crashed, 0, UINT64_MAX, &text));
  EXPECT_EQ(static_cast<int64_t>(text.size()), crashed.kept);
  EXPECT_TRUE(text.substr(crashed.traceback_begin).starts_with("STUB:stub:Fatal signal SIGSEGV"));
  EXPECT_TRUE(text.ends_with("STUB:stub:End of fatal signal report\r\n"));

  log_filter filter;
  filter.libc = "GLIBC 2.38";
  page = {};
  ASSERT_TRUE(store->read_logs(filter, &page));
  EXPECT_EQ(page.total, 1);
  filter = {};
  filter.error_id = errors[0].signature_id;
  page = {};
  ASSERT_TRUE(store->read_logs(filter, &page));
  EXPECT_EQ(page.total, 1);

  // A run of then sent again counts once; a new one counts as today's.
  EXPECT_EQ(keep(received(text, crashed.name.c_str()), crashed.received + 60).uploads, 2);
  std::string again = text;
  again.replace(again.find("tally/crash.py"), 5, "xally");
  keep(received(again, "2026-12-24_10.00.00.000700.log"), crashed.received + 60);
  groups.clear();
  ASSERT_TRUE(store->read_crash_groups(&groups));
  EXPECT_EQ(groups.size(), 4u);
  totals = {};
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ((std::tuple{totals.runs, totals.crashed, totals.uploads}), (std::tuple{7, 4, 9}));
}

// A run's non-fatal errors and its end by a signal are counted beside the
// crashes, never as one; a run sent again counts none of them again.
TEST_P(EachStore, TerminationsAndErrorsAreCountedBesideCrashesNeverAsThem) {
  open();
  auto log = [](const std::string& product, const std::string& version, const std::string& body,
                bool closed = true) {
    return "META:stub:version = " + version + "\r\nMETA:stub:product = " + product +
           "\r\nMETA:stub:bitness = 64\r\nMETA:stub:libc = glibc 2.36\r\n"
           "STUB:stub:Calling EvalCode\r\n" + body + (closed ? closing : "");
  };
  auto error = [](const std::string& type, int reports) {
    std::string out;
    for (int n = 0; n < reports; ++n) {
      out += "STUB:stub:Non-fatal error in thread worker\r\nTraceback (most recent call last):\r\n"
             "  File \"app/worker.py\", line 4, in work\r\n" + type + ": row " +
             std::to_string(n) + "\r\nSTUB:stub:End of non-fatal error\r\n";
    }
    return out;
  };
  const int64_t day = 86400, monday = 20000 * day;
  store_outcome noisy = keep(received(log("Tally", "2.0", error("ValueError", 2) +
                                                              error("OSError", 1))),
                             monday);
  keep(received(log("Tally", "2.0", error("ValueError", 2) + error("OSError", 1))), monday + 5);
  keep(received(log("Kestrune", "1.0", error("ValueError", 1))), monday + day);
  keep(received(log("Tally", "2.0", "STUB:stub:Terminated by signal SIGTERM (15)\r\n")),
       monday + 10);
  keep(received(log("Tally", "2.0", "busy\r\n", false)), monday + 20);
  keep(received(log("Kestrune", "1.0", "busy\r\n", false)), monday + day + 20);

  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ((std::tuple{totals.runs, totals.crashed, totals.terminated, totals.errors}),
            (std::tuple{5, 2, 1, 4}));
  ASSERT_EQ(totals.versions.size(), 2u);
  const version_row& tally = totals.versions[1];
  EXPECT_EQ((std::tuple{tally.version, tally.runs, tally.crashed, tally.terminated, tally.errors}),
            (std::tuple{std::string("2.0"), int64_t{3}, int64_t{1}, int64_t{1}, int64_t{3}}));
  ASSERT_EQ(totals.days.size(), 2u);
  EXPECT_EQ((std::tuple{totals.days[0].crashed, totals.days[0].terminated, totals.days[0].errors}),
            (std::tuple{int64_t{1}, int64_t{1}, int64_t{3}}));

  std::vector<error_group> errors;
  ASSERT_TRUE(store->read_error_groups(&errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].signature, "ValueError | app/worker.py:work");
  EXPECT_EQ((std::tuple{errors[0].reports, errors[0].runs, errors[0].example, errors[0].versions,
                        errors[0].products}),
            (std::tuple{int64_t{3}, int64_t{2}, std::string("ValueError: row 0"),
                        std::string("1.0, 2.0"), std::string("Kestrune, Tally")}));
  EXPECT_EQ((std::tuple{errors[1].exception_type, errors[1].reports, errors[1].first_seen}),
            (std::tuple{std::string("OSError"), int64_t{1}, monday}));
  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ((std::tuple{groups[0].count, groups[0].products}),
            (std::tuple{int64_t{2}, std::string("Kestrune, Tally")}));

  log_row row = row_of(noisy.id);
  EXPECT_FALSE(row.crashed);
  EXPECT_EQ((std::tuple{row.error_reports, row.errors.size(), row.libc}),
            (std::tuple{int64_t{3}, size_t{2}, std::optional<std::string>("glibc 2.36")}));
  log_filter filter;
  filter.error_id = errors[1].signature_id;
  log_page page;
  ASSERT_TRUE(store->read_logs(filter, &page));
  EXPECT_EQ(page.total, 1);

  // Retention takes a run's errors with its text; the counters stay.
  int64_t removed = 0;
  ASSERT_TRUE(store->remove_runs_before(monday + day, &removed));
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(count_rows("text_errors"), 1);
  ASSERT_TRUE(store->read_error_groups(&(errors = {})));
  EXPECT_EQ(errors[0].reports, 3);
}

// Groups that tie on their runs and their last time come in the order of
// their ids, so that both stores show one order, whatever the order stored.
TEST_P(EachStore, CrashGroupsThatTieComeInTheOrderOfTheirIds) {
  open();
  std::vector<received_log> logs;
  for (const char* type : {"KeyError", "ValueError", "OSError"}) {
    logs.push_back(received(crashed_log("1.3", type, 1)));
  }
  std::sort(logs.begin(), logs.end(), [](const received_log& a, const received_log& b) {
    return a.crash.signature_id > b.crash.signature_id;
  });
  for (const received_log& log : logs) keep(log, 1000);
  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 3u);
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].signature_id, logs[groups.size() - 1 - i].crash.signature_id) << i;
  }
}

// Full-text search sees the head, the traceback and the tail of each text,
// whatever the case of a word; the middle of a long text is not indexed,
// and a search is words, never the index's query language.
TEST_P(EachStore, SearchFindsWordsOfTheHeadTracebackAndTail) {
  open();
  std::string middle = "\r\n";
  while (middle.size() < 64 * 1024) middle += "filler line without the word in the middle\r\n";
  std::string log = crashed_log("1.3", "KeyError", 1);
  log.insert(log.find("Traceback"), middle + "MiddleWord\r\n" + middle);
  keep(received(log), 1);
  keep(received(run_log), 2);
  struct row {
    std::string search;
    int64_t total;
  } rows[] = {
      {"kestrune", 2},                // the head, in another case
      {"keyerror run", 1},            // the traceback: every word must be there
      {"keyerror nowhere", 0},
      {"Closing", 2},                 // the tail
      {"middleword", 0},              // not in the excerpt
      {"x\" OR \"1", 0},             // a quote is a character, not syntax
      {"NEAR(a b) *", 0},
      {std::string("\0keyerror\0", 10), 1},  // a NUL (%00 in the query) parts words
  };
  for (const row& r : rows) {
    log_filter filter;
    filter.search = r.search;
    log_page page;
    ASSERT_TRUE(store->read_logs(filter, &page)) << r.search;
    EXPECT_EQ(page.total, r.total) << r.search;
  }
}

// Retention deletes old runs and the texts that no other run keeps; the
// counters, and so the charts, stay as they were.
TEST_P(EachStore, RetentionDeletesOldRunsAndKeepsTheirCounts) {
  open();
  const int64_t day = 86400, today = 20400 * day;
  store_outcome old_run = keep(received(crashed_log("1.3", "KeyError", 1)), today - 40 * day);
  store_outcome shared_old = keep(received(run_log, "2025-09-01_10.00.00.000000.log"), today);
  store_outcome shared_new = keep(received(run_log), today);
  summary before;
  ASSERT_TRUE(store->read_summary(&before));
  log_row read_before = row_of(old_run.id);

  int64_t removed = 0;
  ASSERT_TRUE(store->remove_runs_before(today - 30 * day, &removed));
  EXPECT_EQ(removed, 2);
  log_row row;
  std::string text;
  bool found = true;
  ASSERT_TRUE(store->read_log(old_run.id, &row, &found));
  EXPECT_FALSE(found);
  ASSERT_TRUE(store->read_log(shared_old.id, &row, &found));
  EXPECT_FALSE(found);
  // A reader that had the row before finds its text gone, not another's.
  EXPECT_FALSE(store->read_block(read_before, 0, &text));
  EXPECT_EQ(row_of(shared_new.id, &text).id, shared_new.id);
  EXPECT_EQ(text, run_log);  // the text another run keeps stays
  EXPECT_EQ(count_rows("texts"), 1);
  EXPECT_EQ(count_rows("text_parts"), 1);
  EXPECT_EQ(count_rows("text_search"), 1);

  summary after;
  ASSERT_TRUE(store->read_summary(&after));
  EXPECT_EQ((std::tuple{after.runs, after.crashed, after.uploads, after.days.size()}),
            (std::tuple{before.runs, before.crashed, before.uploads, before.days.size()}));
  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 1);
  log_page page;
  ASSERT_TRUE(store->read_logs({}, &page));
  EXPECT_EQ(page.total, 1);
}

// A store of more runs than a filtered list counts: each list's total and
// rows, at several offsets, as a direct count and order of what was stored
// give them. Stored from eight threads at once, so in batches.
TEST_P(EachStore, ListsAtScaleGiveTheTotalAndOrderOfADirectCount) {
  open();
  struct stored {
    int64_t id, started;
    bool crashed, rare_product, needle, common;
  };
  constexpr int runs = 2600;
  const int64_t first = 1797926400;  // 2026-12-22 00:00 UTC
  std::vector<stored> all(runs);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int n = t; n < runs; n += 8) {
        stored& run = all[n];
        run.crashed = n % 3 == 0;
        run.rare_product = n % 600 == 7;
        run.needle = n % 400 == 11;
        run.common = n % 2 == 0;
        std::string text = run.crashed ? crashed_log("2.0", "OSError", n) : run_log;
        text = text.replace(text.find("Kestrune"), 8, run.rare_product ? "Rarely" : "Kestrune");
        text.insert(text.find("STUB:stub:Finalizing"),
                    "line " + std::to_string(n % 1300) + (run.needle ? " needle" : "") +
                        (run.common ? " common" : "") + "\r\n");
        // Two runs share each second, and two of each text are runs of
        // their own under two names.
        run.started = first + n / 2;
        char name[40];
        std::snprintf(name, sizeof name, "2026-12-22_%02d.%02d.%02d.%06d.log",
                      static_cast<int>(n / 2 / 3600), static_cast<int>(n / 2 / 60 % 60),
                      static_cast<int>(n / 2 % 60), n % 1000);
        store_outcome outcome = keep(received(text, name), first + runs);
        EXPECT_EQ(outcome.result, store_result::stored) << outcome.error;
        run.id = outcome.id;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::ranges::sort(all, [](const stored& a, const stored& b) {
    return std::tie(a.started, a.id) > std::tie(b.started, b.id);
  });

  struct list {
    const char* what;
    log_filter filter;
    bool (*matches)(const stored&);
  };
  auto with = [](auto set) {
    log_filter filter;
    set(&filter);
    return filter;
  };
  const std::vector<list> lists = {
      {"all", {}, [](const stored&) { return true; }},
      {"a common product", with([](log_filter* f) { f->product = "kestrune"; }),
       [](const stored& r) { return !r.rare_product; }},
      {"a rare product", with([](log_filter* f) { f->product = "Rarely"; }),
       [](const stored& r) { return r.rare_product; }},
      {"crashed", with([](log_filter* f) { f->crashed = true; }),
       [](const stored& r) { return r.crashed; }},
      {"a rare word", with([](log_filter* f) { f->search = "needle"; }),
       [](const stored& r) { return r.needle; }},
      {"a common word", with([](log_filter* f) { f->search = "common"; }),
       [](const stored& r) { return r.common; }},
      {"a common word, not crashed", with([](log_filter* f) {
         f->search = "common";
         f->crashed = false;
       }),
       [](const stored& r) { return r.common && !r.crashed; }},
      {"a common word of a rare product", with([](log_filter* f) {
         f->search = "COMMON";
         f->product = "rarely";
       }),
       [](const stored& r) { return r.common && r.rare_product; }},
  };
  for (const list& each : lists) {
    std::vector<int64_t> expected;
    for (const stored& run : all) {
      if (each.matches(run)) expected.push_back(run.id);
    }
    const auto size = static_cast<int64_t>(expected.size());
    for (int64_t offset : {int64_t{0}, int64_t{150}, int64_t{1300}, size - 3}) {
      if (offset < 0) continue;
      SCOPED_TRACE(std::string(each.what) + " from " + std::to_string(offset));
      log_filter filter = each.filter;
      filter.offset = offset;
      filter.limit = 100;
      log_page page;
      ASSERT_TRUE(store->read_logs(filter, &page));
      // Unfiltered the count is exact; filtered it stops past the bound.
      const bool bounded = &each != &lists.front() && size > offset + counted_matches;
      EXPECT_EQ(page.more, bounded);
      EXPECT_EQ(page.total, bounded ? offset + counted_matches : size);
      std::vector<int64_t> ids;
      for (const log_row& row : page.rows) ids.push_back(row.id);
      auto from = expected.begin() + std::min(offset, size);
      EXPECT_EQ(ids,
                std::vector<int64_t>(from, from + std::min<int64_t>(100, expected.end() - from)));
    }
  }
}

TEST_F(CollectorStore, IsInWalModeSoThatReadersDoNotWaitForWriters) {
  open();
  keep(received(run_log), 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* mode = nullptr;
  sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  // Another connection in the middle of a write: the store still reads.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE day_counts SET runs = runs + 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  summary totals;
  EXPECT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 1);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// Pages read on many threads while uploads are stored: each reader has a
// connection of its own, and every snapshot it reads is consistent.
TEST_P(EachStore, ReadersOnManyThreadsWhileLogsAreStored) {
  open();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        summary totals;
        log_page page;
        int64_t per_day = 0;
        bool ok = store->read_summary(&totals) && store->read_logs({}, &page);
        for (const day_row& row : totals.days) per_day += row.runs;
        if (!ok || per_day != totals.runs) ++failures;
        ++reads;
      }
    });
  }
  for (int n = 0; n < 50; ++n) {
    EXPECT_EQ(keep(received(crashed_log("2.0", "OSError", n)), n).result, store_result::stored);
  }
  while (reads < 20) std::this_thread::yield();
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 50);
}

TEST_F(CollectorStore, RefusesFilesThatAreNoStoreAndNewerSchemas) {
  std::string error;
  EXPECT_FALSE(open_sqlite_store(dir, &error));  // a folder
  EXPECT_NE(error.find(dir), std::string::npos);
  EXPECT_FALSE(open_sqlite_store(dir + "/missing/logs.db", &error));
  {
    std::ofstream(db) << "this is a text file, not a database, and long enough to be read\n";
  }
  EXPECT_FALSE(open_sqlite_store(db, &error));
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;

  fs::remove(db);
  open();
  store.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  const std::string newer = std::to_string(sqlite_schema_version + 1);
  ASSERT_EQ(sqlite3_exec(handle, ("PRAGMA user_version = " + newer).c_str(), nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  EXPECT_FALSE(open_sqlite_store(db, &error));
  EXPECT_NE(error.find("schema version " + newer + ", this collector knows " +
                       std::to_string(sqlite_schema_version)),
            std::string::npos)
      << error;
}

// A database written by the collector before runs had names: one row per
// text, uncompressed, the signatures of that time (both json.loads bugs in
// one group) and a killed run counted crash-free.
TEST_F(CollectorStore, AnOldDatabaseIsBroughtOverAndRegroupedLosingNothing) {
  fs::copy_file(COLLECTOR_FIXTURES "/collector-schema1.db", db);
  open();
  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 4);
  EXPECT_EQ(totals.uploads, 5);
  EXPECT_EQ(totals.crashed, 3);

  std::string text;
  log_row clean = row_of(1, &text);
  EXPECT_EQ(clean.uploads, 2);
  EXPECT_EQ(clean.client, "10.0.0.1");
  EXPECT_EQ(clean.started, 20400 * 86400 + 100);
  EXPECT_FALSE(clean.crashed);
  EXPECT_TRUE(text.starts_with("META:stub:version = 1.4.0\r\n"));
  EXPECT_TRUE(text.ends_with("STUB:stub:Closing log\r\n"));
  EXPECT_EQ(row_of(2).signature,
            "json.decoder.JSONDecodeError | tally/report.py:monthly | tally/main.py:main");
  EXPECT_EQ(row_of(3).signature,
            "json.decoder.JSONDecodeError | tally/report.py:yearly | tally/main.py:main");
  EXPECT_EQ(row_of(4).kind, crash_kind::unclosed);

  std::vector<crash_group> groups;
  ASSERT_TRUE(store->read_crash_groups(&groups));
  EXPECT_EQ(groups.size(), 3u);
  // A new upload of an old text is a repeat of its run.
  EXPECT_EQ(keep(received(text), 9).result, store_result::duplicate);
  // Brought over once: opened again, it is as it was.
  store.reset();
  open();
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 4);
  EXPECT_EQ(totals.uploads, 6);
}

// The shape: 100 distinct logs of 64 MiB that compress well (a
// stderr marker then line feeds). The database grows with what was sent,
// not with what the logs expand to.
TEST_F(CollectorStore, CompressibleLogsTakeRoomAsSentNotAsExpanded) {
  open();
  uint64_t sent = 0;
  for (int n = 0; n < 100; ++n) {
    std::string text = "META:stub:version = " + std::to_string(n) +
                       "\r\nSTUB:stub:Contents of python stderr:\r\n";
    text.resize(64u << 20, '\n');
    std::string frame = std::string("\xF0", 1) + std::string(4, '\0');
    frame[1] = static_cast<char>(text.size() >> 24);
    frame[2] = static_cast<char>(text.size() >> 16);
    frame[3] = static_cast<char>(text.size() >> 8);
    frame[4] = static_cast<char>(text.size());
    std::string stream;
    ASSERT_TRUE(compress_text(text, &stream));
    frame += stream;
    sent += frame.size();
    received_log log;
    std::string reason;
    ASSERT_EQ(receive_frame(std::move(frame), log_limits{}, &log, &reason),
              frame_status::ok)
        << reason;
    ASSERT_EQ(keep(log, n).result, store_result::stored);
  }
  store.reset();
  uint64_t size = fs::file_size(db) + (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0);
  EXPECT_LT(size, 2 * sent + (1u << 20)) << size << " bytes for " << sent << " sent";
}

TEST_F(CollectorStore, AFullDiskRefusesTheLogAndLosesNothingStored) {
  ASSERT_TRUE(private_mounts()) << "cannot make a private mount namespace";
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
  mounted = dir;
  open();
  ASSERT_EQ(keep(received(run_log), 1).result, store_result::stored);

  // Fill the file system to the last block, 384 KiB of it in a file of its
  // own to give back later.
  std::string filler_path = dir + "/filler", room_path = dir + "/room";
  {
    std::ofstream room(room_path, std::ios::binary);
    room << std::string(384 * 1024, 'r');
  }
  {
    std::ofstream filler(filler_path, std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  store_outcome refused = keep(received(run_log + big), 2);
  EXPECT_EQ(refused.result, store_result::unavailable);
  EXPECT_FALSE(refused.error.empty());

  summary totals;
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 1);
  EXPECT_EQ(totals.uploads, 1);

  // Room for small logs only: sent at once with the large one, which may
  // share their batch, they are stored and it alone is refused.
  fs::remove(room_path);
  std::string huge(700 * 1024, '\0');
  std::mt19937 noise(7);
  for (char& c : huge) c = static_cast<char>(noise());
  // Another connection's write holds the store's back while they queue,
  // so that they are written together once it ends.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<store_outcome> outcomes(4);
  std::vector<std::thread> senders;
  for (int n = 0; n < 4; ++n) {
    senders.emplace_back([&, n] {
      outcomes[n] = keep(received(n == 0 ? run_log + huge : crashed_log("1.3", "OSError", n)), 3);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(outcomes[0].result, store_result::unavailable);
  for (int n = 1; n < 4; ++n) {
    EXPECT_EQ(outcomes[n].result, store_result::stored) << n << ": " << outcomes[n].error;
  }

  // With room again, the same log goes in: the launcher's next try.
  fs::remove(filler_path);
  EXPECT_EQ(keep(received(run_log + big), 3).result, store_result::stored);
}

// A store that cannot write (a read-only file, a role that may only read)
// is read, and every upload is refused: 503, so that the launcher keeps its
// log.
TEST_P(EachStore, AStoreThatCannotWriteIsReadButRefusesEveryLog) {
  open();
  store_outcome kept = keep(received(run_log), 1);
  reopen_unwritable();
  EXPECT_TRUE(store->read_only());
  store_outcome refused = keep(received(run_log + "new\r\n"), 2);
  EXPECT_EQ(refused.result, store_result::unavailable);
  EXPECT_EQ(row_of(kept.id).id, kept.id);
}

}  // namespace
