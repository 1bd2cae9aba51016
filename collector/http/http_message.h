// A request and its answer as the collector's handlers see them, whatever
// HTTP library carries them: every field of a request comes from the client.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using text_pairs = std::vector<std::pair<std::string, std::string>>;

struct http_request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  text_pairs query;  // decoded, in the order sent
  text_pairs headers;
  std::string body;
  std::string client;  // the peer's address

  // The first header of that name (compared without case), or null.
  const std::string* header(std::string_view name) const;
  // How many headers of that name there are.
  size_t header_count(std::string_view name) const;
  // The first query parameter of that name, or null.
  const std::string* param(std::string_view name) const;
};

struct http_response {
  int status = 200;
  std::string content_type;
  std::string body;
  text_pairs headers;
  // Instead of `body`, one too large to hold: `stream_size` bytes that
  // `next_piece` gives a piece at a time (each call puts the next in its
  // argument; false when it cannot), each at most `piece_bound` bytes. It
  // may wait on the store, so the HTTP layer calls it away from the
  // connections it serves.
  uint64_t stream_size = 0, piece_bound = 0;
  std::function<bool(std::string* piece)> next_piece;
};
