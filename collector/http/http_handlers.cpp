#include "collector/http/http_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "collector/intake/frame_decoder.h"
#include "collector/intake/received_log.h"
#include "collector/intake/run_name.h"
#include "collector/text/content_hash.h"
#include "collector/text/number_text.h"
#include "collector/text/text_escape.h"
#include "collector/text/time_text.h"
#include "collector/view/json_api.h"
#include "collector/view/web_pages.h"
#include "protocol/log_protocol.h"

namespace {

// Longest filter value accepted in a query; the store's values are short.
constexpr size_t longest_filter = 256;
constexpr int64_t largest_page = 1000;

constexpr const char* text_type = "text/plain; charset=utf-8";
constexpr const char* html_type = "text/html; charset=utf-8";
constexpr const char* json_type = "application/json";

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Every answer carries these. Nothing that a page shows may run or load
// anything: its styles are inline, its chart is inline SVG, and it has no
// script.
http_response answer(int status, const char* type, std::string body) {
  http_response response;
  response.status = status;
  response.content_type = type;
  response.body = std::move(body);
  response.headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
       "frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return response;
}

// One line per upload on standard error, written with one call so that the
// lines of concurrent uploads do not mix.
void log_upload(const http_request& request, int status, const std::string& what) {
  std::string line = utc_iso(now_seconds()) + " " + log_safe(request.client) + " " +
                     std::to_string(status) + " " + what + "\n";
  std::fputs(line.c_str(), stderr);
}

// An upload's answer that leaves the log with the launcher: it will come
// again (a 503, a body that did not arrive whole).
http_response turn_away(const http_request& request, int status, const std::string& reason) {
  log_upload(request, status, "refused: " + log_safe(reason));
  return answer(status, text_type, reason + "\n");
}

// The tokens of final refusals, for programs; the body gives the reason to
// a person.
constexpr const char* length_required = "length-required";
constexpr const char* bad_length = "bad-length";
constexpr const char* too_large = "too-large";
constexpr const char* bad_name = "bad-name";
constexpr const char* bad_frame = "bad-frame";
constexpr const char* refused_key = protocol::refused_key_token;

// A final refusal of an upload: the same request would be refused again, so
// the launcher may drop the log. Marked so, since a portal or a proxy gives
// 4xx answers of its own.
http_response refuse(const http_request& request, int status, const char* token,
                     const std::string& reason) {
  http_response response = turn_away(request, status, reason);
  response.headers.emplace_back(protocol::refused_header, token);
  return response;
}

// A frame that fails its checks: too large for the limits, or malformed.
http_response refuse_frame(const http_request& request, frame_status status,
                           const std::string& reason) {
  bool large = status == frame_status::too_large;
  return refuse(request, large ? 413 : 400, large ? too_large : bad_frame,
                "malformed frame: " + reason);
}

// The 200 for a log that the store has: the body for a person, the mark
// with the digest of the body as received for the launcher, which drops
// the log only when the digest is that of what it sent.
http_response stored_answer(const std::string& digest, std::string body) {
  http_response response = answer(200, text_type, std::move(body));
  response.headers.emplace_back(protocol::stored_header, protocol::stored_digest_prefix + digest);
  return response;
}

// What is wrong with an upload's key, from its head; nothing when the
// collector checks no keys or the key is one of the product's. The answer
// never repeats the key.
std::optional<std::string> wrong_key(const upload_settings& uploads, const http_request& request) {
  if (!uploads.keys) return std::nullopt;
  const std::string* key = request.header(protocol::upload_key_header);
  const std::string* named = request.header(protocol::product_header);
  if (key == nullptr || request.header_count(protocol::upload_key_header) != 1) {
    return std::string("one ") + protocol::upload_key_header + " is required";
  }
  if (named == nullptr || request.header_count(protocol::product_header) != 1) {
    return std::string("one ") + protocol::product_header + " is required";
  }
  std::optional<std::string> product = decode_product_name(*named);
  if (!product || !uploads.keys->get()->admits(*product, *key)) {
    return "the upload key is not one of the product's";
  }
  return std::nullopt;
}

bool is_upload(const upload_settings& uploads, listener_role role,
               const http_request& request) {
  return role != listener_role::views && request.method == "POST" &&
         request.path == uploads.path;
}

// The run's name, if the upload gives one: false, with the reason, for one
// that is malformed or given more than once.
bool read_run_name(const http_request& request, std::optional<run_name>* name,
                   std::string* reason) {
  const std::string* text = request.header(protocol::run_name_header);
  if (text == nullptr) return true;
  if (request.header_count(protocol::run_name_header) != 1) {
    *reason = std::string(protocol::run_name_header) + " is given more than once";
    return false;
  }
  run_name parsed;
  if (!parse_run_name(*text, &parsed, reason)) return false;
  *name = std::move(parsed);
  return true;
}

// The facts of an upload that tells how many logs its launcher dropped
// unsent before it, as ", N dropped before"; empty for an upload that does
// not tell it, or not as one number (it is only shown, so the upload is not
// refused for it).
std::string dropped_before(const http_request& request) {
  const std::string* text = request.header(protocol::dropped_logs_header);
  uint64_t count = 0;
  if (text == nullptr || request.header_count(protocol::dropped_logs_header) != 1 ||
      !parse_whole_number(*text, &count))
    return "";
  return ", " + std::to_string(count) + " dropped before";
}

http_response receive_upload(const upload_settings& uploads, log_store* store,
                             http_request& request) {
  std::optional<run_name> name;
  std::string reason;
  if (!read_run_name(request, &name, &reason)) return refuse(request, 400, bad_name, reason);
  // Of the body as it came, before the frame takes it over; empty only when
  // memory ran out.
  const std::string digest = content_hash_hex(request.body);
  if (digest.empty()) return come_back_later(request, "the server is out of memory");
  received_log log;
  frame_status status = receive_frame(std::move(request.body), uploads.logs, &log, &reason);
  if (status != frame_status::ok) return refuse_frame(request, status, reason);
  log.name = std::move(name);
  // The key was the product's that the head named: the log must be of it.
  if (uploads.keys && decode_product_name(*request.header(protocol::product_header)) !=
                          log.header.product) {
    return refuse(request, 401, refused_key, "the log is not of the product that its key is for");
  }

  store_outcome outcome = store->store_log(log, request.client, now_seconds());
  std::string facts = " (" + std::to_string(log.size) + " bytes" +
                      (log.left_out > 0 ? ", " + std::to_string(log.left_out) + " left out" : "") +
                      ", version " + log_safe(log.header.version.value_or("?")) +
                      (log.crash.crashed ? ", crashed" : "") + dropped_before(request) + ")";
  switch (outcome.result) {
    case store_result::stored:
      log_upload(request, 200, "stored log " + std::to_string(outcome.id) + facts);
      return stored_answer(digest,
                           protocol::stored_body + std::to_string(outcome.id) + "\n");
    case store_result::duplicate:
      log_upload(request, 200,
                 "repeat of log " + std::to_string(outcome.id) + ", upload " +
                     std::to_string(outcome.uploads) + facts);
      return stored_answer(digest, protocol::repeat_body + std::to_string(outcome.id) +
                                       ", received " + std::to_string(outcome.uploads) +
                                       " times\n");
    case store_result::unavailable:
      break;
  }
  // The launcher keeps a log that is answered 503 and sends it again.
  log_upload(request, 503, "not stored: " + log_safe(outcome.error) + facts);
  http_response response = answer(503, text_type, "the store cannot take the log now\n");
  response.headers.emplace_back("Retry-After", "600");
  return response;
}

// The filters of /logs and /api/logs; false, with the reason, for a value
// that is not one.
bool parse_filter(const http_request& request, log_filter* filter, std::string* reason) {
  auto text = [&](const char* name, std::optional<std::string>* field) {
    const std::string* value = request.param(name);
    if (value == nullptr) return true;
    if (value->size() > longest_filter) {
      *reason = std::string(name) + " is longer than " + std::to_string(longest_filter) + " bytes";
      return false;
    }
    if (!value->empty()) *field = *value;
    return true;
  };
  if (!text("product", &filter->product) || !text("version", &filter->version) ||
      !text("signature", &filter->signature_id) || !text("q", &filter->search) ||
      !text("error", &filter->error_id) || !text("distribution", &filter->distribution) ||
      !text("libc", &filter->libc)) {
    return false;
  }
  const std::string* crashed = request.param("crashed");
  if (crashed != nullptr && *crashed == "yes") filter->crashed = true;
  else if (crashed != nullptr && *crashed == "no") filter->crashed = false;
  else if (crashed != nullptr && !crashed->empty()) {
    *reason = "crashed must be yes or no";
    return false;
  }
  uint64_t number = 0;
  if (const std::string* offset = request.param("offset")) {
    if (!parse_whole_number(*offset, &number) || number > INT32_MAX) {
      *reason = "offset must be a number";
      return false;
    }
    filter->offset = static_cast<int64_t>(number);
  }
  if (const std::string* limit = request.param("limit")) {
    if (!parse_whole_number(*limit, &number) || number < 1 || number > largest_page) {
      *reason = "limit must be from 1 to " + std::to_string(largest_page);
      return false;
    }
    filter->limit = static_cast<int64_t>(number);
  }
  return true;
}

http_response fail(bool json, int status, const std::string& message) {
  if (json) return answer(status, json_type, error_json(message));
  return answer(status, html_type, error_page(status, message));
}

constexpr const char* unreadable = "the database cannot be read now";

// A log's pages show its first bytes and its traceback; as it is kept, the
// whole log is sent a block at a time, read as it goes out.
http_response show_log(log_store* store, int64_t id, bool json, bool raw) {
  log_row row;
  bool found = false;
  if (!store->read_log(id, &row, &found)) return fail(json, 503, unreadable);
  if (!found) return fail(json, 404, "no such log");
  if (raw) {
    http_response whole = answer(200, text_type, "");
    whole.stream_size = static_cast<uint64_t>(row.kept);
    whole.piece_bound = static_cast<uint64_t>(row.block_size);
    whole.next_piece = [store, row, block = int64_t{0}](std::string* piece) mutable {
      return store->read_block(row, block++, piece);
    };
    return whole;
  }
  std::string shown, traceback;
  if (!store->read_text(row, 0, longest_shown_text, &shown)) return fail(json, 503, unreadable);
  if (json) return answer(200, json_type, log_json(row, shown));
  auto begin = static_cast<uint64_t>(row.traceback_begin);
  auto end = std::min(static_cast<uint64_t>(row.traceback_end), begin + longest_shown_text);
  if (!store->read_text(row, begin, end, &traceback)) return fail(false, 503, unreadable);
  return answer(200, html_type, log_text_page(row, shown, traceback));
}

http_response list_logs(log_store* store, const http_request& request, bool json) {
  log_filter filter;
  log_page page;
  std::string reason;
  if (!parse_filter(request, &filter, &reason)) return fail(json, 400, reason);
  if (!store->read_logs(filter, &page)) return fail(json, 503, unreadable);
  if (json) return answer(200, json_type, logs_json(page));
  return answer(200, html_type, logs_page(filter, page));
}

// A log's page: PREFIX followed by its id (1 to 18 digits) and SUFFIX.
bool log_path(std::string_view path, std::string_view prefix, std::string_view suffix,
              int64_t* id) {
  if (!path.starts_with(prefix) || !path.ends_with(suffix) ||
      path.size() < prefix.size() + suffix.size()) {
    return false;
  }
  std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != digits.npos) {
    return false;
  }
  return parse_whole_number(digits, id);
}

