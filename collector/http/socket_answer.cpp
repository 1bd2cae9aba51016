/*
 * Builds a complete HTTP/1.1 answer as one string and tries once to send it on a socket.
 */
#include "collector/http/socket_answer.h"

#include <microhttpd.h>
#include <sys/socket.h>

#include <string>

std::string answer_bytes(const http_response& response) {
  const char* phrase = MHD_get_reason_phrase_for(response.status);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + phrase + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // The length is counted from the body here, and the empty line after Connection ends the
  // headers.
  out += "Content-Type: " + response.content_type + "\r\nContent-Length: " +
         std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
  return out;
}

void answer_on_socket(int fd, const http_response& response) {
  // MSG_NOSIGNAL below keeps a closed peer from raising SIGPIPE.
  std::string out = answer_bytes(response);
  (void)send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}
