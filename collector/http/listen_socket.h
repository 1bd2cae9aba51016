// The listening socket of an address given on the command line.
#pragma once
#include <string>

// Binds ADDRESS:PORT (a name or a numeric address; port 0 picks a free one)
// and listens with a backlog of `backlog`. Returns the socket, with the port
// bound in `*bound_port`, or -1 with the reason in `error`.
int open_listen_socket(const std::string& host, int port, int backlog, int* bound_port,
                       std::string* error);

// "HOST:PORT", with an IPv6 address in brackets.
std::string address_text(const std::string& host, int port);
