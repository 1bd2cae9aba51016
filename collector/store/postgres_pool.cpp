#include "collector/store/postgres_pool.h"

#include <poll.h>

#include <utility>

namespace {

// An idle connection has nothing to read unless the server said goodbye (a
// shutdown or a terminated backend sends its reason, then closes). Anything
// readable then means a new connection: reading the goodbye does not always
// mark the connection bad before the next statement fails on it.
bool still_sound(PGconn* connection) {
  if (PQstatus(connection) != CONNECTION_OK) return false;
  pollfd ready{PQsocket(connection), POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

}  // namespace

postgres_pool::postgres_pool(std::string uri, size_t size)
    : uri_(std::move(uri)), size_(size == 0 ? 1 : size) {}

postgres_pool::lease::lease(postgres_pool* pool, pq_connection connection)
    : pool_(pool), connection_(std::move(connection)) {}

postgres_pool::lease::lease(lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}

postgres_pool::lease::~lease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_));
}

postgres_pool::lease postgres_pool::acquire(std::string* error, std::chrono::milliseconds wait) {
  std::unique_lock hold(lock_);
  auto available = [this] { return !idle_.empty() || open_ < size_; };
  bool got = available();
  if (!got) {
    ++waiting_;
    got = returned_.wait_for(hold, wait, available);
    --waiting_;
  }
  if (!got) {
    *error = "all " + std::to_string(size_) + " database connections are busy";
    return {};
  }
  pq_connection connection;
  if (!idle_.empty()) {
    connection = std::move(idle_.back());
    idle_.pop_back();
  } else {
    ++open_;
  }
  hold.unlock();
  if (connection && !still_sound(connection.get())) connection.reset();
  if (!connection) connection = pq_connect(uri_, error);
  if (!connection) {
    hold.lock();
    --open_;
    returned_.notify_one();
    return {};
  }
  return lease(this, std::move(connection));
}

size_t postgres_pool::waiting() {
  std::lock_guard hold(lock_);
  return waiting_;
}

void postgres_pool::give_back(pq_connection connection) {
  // A connection inside a transaction (an error path that did not end it)
  // or broken is not lent again.
  bool reusable = PQstatus(connection.get()) == CONNECTION_OK &&
                  PQtransactionStatus(connection.get()) == PQTRANS_IDLE;
  if (!reusable) connection.reset();
  std::lock_guard hold(lock_);
  if (reusable) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  returned_.notify_one();
}
