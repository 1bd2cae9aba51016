// A bounded pool of connections to one PostgreSQL database. Connections are
// made when first needed, at most `size` at once (the server's worker
// threads, so that no request waits for a connection another thread could
// have made). A connection that the server closed (it restarted, or went
// away) is dropped and made again at the next use: the collector recovers
// without a restart.
#pragma once
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "collector/store/postgres_connection.h"

class postgres_pool {
 public:
  postgres_pool(std::string uri, size_t size);
  postgres_pool(const postgres_pool&) = delete;
  postgres_pool& operator=(const postgres_pool&) = delete;

  // One connection, the caller's until the lease goes; then back in the
  // pool, unless it is broken or was left inside a transaction.
  class lease {
   public:
    lease() = default;
    lease(lease&& other) noexcept;
    lease& operator=(lease&&) = delete;
    ~lease();
    PGconn* get() const { return connection_.get(); }
    explicit operator bool() const { return connection_ != nullptr; }

   private:
    friend class postgres_pool;
    lease(postgres_pool* pool, pq_connection connection);
    postgres_pool* pool_ = nullptr;
    pq_connection connection_;
  };

  // A sound connection: an idle one, a new one while fewer than `size` are
  // open, or the next one given back within `wait`. An empty lease, with
  // the reason in `error`, when none can be had.
  lease acquire(std::string* error, std::chrono::milliseconds wait = std::chrono::seconds(10));

  // How many callers of acquire wait for a connection now.
  size_t waiting();

 private:
  void give_back(pq_connection connection);

  const std::string uri_;
  const size_t size_;
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<pq_connection> idle_;
  size_t open_ = 0;  // idle and lent
  size_t waiting_ = 0;
};
