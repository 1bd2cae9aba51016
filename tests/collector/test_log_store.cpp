// The store on a real SQLite file: one row per distinct log, the queries of
// the web view, and the refusals when the file cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/log_store.h"
#include "support/user_namespace.h"

namespace {

namespace fs = std::filesystem;

const std::string run_log =
    "META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
    "META:stub:major_version = 6\r\nMETA:stub:minor_version = 1\r\n"
    "META:stub:product_type = 1\r\nMETA:stub:suite_mask = 256\r\nMETA:stub:bitness = 64\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\n";

std::string crashed_log(const std::string& version, const std::string& type, int n) {
  return "META:stub:version = " + version +
         "\r\nMETA:stub:product = Kestrune\r\nMETA:stub:bitness = 64\r\n"
         "STUB:stub:Contents of python stderr:\r\nTraceback (most recent call last):\r\n"
         "  File \"/run" + std::to_string(n) + "/app.py\", line " + std::to_string(n) +
         ", in main\r\n" + type + ": run " + std::to_string(n) + "\r\nSTUB:stub:Finalizing\r\n";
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
    close_store(&store);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void open() {
    std::string error;
    ASSERT_TRUE(open_store(db, &store, &error)) << error;
  }

  std::string dir, db;
  log_store store;
};

TEST_F(CollectorStore, TheSameLogAgainIsCountedNotStoredTwice) {
  open();
  store_outcome first = store_log(&store, run_log, "10.0.0.1", 1000);
  store_outcome again = store_log(&store, run_log, "10.0.0.2", 2000);
  store_outcome other = store_log(&store, run_log + "more\r\n", "10.0.0.1", 3000);
  EXPECT_EQ(first.result, store_result::stored);
  EXPECT_EQ(again.result, store_result::duplicate);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.uploads, 2);
  EXPECT_EQ(other.result, store_result::stored);

  summary totals;
  ASSERT_TRUE(read_summary(&store, &totals));
  EXPECT_EQ(totals.runs, 2);
  EXPECT_EQ(totals.uploads, 3);

  log_row row;
  std::string text;
  bool found = false;
  ASSERT_TRUE(read_log(&store, first.id, &row, &text, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(row.uploads, 2);
  EXPECT_EQ(row.received, 1000);
  EXPECT_EQ(row.last_received, 2000);
  EXPECT_EQ(row.client, "10.0.0.1");
}

TEST_F(CollectorStore, KeepsTheBytesAndTheFactsOfEachLog) {
  open();
  // Not UTF-8, and a NUL: a log is bytes, and comes back byte for byte.
  std::string odd = run_log + std::string("\xFF\xFE\0tail\r\n", 9);
  store_outcome plain = store_log(&store, odd, "127.0.0.1", 5);
  store_outcome crash = store_log(&store, crashed_log("1.3", "KeyError", 1), "127.0.0.1", 6);

  log_row row;
  std::string text;
  bool found = false;
  ASSERT_TRUE(read_log(&store, plain.id, &row, &text, &found));
  EXPECT_EQ(text, odd);
  EXPECT_EQ(row.size, static_cast<int64_t>(odd.size()));
  EXPECT_EQ(row.product, "Kestrune");
  EXPECT_EQ(row.version, "1.2.0.5");
  EXPECT_EQ(row.major_version, 6);
  EXPECT_EQ(row.minor_version, 1);
  EXPECT_EQ(row.product_type, 1);
  EXPECT_EQ(row.suite_mask, 256);
  EXPECT_EQ(row.bitness, 64);
  EXPECT_FALSE(row.crashed);

  ASSERT_TRUE(read_log(&store, crash.id, &row, &text, &found));
  EXPECT_TRUE(row.crashed);
  EXPECT_EQ(row.exception_type, "KeyError");
  EXPECT_EQ(row.signature, "KeyError | app.py:main");
  EXPECT_FALSE(row.minor_version);

  ASSERT_TRUE(read_log(&store, 999, &row, &text, &found));
  EXPECT_FALSE(found);
}

TEST_F(CollectorStore, GroupsVersionsDaysAndCrashes) {
  open();
  const int64_t day = 86400, monday = 20000 * day;
  store_log(&store, run_log, "a", monday + 10);
  store_log(&store, crashed_log("1.2.0.5", "KeyError", 1), "a", monday + 20);
  store_log(&store, crashed_log("1.3", "KeyError", 2), "a", monday + day);
  store_log(&store, crashed_log("1.3", "KeyError", 3), "a", monday + day + 5);
  store_log(&store, crashed_log("1.3", "ValueError", 4), "a", monday + 2 * day);

  summary totals;
  ASSERT_TRUE(read_summary(&store, &totals));
  EXPECT_EQ(totals.runs, 5);
  EXPECT_EQ(totals.crashed, 4);
  ASSERT_EQ(totals.versions.size(), 2u);
  EXPECT_EQ(totals.versions[0].version, "1.3");  // the one seen last comes first
  EXPECT_EQ(totals.versions[0].runs, 3);
  EXPECT_EQ(totals.versions[1].runs, 2);
  EXPECT_EQ(totals.versions[1].crashed, 1);
  ASSERT_EQ(totals.days.size(), 3u);
  EXPECT_EQ(totals.days[0].day, "2024-10-04");
  EXPECT_EQ(totals.days[0].runs, 2);
  EXPECT_EQ(totals.days[1].crashed, 2);

  std::vector<crash_group> groups;
  ASSERT_TRUE(read_crash_groups(&store, &groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].exception_type, "KeyError");
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].versions, "1.2.0.5, 1.3");
  EXPECT_EQ(groups[0].first_seen, monday + 20);
  EXPECT_EQ(groups[0].last_seen, monday + day + 5);
  EXPECT_EQ(groups[0].example, "KeyError: run 3");

