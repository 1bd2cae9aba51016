// The PostgreSQL store on a real server of the test's own: what only this
// store has (a schema shared by several collectors, a bounded pool of
// connections, a server that goes away and comes back).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/intake/received_log.h"
#include "collector/store/postgres_connection.h"
#include "collector/store/postgres_log_store.h"
#include "collector/store/postgres_pool.h"
#include "support/postgres_server.h"

namespace {

// A log as the upload handler hands it over.
received_log received(const std::string& text) {
  received_log log;
  EXPECT_TRUE(read_text(text, 64u << 20, &log));
  return log;
}

const received_log run_log = received(
    "META:stub:version = 1.2.0.5\r\nMETA:stub:product = Kestrune\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\nSTUB:stub:Closing log\r\n");
const received_log other_log = received(
    "META:stub:version = 1.2.0.6\r\nMETA:stub:product = Kestrune\r\n"
    "STUB:stub:Setting working directory to: /opt/kestrune\r\nSTUB:stub:Closing log\r\n");

// Which --db is PostgreSQL, and how a URI is named in messages: never with
// its password.
TEST(PostgresUri, SelectsTheStoreAndIsNamedWithoutItsPassword) {
  struct row {
    const char* db;
    bool postgres;
  } rows[] = {{"postgresql://db.internal/logs", true}, {"postgres:///logs", true},
              {"collector.db", false}, {"/var/lib/postgresql/logs.db", false},
              {"postgresql:logs", false}};
  for (const row& r : rows) EXPECT_EQ(is_postgres_uri(r.db), r.postgres) << r.db;
  std::string shown = pq_describe("postgresql://collector:s3cret@db.internal:5433/logs");
  EXPECT_EQ(shown, "PostgreSQL database logs on db.internal:5433 as collector");
  EXPECT_EQ(pq_describe("postgresql://collector@db/logs?password=s3cret").find("s3cret"),
            std::string::npos);
}

class PostgresStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new postgres_server({"fsync=off"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server->uri().empty()) << "the PostgreSQL server did not start";
    static int made = 0;
    uri = server->create_database("store_" + std::to_string(++made));
    ASSERT_FALSE(uri.empty());
  }

  // The URI of another database of the server, as `user`.
  std::string server_uri(const std::string& name, const std::string& user) {
    const std::string& base = server->uri();
    std::string host = base.substr(base.find("?host="), base.find("&user=") - base.find("?host="));
    return "postgresql:///" + name + host + "&user=" + user;
  }