http_response serve_page(log_store* store, const http_request& request) {
  const std::string& path = request.path;
  bool json = path.starts_with("/api/");
  if (request.method != "GET" && request.method != "HEAD") return fail(json, 404, "not found");
  int64_t id = 0;
  if (path == "/") {
    summary totals;
    std::vector<crash_group> groups;
    std::vector<error_group> errors;
    if (!store->read_summary(&totals) || !store->read_crash_groups(&groups) ||
        !store->read_error_groups(&errors)) {
      return fail(false, 503, unreadable);
    }
    return answer(200, html_type, dashboard_page(totals, groups, errors, now_seconds()));
  }
  if (path == "/errors" || path == "/api/errors") {
    std::vector<error_group> groups;
    if (!store->read_error_groups(&groups)) return fail(json, 503, unreadable);
    return answer(200, json ? json_type : html_type,
                  json ? error_groups_json(groups) : errors_page(groups));
  }
  if (path == "/crashes" || path == "/api/crashes") {
    std::vector<crash_group> groups;
    if (!store->read_crash_groups(&groups)) return fail(json, 503, unreadable);
    return answer(200, json ? json_type : html_type,
                  json ? crash_groups_json(groups) : crashes_page(groups));
  }
  if (path == "/api/summary") {
    summary totals;
    if (!store->read_summary(&totals)) return fail(true, 503, unreadable);
    return answer(200, json_type, summary_json(totals));
  }
  if (path == "/logs" || path == "/api/logs") return list_logs(store, request, json);
  if (log_path(path, "/logs/", "", &id)) return show_log(store, id, false, false);
  if (log_path(path, "/logs/", "/raw", &id)) return show_log(store, id, false, true);
  if (log_path(path, "/api/logs/", "", &id)) return show_log(store, id, true, false);
  return fail(json, 404, "not found");
}

}  // namespace

