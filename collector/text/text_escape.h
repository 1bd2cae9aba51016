// Text from clients (log text, product names, signatures) on its way into
// HTML, JSON or the server's own log lines. A log is bytes: what is not
// valid UTF-8 is shown as U+FFFD, never passed on.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// How much of a log's text a page or an API answer carries, so that the
// answer stays small when escaping multiplies a large log; the whole log is
// always there as it was sent.
inline constexpr size_t longest_shown_text = size_t{2} << 20;

// For HTML text and attribute values (quoted with either quote).
std::string html_escape(std::string_view text);

// A JSON string literal, quotes included. '<', '>' and '&' are escaped too,
// so that the literal is inert wherever a browser may come across it.
std::string json_string(std::string_view text);

// For one line on standard error: printable ASCII as is, every other byte
// as \xNN, so that a client cannot write control sequences to a terminal.
std::string log_safe(std::string_view text);

// For a value in a URL's query: everything but unreserved characters
// percent-encoded.
std::string url_encode(std::string_view text);

// For a database's text value: valid UTF-8 as is, and U+FFFD for every
// ill-formed sequence and for NUL, which such a value cannot hold.
std::string valid_utf8(std::string_view text);
