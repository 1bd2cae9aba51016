/*
 * Chooses the sentence for a failed upload by going from the most telling evidence to the least.
 * An answer's status decides alone when there is one; otherwise the result code is tried as a
 * secure channel's failure, then as an unusable address, and last as an unreachable collector,
 * which is told only for a secure destination.
 */
#include "shipping/failure_reason.h"

#include "protocol/log_protocol.h"
#include "shipping/collection_request.h"

namespace shipping {
namespace {

// Null means that the code is not one of these, and lets failure_reason go on to its other cases.
const char* secure_failure_text(platform::error_code result) {
  switch (result) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "the collector's certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "the collector's certificate does not name its host";
    case ERROR_INTERNET_INVALID_CA:
      return "the collector's certificate is not signed by an authority that this machine trusts";
    case ERROR_INTERNET_SEC_CERT_REVOKED: return "the collector's certificate was revoked";
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "whether the collector's certificate was revoked could not be checked";
    case ERROR_INTERNET_SEC_CERT_ERRORS: return "the collector's certificate cannot be used";
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "the collector's public key is not the one that __logging_pin names";
    case ERROR_INTERNET_SECURE_FAILURE:
      return "no secure channel could be agreed on with the collector (TLS 1.2 or later)";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "this machine's OpenSSL (libssl.so.3) could not be loaded";
    default: return nullptr;
  }
}

}  // namespace

std::string failure_reason(platform::error_code result, const http_answer& answer, bool secure) {
  const std::string code = " (" + std::to_string(result) + ")";
  if (answer.status != 0) {
    // Tested before `secure` is looked at, so a refused key is told over plain HTTP too.
    if (upload_key_refused(answer)) {
      return "the collector refused the product's upload key (401 " +
             std::string(protocol::refused_key_token) + ")";
    }
    // Other statuses, such as 500, give no sentence even over a secure channel.
    return secure && (answer.status == 503 || answer.status == 429)
               ? "the collector asked to wait (" + std::to_string(answer.status) + ")"
               : "";
  }
  // The number goes at the end, as in "has expired or is not yet valid (12037)".
  if (const char* text = secure_failure_text(result)) return text + code;
  if (result == ERROR_INTERNET_INVALID_URL) return "the logging host or path cannot be used" + code;
  if (!secure || !server_unreachable(result)) return "";
  // Reached only for codes that server_unreachable accepts; the timeout is picked out before the
  // general sentence.
  if (result == ERROR_INTERNET_TIMEOUT) return "the collector did not answer in time" + code;
  return "the collector could not be reached" + code;
}

}  // namespace shipping
