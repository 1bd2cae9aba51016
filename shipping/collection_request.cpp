#include "shipping/collection_request.h"

#include <cstdio>

#include "platform/http_post.h"

namespace {

// Statuses by which a server asks to be tried again later, and a proxy's
// demand for credentials: the log has reached no collector.
bool refused(uint32_t status) {
  return status >= 500 || status == 429 || status == 408 || status == 407;
}

}  // namespace

platform::error_code post_log_data(const char16_t* host, const char16_t* path,
                                   const char* log_name, const void* body, uint32_t length) {
  char content_length[32];
  std::snprintf(content_length, sizeof content_length, "Content-Length: %u", unsigned{length});
  char name_line[64] = "";
  if (log_name != nullptr) {
    int n = std::snprintf(name_line, sizeof name_line, "X-Log-Name: %s", log_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name_line)
      return platform::ERROR_INVALID_PARAMETER;
  }
  const char* headers[] = {"Content-Type: application/octet-stream", content_length, name_line};

  platform::http_request request{.host = host,
                                 .path = path,
                                 .user_agent = "agent",
                                 .headers = headers,
                                 .header_count = log_name != nullptr ? 3u : 2u,
                                 .body = body,
                                 .body_length = length};
  uint32_t status = 0;
  platform::error_code result = platform::http_post(request, &status);
  if (result != platform::ERROR_SUCCESS) return result;
  return refused(status) ? ERROR_LOG_NOT_ACCEPTED : platform::ERROR_SUCCESS;
}

bool server_unreachable(platform::error_code result) {
  return result == platform::ERROR_INTERNET_NAME_NOT_RESOLVED ||
         result == platform::ERROR_INTERNET_CANNOT_CONNECT ||
         result == platform::ERROR_INTERNET_TIMEOUT;
}
