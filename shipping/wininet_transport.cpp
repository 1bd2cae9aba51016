// The POST on WinINet. The time-outs are set on the request's handle, the
// one where every WinINet applies them (wine ignores those of the session's
// handle). The answer is read as the socket transport reads it: the head
// that WinINet gives back as it came (HTTP_QUERY_RAW_HEADERS_CRLF, the
// final answer's), then the first bytes of the body, both through
// parse_answer, so that every transport gives the same answer for the same
// bytes.
#include "shipping/wininet_transport.h"

#include <string>

#include "shipping/http_answer.h"
#include "shipping/request_head.h"
#include "shipping/request_text.h"

// After the core's headers: windows.h and wininet.h define some of their
// names as macros.
#include <windows.h>
#include <wininet.h>

namespace shipping {
namespace {

// Closes a WinINet handle once, on every path.
class internet_handle {
 public:
  explicit internet_handle(HINTERNET handle) : handle_(handle) {}
  ~internet_handle() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
  }
  internet_handle(const internet_handle&) = delete;
  internet_handle& operator=(const internet_handle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

std::wstring widened(std::string_view text) { return std::wstring(text.begin(), text.end()); }

transport_failure last_failure() { return failure_of_wininet_code(GetLastError()); }

// The head as WinINet keeps it, or empty when it has none.
std::string raw_head(HINTERNET request) {
  DWORD size = 0;
  HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
  if (size == 0) return "";
  std::string head(size, '\0');
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, head.data(), &size, nullptr))
    return "";
  head.resize(size);
  return head;
}

// The final answer's head and the first bytes of its body.
transport_failure read_answer(HINTERNET request, http_answer* answer) {
  std::string text = raw_head(request);
  answer_state state = parse_answer(text, answer);
  if (state == answer_state::incomplete || state == answer_state::invalid)
    return transport_failure::invalid_response;
  while (state == answer_state::head) {
    char chunk[answer_body_prefix];
    DWORD n = 0;
    if (!InternetReadFile(request, chunk, sizeof chunk, &n) || n == 0) break;
    text.append(chunk, n);
    state = parse_answer(text, answer);
  }
  return transport_failure::none;
}

// No redirect followed, no cookie, cache, dialog or authentication, and
// with `secure` TLS, none of the certificate's checks waived.
DWORD request_flags(bool secure) {
  return INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD |
         INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
         INTERNET_FLAG_NO_AUTH | (secure ? INTERNET_FLAG_SECURE : 0);
}

}  // namespace

transport_result wininet_transport::post(const http_request& request) {
  transport_result out;
  request_target target;
  out.failure = check_request(
      request, secure_ ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT, &target);
  if (out.failure != transport_failure::none) return out;
  // WinINet writes the Content-Length of the body it sends itself.
  std::string lines;
  for (const std::string& line : request.headers) {
    if (line.size() < 15 || _strnicmp(line.c_str(), "Content-Length:", 15) != 0)
      lines += line + "\r\n";
  }

  internet_handle session(InternetOpenW(widened(request.user_agent).c_str(),
                                        INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (session.get() == nullptr) {
    out.failure = last_failure();
    return out;
  }
  std::wstring server = widened(unbracketed(target.host));
  internet_handle connection(InternetConnectW(session.get(), server.c_str(), request.port, nullptr,
                                              nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.get() == nullptr) {
    out.failure = last_failure();
    return out;
  }
  const wchar_t* accept[] = {L"*/*", nullptr};
  internet_handle post(HttpOpenRequestW(
      connection.get(), L"POST", widened(target.path).c_str(), L"HTTP/1.1", nullptr, accept,
      request_flags(secure_), 0));
  if (post.get() == nullptr) {
    out.failure = last_failure();
    return out;
  }
  DWORD connect_ms = request.connect_timeout_ms, stall_ms = request.stall_timeout_s * 1000;
  InternetSetOptionW(post.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms, sizeof connect_ms);
  InternetSetOptionW(post.get(), INTERNET_OPTION_SEND_TIMEOUT, &stall_ms, sizeof stall_ms);
  InternetSetOptionW(post.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &stall_ms, sizeof stall_ms);
  if (!HttpSendRequestA(post.get(), lines.c_str(), static_cast<DWORD>(lines.size()),
                        const_cast<void*>(request.body), request.body_length)) {
    out.failure = last_failure();
    return out;
  }
  out.failure = read_answer(post.get(), &out.answer);
  // WinINet gives the answer only once it has sent the whole request.
  out.answer.sent_whole = out.failure == transport_failure::none;
  return out;
}

}  // namespace shipping
