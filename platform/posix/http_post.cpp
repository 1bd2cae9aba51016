// The POST through libcurl's easy interface: one handle per request, nothing
// kept or reused between requests. The library, with the thirty-odd
// libraries it brings, is loaded at the first request rather than at every
// start: most of a run never needs it before its exit.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/http_post.h"
#include "platform/posix/system.h"
#include "platform/utf.h"

namespace platform::posix {
namespace {

bool name_char(wchar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.' || c == u'_';
}

bool address_char(wchar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
         c == u':' || c == u'.';
}

// The host comes from configuration and goes into a URL: only a plain name
// or a bracketed IPv6 address passes, so that it cannot bring in a user
// name, a port, a path or a query, nor a character that an internationalised
// name would map onto one of those.
bool host_allowed(const wchar* host) {
  size_t n = wide_length(host);
  bool literal = n > 0 && host[0] == u'[';
  if (literal && (n < 3 || host[n - 1] != u']')) return false;
  size_t first = literal ? 1 : 0, end = literal ? n - 1 : n;
  if (first == end) return false;
  for (size_t i = first; i < end; ++i) {
    if (!(literal ? address_char(host[i]) : name_char(host[i]))) return false;
  }
  return true;
}

bool lone_surrogate(const wchar* text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    wchar c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The path as it goes into the URL: it must begin with '/', and whitespace,
// control characters and '#' (which would cut it short) are refused. Bytes
// beyond ASCII are percent-encoded; everything else is sent unchanged.
bool url_path(const wchar* path, std::string* out) {
  if (path[0] != u'/' || lone_surrogate(path)) return false;
  for (unsigned char byte : path_to_system(path)) {
    if (byte >= 0x80) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      *out += escape;
    } else if (byte <= 0x20 || byte == 0x7F || byte == '#') {
      return false;
    } else {
      *out += static_cast<char>(byte);
    }
  }
  return true;
}

// A line end or other control character would start another header or end
// the request's head.
bool header_allowed(const char* line) {
  for (const char* c = line; *c != 0; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// curl's failures as the Windows internet client reports the same ones:
//   COULDNT_RESOLVE_HOST, COULDNT_RESOLVE_PROXY  12007 name not resolved
//   COULDNT_CONNECT                              12029 cannot connect
//   OPERATION_TIMEDOUT (connect or stall)        12002 time-out
//   SEND_ERROR, RECV_ERROR                       12031 when the peer reset the
//                                                connection, else 12030 aborted
//   GOT_NOTHING, PARTIAL_FILE                    12030 the connection ended early
//   WEIRD_SERVER_REPLY                           12152 the answer is not HTTP
//   URL_MALFORMAT                                12005 invalid URL
//   UNSUPPORTED_PROTOCOL                         12006 (a proxy scheme curl lacks)
//   OUT_OF_MEMORY                                8
//   anything else                                12004 internal error
error_code error_from_curl(CURLcode result, long os_error) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return os_error == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET
                                    : ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// The answer's status is all that is wanted: the transfer ends at the first
// byte of its body, so that a server trickling a body without end cannot
// hold the caller (the stall time-out only catches a body slower than a
// byte a second).
size_t stop_at_body(char*, size_t, size_t, void* stopped) {
  *static_cast<bool*>(stopped) = true;
  return 0;
}

// The functions of libcurl that the request uses.
struct curl_api {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_slist_append) slist_append;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  decltype(&curl_easy_perform) easy_perform;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_free_all) slist_free_all;
};

template <typename Function>
bool bind(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// Loaded and initialised once; null when the library is missing or does
// not start.
const curl_api* curl_library() {
  static const curl_api* loaded = []() -> const curl_api* {
    static curl_api api;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    bool bound = bind(library, "curl_global_init", &api.global_init) &&
                 bind(library, "curl_easy_init", &api.easy_init) &&
                 bind(library, "curl_slist_append", &api.slist_append) &&
                 bind(library, "curl_easy_setopt", &api.easy_setopt) &&
                 bind(library, "curl_easy_perform", &api.easy_perform) &&
                 bind(library, "curl_easy_getinfo", &api.easy_getinfo) &&
                 bind(library, "curl_easy_cleanup", &api.easy_cleanup) &&
                 bind(library, "curl_slist_free_all", &api.slist_free_all);
    if (!bound || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
  }();
  return loaded;
}

}  // namespace

error_code http_post(const http_request& request, uint32_t* status) {
  std::string path;
  if (!host_allowed(request.host) || !url_path(request.path, &path)) {
    return ERROR_INTERNET_INVALID_URL;
  }
  for (size_t i = 0; i < request.header_count; ++i) {
    if (!header_allowed(request.headers[i])) return ERROR_INVALID_PARAMETER;
  }
  // The host passed as plain ASCII, so it is its own UTF-8.
  std::string url = "http://" + path_to_system(request.host) + path;

  const curl_api* api = curl_library();
  if (api == nullptr) return ERROR_INTERNET_INTERNAL_ERROR;

  CURL* curl = api->easy_init();
  if (curl == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  curl_slist* headers = nullptr;
  CURLcode result = CURLE_OK;
  auto add_header = [&](const char* line) {
    curl_slist* longer = result == CURLE_OK ? api->slist_append(headers, line) : nullptr;
    if (longer == nullptr) result = CURLE_OUT_OF_MEMORY;
    else headers = longer;
  };
  for (size_t i = 0; i < request.header_count; ++i) add_header(request.headers[i]);
  // Sends the body at once instead of waiting for a 100 Continue.
  add_header("Expect:");

  auto option = [&](CURLoption name, auto value) {
    if (result == CURLE_OK) result = api->easy_setopt(curl, name, value);
  };
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http");
  option(CURLOPT_PATH_AS_IS, 1L);
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
  option(CURLOPT_LOW_SPEED_LIMIT, 1L);
  option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout_s));
  option(CURLOPT_USERAGENT, request.user_agent);
  option(CURLOPT_HTTPHEADER, headers);
  // A null body would make curl read the body from standard input.
  option(CURLOPT_POSTFIELDS, request.body_length == 0 ? "" : request.body);
  option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_length));
  bool body_started = false;
  option(CURLOPT_WRITEFUNCTION, stop_at_body);
  option(CURLOPT_WRITEDATA, &body_started);

  if (result == CURLE_OK) result = api->easy_perform(curl);
  if (result == CURLE_WRITE_ERROR && body_started) result = CURLE_OK;
  long answer = 0, os_error = 0;
  api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer);
  api->easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
  api->easy_cleanup(curl);
  api->slist_free_all(headers);

  if (result != CURLE_OK) return error_from_curl(result, os_error);
  *status = static_cast<uint32_t>(answer);
  return ERROR_SUCCESS;
}

}  // namespace platform::posix
