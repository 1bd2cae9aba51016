#include "shipping/collection_request.h"

#include <string>

#include "protocol/log_protocol.h"

namespace {

// Statuses by which a server asks to be tried again later, and a proxy's
// demand for credentials: the log has reached no collector.
bool refused(uint32_t status) {
  return status >= 500 || status == 429 || status == 408 || status == 407;
}

}  // namespace

platform::error_code post_log_data(shipping::http_transport& transport, const char16_t* host,
                                   const char16_t* path, const char* log_name, const void* body,
                                   uint32_t length, uint32_t logs_dropped,
                                   shipping::http_answer* answer) {
  shipping::http_request request{.host = host,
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
  shipping::transport_result result = transport.post(request);
  if (answer != nullptr) {
    *answer = result.failure == shipping::transport_failure::none ? result.answer
                                                                   : shipping::http_answer{};
  }
  if (result.failure != shipping::transport_failure::none) {
    return shipping::wininet_code(result.failure);
  }
  return refused(result.answer.status) ? ERROR_LOG_NOT_ACCEPTED : platform::ERROR_SUCCESS;
}

bool server_unreachable(platform::error_code result) {
  return result == shipping::ERROR_INTERNET_NAME_NOT_RESOLVED ||
         result == shipping::ERROR_INTERNET_CANNOT_CONNECT ||
         result == shipping::ERROR_INTERNET_TIMEOUT;
}