  // Runs `sql` on the test's database as a client of its own.
  void run(const std::string& sql, const std::string& as = "") {
    std::string error;
    pq_connection db = pq_connect(as.empty() ? uri : as, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(pq_run(db.get(), sql.c_str(), &error)) << error;
  }

  static postgres_server* server;
  std::string uri;
};

postgres_server* PostgresStore::server = nullptr;

TEST_F(PostgresStore, CollectorsStartingTogetherMakeOneSchema) {
  std::vector<std::thread> starts;
  std::vector<std::unique_ptr<log_store>> stores(4);
  for (auto& store : stores) {
    starts.emplace_back([&] {
      std::string error;
      store = open_postgres_store(uri, 2, &error);
      if (!store) ADD_FAILURE() << error;
    });
  }
  for (auto& start : starts) start.join();
  ASSERT_TRUE(stores[0] && stores[3]);
  EXPECT_EQ(stores[0]->store_log(run_log, "a", 1).result, store_result::stored);
  EXPECT_EQ(stores[3]->store_log(run_log, "b", 2).result, store_result::duplicate);
}

TEST_F(PostgresStore, RefusesWhatItCannotUse) {
  std::string error;
  ASSERT_TRUE(open_postgres_store(uri, 1, &error)) << error;
  run("UPDATE collector_schema SET version = version + 1");
  run("CREATE DATABASE latin ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  struct refusal {
    std::string uri, reason;
  } cases[] = {
      {uri, "schema version " + std::to_string(postgres_schema_version + 1) +
                ", this collector knows " + std::to_string(postgres_schema_version)},
      // Text is sent as UTF-8: a database that cannot hold all of it.
      {server_uri("latin", "postgres"), "encoding is LATIN1"},
      // No server: refused at once, with the place it looked.
      {"postgresql:///logs?host=/nonexistent&user=postgres", "/nonexistent"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(open_postgres_store(c.uri, 1, &error)) << c.uri;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A database whose locale is not "C" counts spaces past ASCII as spaces
// when it reads a query: a search holding one is still words, not syntax.
TEST_F(PostgresStore, ASearchIsWordsWhateverTheDatabasesLocale) {
  run("CREATE DATABASE unicode ENCODING 'UTF8' LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8' "
      "TEMPLATE template0");
  std::string error;
  std::unique_ptr<log_store> store = open_postgres_store(server_uri("unicode", "postgres"), 1,
                                                         &error);
  ASSERT_TRUE(store) << error;
  const std::string ideographic_space = "\xE3\x80\x80";
  ASSERT_EQ(store->store_log(received("STUB:stub:report" + ideographic_space +
                                      "monthly\r\nSTUB:stub:Closing log\r\n"),
                             "a", 1)
                .result,
            store_result::stored);
  auto matches = [&](const std::string& words) {
    log_filter filter;
    filter.search = words;
    log_page page;
    EXPECT_TRUE(store->read_logs(filter, &page)) << words;
    return page.total;
  };
  EXPECT_EQ(matches("report" + ideographic_space + "monthly"), 1);
  EXPECT_EQ(matches("report" + ideographic_space + "yearly"), 0);
}

TEST_F(PostgresStore, NoMoreConnectionsThanThePoolHolds) {
  postgres_pool pool(uri, 2);
  std::string error;
  std::optional<postgres_pool::lease> first(pool.acquire(&error));
  postgres_pool::lease second = pool.acquire(&error);
  ASSERT_TRUE(*first && second) << error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.acquire(&error, std::chrono::milliseconds(200)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  // One given back is lent again, to a caller already waiting: the pool
  // counts it among its waiters before the connection comes back.
  PGconn* given = first->get();
  std::optional<postgres_pool::lease> third;
  std::string third_error;
  std::thread caller([&] { third.emplace(pool.acquire(&third_error)); });
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool was_waiting = pool.waiting() == 1;
  first.reset();
  caller.join();
  EXPECT_TRUE(was_waiting);
  ASSERT_TRUE(third && *third) << third_error;
  EXPECT_EQ(third->get(), given);
  EXPECT_EQ(pool.waiting(), 0u);
}

TEST_F(PostgresStore, AServerThatGoesAwayIsUnavailableThenUsedAgain) {
  std::string error;
  std::unique_ptr<log_store> store = open_postgres_store(uri, 2, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_EQ(store->store_log(run_log, "a", 1).result, store_result::stored);

  // Restarted while the store was idle: its connections to the old server
  // are not used again, and the next upload is stored at once.
  ASSERT_TRUE(server->stop() && server->start());
  EXPECT_EQ(store->store_log(run_log, "a", 2).result, store_result::duplicate);

  ASSERT_TRUE(server->stop());
  store_outcome refused = store->store_log(other_log, "a", 3);
  EXPECT_EQ(refused.result, store_result::unavailable);
  EXPECT_FALSE(refused.error.empty());
  summary totals;
  EXPECT_FALSE(store->read_summary(&totals));

  // The same store, without reopening: its connections are made again.
  ASSERT_TRUE(server->start());
  EXPECT_EQ(store->store_log(other_log, "a", 4).result, store_result::stored);
  totals = {};
  ASSERT_TRUE(store->read_summary(&totals));
  EXPECT_EQ(totals.runs, 2);
  EXPECT_EQ(totals.uploads, 3);
}

}  // namespace
