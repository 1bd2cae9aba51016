// The collector's HTTP interface: the upload path, the web view and its
// JSON twin under /api/. The handlers take a whole request and give its
// answer; reading the request off a connection is the HTTP layer's work,
// which asks them at each step whether to read on.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collector/http/http_message.h"
#include "collector/http/reloadable.h"
#include "collector/http/upload_keys.h"
#include "collector/http/view_guard.h"
#include "collector/intake/received_log.h"
#include "collector/store/log_store.h"

// What a listener serves: the upload path, the web view, or both.
enum class listener_role { uploads_and_views, uploads, views };

// How uploads are taken, as the command line sets it.
struct upload_settings {
  std::string path = "/log/v5/";  // matched literally
  uint64_t max_body = 0;          // the largest request body; 0 before the options are read
  log_limits logs;
  // With --upload-keys: an upload must carry a key of the product it names.
  std::shared_ptr<const reloadable<upload_keys>> keys;
};

// How the web view is served, as the command line sets it.
struct view_settings {
  // With --view-users: every page and API path asks for a user's password.
  std::shared_ptr<view_guard> guard;
};

struct head_decision {
  // Set: the answer, from the request's head alone; nothing of a body is
  // read, and the connection closes after it.
  std::optional<http_response> answer;
  // Otherwise whether it is an upload, and the body to read before it is
  // served: an upload's checked Content-Length, 0 for a page.
  bool upload = false;
  uint64_t body_length = 0;
  // How many of an upload's first bytes check_body_start looks at.
  uint64_t checked_start = 0;
};

// The first step, once the request line and headers are in.
head_decision decide_head(const upload_settings& uploads, listener_role role,
                          const http_request& request);

// The second step, for an upload: called once, as soon as `checked_start`
// bytes are in (or the whole body, if shorter), with `request.body` holding
// the bytes so far. A refusal stops the body being read.
std::optional<http_response> check_body_start(const upload_settings& uploads,
                                              const http_request& request, uint64_t length);

// The last step, with the whole request: the upload decoded and stored (its
// body is taken over), or the page read from the store. It waits on the
// store, so the HTTP layer runs it away from the connections it serves.
http_response serve_request(const upload_settings& uploads, const view_settings& views,
                            listener_role role, log_store* store, http_request& request);

// The answers that the HTTP layer gives itself: a body that stopped short
// of its Content-Length (400), a head that is not HTTP, and a request that
// the server cannot take now (503, come back later), for the reason given.
// None is a final refusal: the launcher keeps the log and sends it again.
http_response body_cut_short(const http_request& request, uint64_t received, uint64_t length);
// A request whose head is refused before it is parsed (400, or 431 for one
// over the limit), from `client`.
http_response malformed_request(const std::string& client, int status, const std::string& reason);
http_response come_back_later(const http_request& request, const std::string& reason);