  log_page page;
  log_filter filter;
  filter.signature_id = groups[0].signature_id;
  filter.version = "1.3";
  ASSERT_TRUE(read_logs(&store, filter, &page));
  EXPECT_EQ(page.total, 2);
  page = {};
  filter = {};
  filter.crashed = false;
  ASSERT_TRUE(read_logs(&store, filter, &page));
  EXPECT_EQ(page.total, 1);
  page = {};
  filter = {};
  filter.limit = 2;
  filter.offset = 4;
  ASSERT_TRUE(read_logs(&store, filter, &page));
  EXPECT_EQ(page.total, 5);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].received, monday + 10);  // newest first: the oldest is last
  // A filter value is data, never SQL.
  page = {};
  filter = {};
  filter.product = "x' OR '1'='1";
  ASSERT_TRUE(read_logs(&store, filter, &page));
  EXPECT_EQ(page.total, 0);
}

TEST_F(CollectorStore, IsInWalModeSoThatReadersDoNotWaitForWriters) {
  open();
  store_log(&store, run_log, "a", 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* mode = nullptr;
  sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  // Another connection in the middle of a write: the store still reads.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO logs SELECT * FROM logs WHERE 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  summary totals;
  EXPECT_TRUE(read_summary(&store, &totals));
  EXPECT_EQ(totals.runs, 1);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST_F(CollectorStore, RefusesFilesThatAreNoStore) {
  std::string error;
  EXPECT_FALSE(open_store(dir, &store, &error));  // a folder
  EXPECT_NE(error.find(dir), std::string::npos);
  EXPECT_FALSE(open_store(dir + "/missing/logs.db", &store, &error));
  std::ofstream(db) << "this is a text file, not a database, and long enough to be read\n";
  EXPECT_FALSE(open_store(db, &store, &error));
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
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

TEST_F(CollectorStore, AFullDiskRefusesTheLogAndLosesNothingStored) {
  ASSERT_TRUE(private_mounts()) << "cannot make a private mount namespace";
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
  open();
  ASSERT_EQ(store_log(&store, run_log, "a", 1).result, store_result::stored);

  // Fill the file system to the last block.
  std::string filler_path = dir + "/filler";
  {
    std::ofstream filler(filler_path, std::ios::binary);
    std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  store_outcome refused = store_log(&store, run_log + big, "a", 2);
  EXPECT_EQ(refused.result, store_result::unavailable);
  EXPECT_FALSE(refused.error.empty());

  summary totals;
  ASSERT_TRUE(read_summary(&store, &totals));
  EXPECT_EQ(totals.runs, 1);

  // With room again, the same log goes in: the launcher's next try.
  fs::remove(filler_path);
  EXPECT_EQ(store_log(&store, run_log + big, "a", 3).result, store_result::stored);
  close_store(&store);
  umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(CollectorStore, AReadOnlyDatabaseIsReadButRefusesEveryLog) {
  open();
  store_outcome kept = store_log(&store, run_log, "a", 1);
  close_store(&store);
  // A collector that ends without closing the database leaves its
  // write-ahead log and index beside it, which a reader of a read-only copy
  // needs.
  pid_t child = fork();
  if (child == 0) {
    sqlite3* left_open = nullptr;
    bool ok = sqlite3_open(db.c_str(), &left_open) == SQLITE_OK &&
              sqlite3_exec(left_open, "SELECT count(*) FROM logs", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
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
  ASSERT_EQ(mount(nullptr, view.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

  std::string error;
  ASSERT_TRUE(open_store(view + "/logs.db", &store, &error)) << error;
  EXPECT_TRUE(store.read_only);
  store_outcome refused = store_log(&store, run_log + "new\r\n", "a", 2);
  EXPECT_EQ(refused.result, store_result::unavailable);
  log_row row;
  std::string text;
  bool found = false;
  EXPECT_TRUE(read_log(&store, kept.id, &row, &text, &found));
  EXPECT_TRUE(found);
  close_store(&store);
  umount2(view.c_str(), MNT_DETACH);
}

}  // namespace