head_decision decide_head(const upload_settings& uploads, listener_role role,
                          const http_request& request) {
  head_decision decision;
  bool chunked = request.header("Transfer-Encoding") != nullptr;
  const std::string* length_text = request.header("Content-Length");
  if (!is_upload(uploads, role, request)) {
    // Pages take no body: one announced is refused unread.
    uint64_t length = 0;
    if (chunked || (length_text != nullptr &&
                    (!parse_whole_number(*length_text, &length) || length != 0))) {
      decision.answer = answer(413, text_type, "a request to this path takes no body\n");
    } else if (role == listener_role::uploads) {
      decision.answer = fail(request.path.starts_with("/api/"), 404, "not found");
    }
    return decision;
  }
  uint64_t length = 0;
  std::string reason;
  // A length given two ways is a request that two parsers may read apart.
  if (std::optional<std::string> wrong = wrong_key(uploads, request)) {
    // First, so that a client without a key learns nothing of the limits.
    decision.answer = refuse(request, 401, refused_key, *wrong);
  } else if (chunked) {
    decision.answer = refuse(request, 411, length_required,
                             "send the frame with a Content-Length, not chunked");
  } else if (length_text == nullptr) {
    decision.answer = refuse(request, 411, length_required, "a Content-Length is required");
  } else if (!parse_whole_number(*length_text, &length)) {
    decision.answer = refuse(request, 400, bad_length, "Content-Length is not a number");
  } else if (length > uploads.max_body) {
    decision.answer = refuse(request, 413, too_large,
                             "body of " + std::to_string(length) + " bytes is over the limit of " +
                                 std::to_string(uploads.max_body));
  } else if (std::optional<run_name> name; !read_run_name(request, &name, &reason)) {
    // The run's name is read before the body: a malformed one is refused
    // like any other hostile input.
    decision.answer = refuse(request, 400, bad_name, reason);
  } else {
    decision.upload = true;
    decision.body_length = length;
    decision.checked_start = protocol::frame_header_size;
  }
  return decision;
}

