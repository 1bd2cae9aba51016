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
    case transport_failure::certificate_date_invalid: return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case transport_failure::certificate_name_invalid: return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case transport_failure::certificate_untrusted: return ERROR_INTERNET_INVALID_CA;
    case transport_failure::certificate_revoked: return ERROR_INTERNET_SEC_CERT_REVOKED;
    case transport_failure::certificate_invalid: return ERROR_INTERNET_SEC_CERT_ERRORS;
    // A Windows build checks its pin once the system's checks are waived,
    // and refuses the certificate as invalid.
    case transport_failure::pin_mismatch: return ERROR_INTERNET_SEC_INVALID_CERT;
    case transport_failure::handshake_failed: return ERROR_INTERNET_SECURE_FAILURE;
    // What Windows says when its secure-channel library does not load.
    case transport_failure::secure_channel_unavailable:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  }
  return ERROR_INTERNET_CONNECTION_ABORTED;
}

bool secure_channel_failure(platform::error_code result) {
  switch (result) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SECURE_FAILURE: return true;
    default: return false;
  }
}

}  // namespace shipping
