#include "shipping/http_transport.h"

#include "shipping/ascii_text.h"

namespace shipping {

const std::string* http_answer::header(std::string_view name) const {
  for (const auto& [given, value] : headers) {
    if (same_ascii_text(given, name)) return &value;
  }
  return nullptr;
}

platform::error_code wininet_code(transport_failure failure) {
  switch (failure) {
    case transport_failure::none: return platform::ERROR_SUCCESS;
    case transport_failure::invalid_url: return ERROR_INTERNET_INVALID_URL;
    case transport_failure::invalid_header: return platform::ERROR_INVALID_PARAMETER;
    case transport_failure::unrecognized_scheme: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case transport_failure::name_not_resolved: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case transport_failure::cannot_connect: return ERROR_INTERNET_CANNOT_CONNECT;
    case transport_failure::timeout: return ERROR_INTERNET_TIMEOUT;
    case transport_failure::connection_aborted: return ERROR_INTERNET_CONNECTION_ABORTED;
    case transport_failure::connection_reset: return ERROR_INTERNET_CONNECTION_RESET;
    case transport_failure::invalid_response: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case transport_failure::out_of_memory: return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_INTERNET_CONNECTION_ABORTED;
}

}  // namespace shipping
