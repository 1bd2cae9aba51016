/*
 * Looks up answer headers and translates between transport failures and WinINet codes. The three
 * translating functions search one table, so a failure added there is known to all of them, and
 * they differ only in which column they match and what they return for no match.
 */
#include "shipping/http_transport.h"

#include "shipping/ascii_text.h"

namespace shipping {

// The pointer leads into `headers`, so it holds only while the answer lives and that list is
// unchanged.
const std::string* http_answer::header(std::string_view name) const {
  for (const auto& [given, value] : headers) {
    if (same_ascii_text(given, name)) return &value;
  }
  return nullptr;
}

namespace {

// The one table between transport results and WinINet's codes, read in
// both directions, and which of them are a secure channel's.
struct failure_code {
  transport_failure failure;
  platform::error_code code;
  // Rows that leave this out are failures that plain HTTP can have as well.
  bool secure = false;
};
// Each failure and each code stands in one row, which makes the table readable both ways:
// pin_mismatch gives 12169, and 12169 gives pin_mismatch. Were a code repeated, the searches by
// code would stop at its first row.
constexpr failure_code failure_codes[] = {
    {transport_failure::none, platform::ERROR_SUCCESS},
    {transport_failure::invalid_url, ERROR_INTERNET_INVALID_URL},
    {transport_failure::invalid_header, platform::ERROR_INVALID_PARAMETER},
    {transport_failure::unrecognized_scheme, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    {transport_failure::name_not_resolved, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {transport_failure::cannot_connect, ERROR_INTERNET_CANNOT_CONNECT},
    {transport_failure::timeout, ERROR_INTERNET_TIMEOUT},
    {transport_failure::connection_aborted, ERROR_INTERNET_CONNECTION_ABORTED},
    {transport_failure::connection_reset, ERROR_INTERNET_CONNECTION_RESET},
    {transport_failure::invalid_response, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {transport_failure::out_of_memory, platform::ERROR_NOT_ENOUGH_MEMORY},
    {transport_failure::certificate_date_invalid, ERROR_INTERNET_SEC_CERT_DATE_INVALID, true},
    {transport_failure::certificate_name_invalid, ERROR_INTERNET_SEC_CERT_CN_INVALID, true},
    {transport_failure::certificate_untrusted, ERROR_INTERNET_INVALID_CA, true},
    {transport_failure::certificate_revoked, ERROR_INTERNET_SEC_CERT_REVOKED, true},
    {transport_failure::certificate_revocation_unknown, ERROR_INTERNET_SEC_CERT_REV_FAILED, true},
    {transport_failure::certificate_invalid, ERROR_INTERNET_SEC_CERT_ERRORS, true},
    // A Windows build checks its pin once the system's checks are waived,
    // and refuses the certificate as invalid.
    {transport_failure::pin_mismatch, ERROR_INTERNET_SEC_INVALID_CERT, true},
    {transport_failure::handshake_failed, ERROR_INTERNET_SECURE_FAILURE, true},
    // What Windows says when its secure-channel library does not load.
    {transport_failure::secure_channel_unavailable, ERROR_INTERNET_SECURITY_CHANNEL_ERROR, true},
};

}  // namespace

platform::error_code wininet_code(transport_failure failure) {
  for (const failure_code& entry : failure_codes) {
    if (entry.failure == failure) return entry.code;
  }
  // Each present enumerator has a row, so this serves only a value added without one. It is not
  // zero, so such a failure cannot pass for success.
  return ERROR_INTERNET_CONNECTION_ABORTED;
}

bool secure_channel_failure(platform::error_code result) {
  for (const failure_code& entry : failure_codes) {
    // Success has a row too, and gives false like the plain failures.
    if (entry.code == result) return entry.secure;
  }
  return false;
}

transport_failure failure_of_wininet_code(platform::error_code code) {
  for (const failure_code& entry : failure_codes) {
    if (entry.code == code) return entry.failure;
  }
  // An unknown code does not survive the round trip: it becomes connection_aborted, which
  // wininet_code turns into 12030. Zero is in the table and gives none.
  return transport_failure::connection_aborted;
}

}  // namespace shipping
