#include "shipping/collection_request.h"

#include <cstdio>
#include <string>

#include "protocol/log_protocol.h"
#include "shipping/sha256.h"

namespace {

using shipping::http_answer;

// A collector's word that it has the log: a 200 to the whole request that
// names the digest of what was sent, or, from a collector that does not
// mark its answers yet, one whose body says that it stored the log. A
// portal's or a proxy's 200 says neither.
bool stored(const http_answer& answer, const void* body, uint32_t length) {
  if (answer.status != 200 || !answer.sent_whole) return false;
  if (const std::string* mark = answer.header(protocol::stored_header)) {
    return *mark == protocol::stored_digest_prefix + shipping::sha256_hex(body, length);
  }
  return answer.body.starts_with(protocol::stored_body) ||
         answer.body.starts_with(protocol::repeat_body);
}

// A collector's final refusal: the same upload would be refused again. It
// stands even before the body was sent whole: a log too large is refused
// from the request's head.
bool refused_for_good(const http_answer& answer) {
  return answer.status >= 400 && answer.status < 500 &&
         answer.header(protocol::refused_header) != nullptr && !upload_key_refused(answer);
}

}  // namespace

bool upload_key_refused(const http_answer& answer) {
  const std::string* reason = answer.header(protocol::refused_header);
  return answer.status == 401 && reason != nullptr && *reason == protocol::refused_key_token;
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '%') {
      out += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      out += escape;
    }
  }
  return out;
}

platform::error_code post_log_data(shipping::http_transport& transport,
                                   const shipping::destination& to, const char16_t* path,
                                   const char* log_name, const void* body, uint32_t length,
                                   uint32_t logs_dropped, shipping::http_answer* answer,
                                   const shipping::product_key* key) {
  shipping::http_request request{.host = to.host.c_str(),
                                 .port = to.port,
                                 .path = path,
                                 .user_agent = "agent",
                                 .headers = {"Content-Type: application/octet-stream",
                                             "Content-Length: " + std::to_string(length)},
                                 .body = body,
                                 .body_length = length};
  if (log_name != nullptr) {
    request.headers.push_back(std::string(protocol::run_name_header) + ": " + log_name);
  }
  if (logs_dropped != 0) {
    request.headers.push_back(std::string(protocol::dropped_logs_header) + ": " +
                              std::to_string(logs_dropped));
  }
  if (key != nullptr) {
    request.headers.push_back(std::string(protocol::upload_key_header) + ": " +
                              std::string(key->key));
    request.headers.push_back(std::string(protocol::product_header) + ": " +
                              percent_encoded(key->product));
  }
  shipping::transport_result result = transport.post(request);
  if (answer != nullptr) {
    *answer = result.failure == shipping::transport_failure::none ? result.answer
                                                                   : shipping::http_answer{};
  }
  if (result.failure != shipping::transport_failure::none) {
    return shipping::wininet_code(result.failure);
  }
  const http_answer& head = result.answer;
  if (stored(head, body, length) || refused_for_good(head)) return platform::ERROR_SUCCESS;
  return ERROR_LOG_NOT_ACCEPTED;
}

bool server_unreachable(platform::error_code result) {
  return result == shipping::ERROR_INTERNET_NAME_NOT_RESOLVED ||
         result == shipping::ERROR_INTERNET_CANNOT_CONNECT ||
         result == shipping::ERROR_INTERNET_TIMEOUT;
}
