/*
 * Serves the collector's HTTP side: one upload route that takes framed logs into the store, and
 * read-only pages and JSON routes that show what the store holds. An upload passes the checks of
 * its headers, then of the frame's header while the body still arrives, then of the whole frame,
 * and only then reaches the store. The read routes share helpers that take a flag for JSON or
 * HTML, so that a page and its API twin accept the same input and fail with the same status.
 * Handlers keep no state of their own between requests.
 */
#include "collector/http_handlers.h"

#include <chrono>
#include <cstdio>

#include "collector/frame_decoder.h"
#include "collector/json_api.h"
#include "collector/number_text.h"
#include "collector/run_name.h"
#include "collector/text_escape.h"
#include "collector/time_text.h"
#include "collector/web_pages.h"

namespace {

// Longest filter value accepted in a query; the store's values are short.
constexpr size_t longest_filter = 256;
// A larger limit is refused, not cut down to this.
constexpr int64_t largest_page = 1000;

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The upload path is taken literally, though the library matches routes as
// regular expressions.
std::string literal_pattern(const std::string& path) {
  // "/up.log" becomes "/up\.log"; without the backslash the dot would match any character there.
  std::string out;
  for (char c : path) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string client_of(const httplib::Request& request) { return request.remote_addr; }

// One line per upload on standard error, written with one call so that the
// lines of concurrent uploads do not mix.
void log_upload(const httplib::Request& request, int status, const std::string& what) {
  // `what` is written as it stands, so callers pass outside text through log_safe first.
  std::string line = utc_iso(now_seconds()) + " " + log_safe(client_of(request)) + " " +
                     std::to_string(status) + " " + what + "\n";
  std::fputs(line.c_str(), stderr);
}

// Answers and logs a refused upload but does not end the handler: the caller must return right
// after it.
void refuse(const httplib::Request& request, httplib::Response& response, int status,
            const std::string& reason) {
  response.status = status;
  // The rest of the body, if any, is not read: the connection cannot carry
  // another request.
  response.set_header("Connection", "close");
  response.set_content(reason + "\n", "text/plain; charset=utf-8");
  log_upload(request, status, "refused: " + log_safe(reason));
}

void receive_upload(const collector_options& options, log_store* store,
                    const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& reader) {
  // The checks up to the reader's call look at headers only, so a request that fails one is
  // answered without its body being taken in.
  uint64_t length = 0;
  // A length given two ways is a request that two parsers may read apart.
  if (request.has_header("Transfer-Encoding")) {
    refuse(request, response, 411, "send the frame with a Content-Length, not chunked");
    return;
  }
  if (!request.has_header("Content-Length")) {
    refuse(request, response, 411, "a Content-Length is required");
    return;
  }
  if (!parse_whole_number(request.get_header_value("Content-Length"), &length)) {
    refuse(request, response, 400, "Content-Length is not a number");
    return;
  }
  // The client chooses this number, and the body's memory is reserved by it below, so it is
  // bounded here first.
  if (length > options.max_body) {
    refuse(request, response, 413,
           "body of " + std::to_string(length) + " bytes is over the limit of " +
               std::to_string(options.max_body));
    return;
  }

  // The run's name is read before the body: a malformed one is refused
  // like any other hostile input.
  std::optional<run_name> name;
  std::string reason;
  if (request.has_header(run_name_header.data())) {
    run_name parsed;
    // With a repeated header the parser is not called and `reason` stays empty, which is how the
    // next line tells that case from a malformed name.
    if (request.get_header_value_count(run_name_header.data()) != 1 ||
        !parse_run_name(request.get_header_value(run_name_header.data()), &parsed, &reason)) {
      if (reason.empty()) reason = std::string(run_name_header) + " is given more than once";
      refuse(request, response, 400, reason);
      return;
    }
    name = std::move(parsed);
  }

  // The header is checked as soon as its five bytes are in, so that a frame
  // that is refused is not read further.
  std::string body;
  frame_status status = frame_status::ok;
  bool checked = false;
  // Returning false from the callback ends the reading, and the reader then reports false as well.
  bool complete = reader([&](const char* data, size_t size) {
    // Never takes more than the declared length: with a length of 10 and 8 bytes in, a piece of 5
    // adds 2. This also keeps the subtraction from going below zero.
    body.append(data, std::min<uint64_t>(size, length - body.size()));
    // The pieces may be of any size, so the check waits until the header is whole. The second
    // condition covers a body shorter than a header: one of 3 bytes is checked when the third
    // arrives.
    if (!checked && (body.size() >= frame_header_size || body.size() == length)) {
      checked = true;
      uint32_t declared = 0;
      status = check_frame_header(reinterpret_cast<const uint8_t*>(body.data()), length,
                                  options.hard_log_limit, &declared, &reason);
      if (status != frame_status::ok) return false;
      body.reserve(length);
    }
    return true;
  });
  // A refused header also leaves `complete` false, so the status is looked at first: that case
  // must go on to the frame's own reason below and not be reported as a body cut short.
  if (status == frame_status::ok && (!complete || body.size() != length)) {
    refuse(request, response, 400,
           "body ended after " + std::to_string(body.size()) + " of the " +
               std::to_string(length) + " bytes of its Content-Length");
    return;
  }

  received_log log;
  // The body is moved away here and must not be used afterwards. A header refused during reading
  // skips this step and shares the answer below.
  if (status == frame_status::ok) status = receive_frame(std::move(body), options, &log, &reason);
  if (status != frame_status::ok) {
    refuse(request, response, status == frame_status::too_large ? 413 : 400,
           "malformed frame: " + reason);
    return;
  }
  log.name = std::move(name);

  store_outcome outcome = store->store_log(log, client_of(request), now_seconds());
  // Used in the server's log line only, not in the answer. The version comes from the upload,
  // hence log_safe.
  std::string facts = " (" + std::to_string(log.size) + " bytes" +
                      (log.left_out > 0 ? ", " + std::to_string(log.left_out) + " left out" : "") +
                      ", version " + log_safe(log.header.version.value_or("?")) +
                      (log.crash.crashed ? ", crashed)" : ")");
  // The first two results leave the status unset, which the library sends as 200: a repeated
  // upload is a success for the sender, told apart only by the text.
  switch (outcome.result) {
    case store_result::stored:
      response.set_content("stored as log " + std::to_string(outcome.id) + "\n",
                           "text/plain; charset=utf-8");
      log_upload(request, 200, "stored log " + std::to_string(outcome.id) + facts);
      break;
    case store_result::duplicate:
      response.set_content("already stored as log " + std::to_string(outcome.id) + ", received " +
                               std::to_string(outcome.uploads) + " times\n",
                           "text/plain; charset=utf-8");
      log_upload(request, 200,
                 "repeat of log " + std::to_string(outcome.id) + ", upload " +
                     std::to_string(outcome.uploads) + facts);
      break;
    case store_result::unavailable:
      // The launcher keeps a log that is answered 503 and sends it again.
      response.status = 503;
      response.set_header("Retry-After", "600");
      response.set_content("the store cannot take the log now\n", "text/plain; charset=utf-8");
      // The store's own error goes to the log; the client gets the general sentence above.
      log_upload(request, 503, "not stored: " + log_safe(outcome.error) + facts);
      break;
  }
}

// The filters of /logs and /api/logs; false, with the reason, for a value
// that is not one.
bool parse_filter(const httplib::Request& request, log_filter* filter, std::string* reason) {
  // A parameter that is missing or empty leaves its field unset, so a form sent with blank fields
  // filters by nothing: "?product=" means the same as no product at all.
  auto text = [&](const char* name, std::optional<std::string>* field) {
    if (!request.has_param(name)) return true;
    std::string value = request.get_param_value(name);
    if (value.size() > longest_filter) {
      *reason = std::string(name) + " is longer than " + std::to_string(longest_filter) + " bytes";
      return false;
    }
    if (!value.empty()) *field = value;
    return true;
  };
  // Stops at the first value refused, so `reason` speaks of that one.
  if (!text("product", &filter->product) || !text("version", &filter->version) ||
      !text("signature", &filter->signature_id) || !text("q", &filter->search)) {
    return false;
  }
  // A missing parameter reads as an empty string here, and both leave the filter unset.
  std::string crashed = request.get_param_value("crashed");
  if (crashed == "yes") filter->crashed = true;
  else if (crashed == "no") filter->crashed = false;
  else if (!crashed.empty()) {
    *reason = "crashed must be yes or no";
    return false;
  }
  uint64_t number = 0;
  if (request.has_param("offset")) {
    // The comparison runs only after a successful parse. 2147483647 is the last offset taken.
    if (!parse_whole_number(request.get_param_value("offset"), &number) || number > INT32_MAX) {
      *reason = "offset must be a number";
      return false;
    }
    filter->offset = static_cast<int64_t>(number);
  }
  if (request.has_param("limit")) {
    // Zero is refused along with anything over 1000; without the parameter the filter keeps the
    // limit it was created with.
    if (!parse_whole_number(request.get_param_value("limit"), &number) || number < 1 ||
        number > largest_page) {
      *reason = "limit must be from 1 to " + std::to_string(largest_page);
      return false;
    }
    filter->limit = static_cast<int64_t>(number);
  }
  return true;
}

// The id is the first group of the route's pattern, so this serves only routes that have one:
// "/logs/42/raw" gives 42. The patterns admit at most 18 digits, and int64_t holds any number of
// that length.
bool parse_id(const httplib::Request& request, int64_t* id) {
  return parse_whole_number(request.matches[1].str(), id);
}

constexpr const char* html_type = "text/html; charset=utf-8";
constexpr const char* json_type = "application/json";

// Returns nothing, so that a handler, which returns nothing either, can answer and leave in one
// statement.
void fail(httplib::Response& response, bool json, int status, const std::string& message) {
  response.status = status;
  if (json) response.set_content(error_json(message), json_type);
  else response.set_content(error_page(status, message), html_type);
}

constexpr const char* unreadable = "the database cannot be read now";

// Three failures are kept apart: an id that does not parse and a log that the store does not have
// are both 404, while a store that cannot be read is 503, so that a passing trouble does not look
// like a missing log.
void show_log(log_store* store, const httplib::Request& request, httplib::Response& response,
              bool json, bool raw) {
  int64_t id = 0;
  log_row row;
  std::string text;
  bool found = false;
  if (!parse_id(request, &id)) return fail(response, json, 404, "no such log");
  if (!store->read_log(id, &row, &text, &found)) return fail(response, json, 503, unreadable);
  if (!found) return fail(response, json, 404, "no such log");
  // `raw` goes before `json`. The text is sent as text/plain, and with the nosniff header set in
  // install_handlers a browser shows markup inside a log as text.
  if (raw) response.set_content(text, "text/plain; charset=utf-8");
  else if (json) response.set_content(log_json(row, text), json_type);
  else response.set_content(log_text_page(row, text), html_type);
}

// The filter is checked in full before the store is asked, so a bad value costs no query. The HTML
// page is given the filter as well as the rows; the JSON is made from the rows alone.
void list_logs(log_store* store, const httplib::Request& request, httplib::Response& response,
               bool json) {
  log_filter filter;
  log_page page;
  std::string reason;
  if (!parse_filter(request, &filter, &reason)) return fail(response, json, 400, reason);
  if (!store->read_logs(filter, &page)) return fail(response, json, 503, unreadable);
  response.set_content(json ? logs_json(page) : logs_page(filter, page), json ? json_type : html_type);
}

}  // namespace

// The upload route keeps a reference to `options`, and the routes keep the pointer `store`, so
// both must outlive the server's use of these handlers.
void install_handlers(httplib::Server* server, const collector_options& options,
                      log_store* store) {
  // Nothing that a page shows may run or load anything: its styles are
  // inline, its chart is inline SVG, and it has no script.
  server->set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
       "frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  // Requests other than uploads have no business with a body.
  server->set_payload_max_length(options.max_body);
  // One request per connection, as the launcher makes them: the unread rest
  // of a refused body can then never be taken for a request of its own.
  server->set_keep_alive_max_count(1);

  // Taking a ContentReader makes the library call the handler before the body is read, which is
  // what lets receive_upload refuse by the headers alone.
  server->Post(literal_pattern(options.upload_path),
               [&options, store](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
                 receive_upload(options, store, request, response, reader);
               });

  server->Get("/", [store](const httplib::Request&, httplib::Response& response) {
    summary totals;
    std::vector<crash_group> groups;
    // Both reads must succeed: the dashboard is not shown with half of its figures.
    if (!store->read_summary(&totals) || !store->read_crash_groups(&groups)) {
      return fail(response, false, 503, unreadable);
    }
    response.set_content(dashboard_page(totals, groups, now_seconds()), html_type);
  });
  server->Get("/crashes", [store](const httplib::Request&, httplib::Response& response) {
    std::vector<crash_group> groups;
    if (!store->read_crash_groups(&groups)) return fail(response, false, 503, unreadable);
    response.set_content(crashes_page(groups), html_type);
  });
  server->Get("/logs", [store](const httplib::Request& request, httplib::Response& response) {
    list_logs(store, request, response, false);
  });
  // The library matches the whole path, so "/logs/7/raw" does not land here but on the next route.
  // An id of 19 digits matches neither and ends as a 404 from the error handler.
  server->Get(R"(/logs/(\d{1,18}))",
              [store](const httplib::Request& request, httplib::Response& response) {
                show_log(store, request, response, false, false);
              });
  server->Get(R"(/logs/(\d{1,18})/raw)",
              [store](const httplib::Request& request, httplib::Response& response) {
                show_log(store, request, response, false, true);
              });

  // The API routes mirror the pages, but pass true for `json`, so their errors are JSON too.
  server->Get("/api/summary", [store](const httplib::Request&, httplib::Response& response) {
    summary totals;
    if (!store->read_summary(&totals)) return fail(response, true, 503, unreadable);
    response.set_content(summary_json(totals), json_type);
  });
  server->Get("/api/crashes", [store](const httplib::Request&, httplib::Response& response) {
    std::vector<crash_group> groups;
    if (!store->read_crash_groups(&groups)) return fail(response, true, 503, unreadable);
    response.set_content(crash_groups_json(groups), json_type);
  });
  server->Get("/api/logs", [store](const httplib::Request& request, httplib::Response& response) {
    list_logs(store, request, response, true);
  });
  server->Get(R"(/api/logs/(\d{1,18}))",
              [store](const httplib::Request& request, httplib::Response& response) {
                show_log(store, request, response, true, false);
              });

  // A page for every error that a handler did not explain itself.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        // A body already present is a handler's own explanation, such as a refusal's reason, and
        // is left as it is.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // Searching backwards from position 0 tests for a prefix only: "/api/nothing" is answered
        // in JSON, "/apis" with a page.
        bool json = request.path.rfind("/api/", 0) == 0;
        fail(response, json, response.status,
             response.status == 404 ? "not found" : "the request cannot be served");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // An exception here is memory running out: a condition that passes, so
  // the client is asked to come back rather than told that it erred.
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        // The answer is one fixed text for pages and API alike, and the exception's own message is
        // not sent. As the body is set, the error handler above leaves it alone.
        response.status = 503;
        response.set_header("Connection", "close");
        response.set_content("the server cannot take the request now\n",
                             "text/plain; charset=utf-8");
      });
}
