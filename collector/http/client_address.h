// A client's address as the HTTP layer counts it: the address itself, and
// the network it is in. The limits on connections and the shares of the
// server's budgets are kept per network as well as per address, because an
// address costs an attacker next to nothing within its network: one IPv6
// host is given a whole /64 (the smallest subnet there is, and the usual
// one for a single site), and an IPv4 /24 is the smallest block routed on
// its own, whereas counting wider (a /16) would lump strangers together.
#pragma once
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

#include "collector/http/http_message.h"

struct client_address {
  std::string text;     // as the log lines and the store show it
  std::string key;      // the address's bytes, after a byte that tells the family
  std::string prefix;   // the same for its network: its /24 (IPv4) or /64 (IPv6)

  bool operator==(const client_address& other) const { return key == other.key; }
};

// The peer of a connection. An IPv4 address mapped into IPv6 (a dual-stack
// listener's) counts as the IPv4 address it is; any other family is one
// address of its own.
client_address address_of(const sockaddr* peer, socklen_t size);

// An address written as text, IPv4 or IPv6: nothing else.
std::optional<client_address> parse_address(std::string_view text);

// The client that a proxy forwarded a request for: the last address of the
// last X-Forwarded-For header, the one that the proxy itself saw (those
// before it come from the client and prove nothing). None when the header
// is missing or its last entry is not an address.
std::optional<client_address> forwarded_client(const text_pairs& headers);