std::optional<http_response> check_body_start(const upload_settings& uploads,
                                              const http_request& request, uint64_t length) {
  uint32_t declared = 0;
  std::string reason;
  frame_status status = check_frame_header(reinterpret_cast<const uint8_t*>(request.body.data()),
                                           length, uploads.logs.hard_log_limit, &declared, &reason);
  if (status == frame_status::ok) return std::nullopt;
  return refuse_frame(request, status, reason);
}

http_response serve_request(const upload_settings& uploads, const view_settings& views,
                            listener_role role, log_store* store, http_request& request) {
  if (is_upload(uploads, role, request)) return receive_upload(uploads, store, request);
  if (views.guard) {
    bool json = request.path.starts_with("/api/");
    switch (views.guard->check(request)) {
      case view_guard::verdict::admitted: break;
      case view_guard::verdict::unknown: {
        http_response asked = fail(json, 401, "a user of the view and the password are needed");
        asked.headers.emplace_back("WWW-Authenticate",
                                   "Basic realm=\"collector\", charset=\"UTF-8\"");
        return asked;
      }
      case view_guard::verdict::too_many: {
        http_response refused = fail(json, 429, "too many failed attempts: try again later");
        refused.headers.emplace_back("Retry-After", "60");
        return refused;
      }
    }
  }
  return serve_page(store, request);
}

// Not final: the body did not arrive whole, and may when it comes again.
http_response body_cut_short(const http_request& request, uint64_t received, uint64_t length) {
  return turn_away(request, 400,
                   "body ended after " + std::to_string(received) + " of the " +
                       std::to_string(length) + " bytes of its Content-Length");
}

http_response malformed_request(const std::string& client, int status, const std::string& reason) {
  http_request request;
  request.client = client;
  return turn_away(request, status, "malformed request: " + reason);
}

http_response come_back_later(const http_request& request, const std::string& reason) {
  http_response response = turn_away(request, 503, reason);
  response.headers.emplace_back("Retry-After", "60");
  return response;
}
