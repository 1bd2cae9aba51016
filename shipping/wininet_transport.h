// The upload transport on the system's own HTTP client (WinINet): the
// proxy from the system's settings, no redirect followed, no cookie, cache
// or dialog, and nothing kept between requests.
#pragma once
#include "shipping/http_transport.h"

namespace shipping {

class wininet_transport final : public http_transport {
 public:
  // `secure`: HTTP inside TLS (an https:// destination), the server's
  // certificate checked by the system as its browser checks it: trusted,
  // within its dates and naming the host, none of those checks waived.
  explicit wininet_transport(bool secure = false) : secure_(secure) {}

  // Failures: invalid_url and invalid_header for a host, path or header
  // line refused before anything is sent; otherwise WinINet's own codes,
  // read through failure_of_wininet_code (a certificate's among them).
  transport_result post(const http_request& request) override;

 private:
  bool secure_;
};

}  // namespace shipping
