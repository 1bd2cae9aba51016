// Bytes that the server holds of one kind (bodies being received or stored,
// pages' answers until sent) within a limit, shared among the clients'
// networks: while other networks hold some, a network may take no more
// than its share, the limit divided among the networks that hold some; a
// network alone may take all of it, so that launchers behind one NAT, or
// every upload through one front proxy, are never held back for being one
// network. The event loop's thread alone uses it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

class shared_budget {
 public:
  void set_limit(uint64_t limit) { limit_ = limit; }

  // Takes `size` bytes for `network`: within the limit and its share, or,
  // when `alone_may_exceed`, also when nothing at all is held (so that one
  // answer larger than the limit can still be given).
  bool take(const std::string& network, uint64_t size, bool alone_may_exceed = false);
  void give_back(const std::string& network, uint64_t size);

  // When `network` would be within its share with `size` more: the network
  // that holds the most over its own share, whose bytes would make room.
  std::optional<std::string> over_share(const std::string& network, uint64_t size) const;

 private:
  // The limit divided among the networks holding bytes, and `network`.
  uint64_t share(const std::string& network) const;
  uint64_t holding(const std::string& network) const;

  uint64_t limit_ = 0, held_ = 0;
  std::unordered_map<std::string, uint64_t> by_network_;
};
