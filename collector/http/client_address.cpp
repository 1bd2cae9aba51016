/*
 * Turns a socket's peer address or an address in text into the log text and the binary keys by
 * which clients are compared and counted. Both routes end in the same two builders, so a client
 * gets the same key whether it was seen on a socket or named in a forwarding header.
 */
#include "collector/http/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace {

client_address ipv4(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address, text, sizeof text);
  std::string bytes(reinterpret_cast<const char*>(&address), 4);
  // The bytes are in network order, so the first three of the four are the /24.
  return {text, '4' + bytes, '4' + bytes.substr(0, 3)};
}

client_address ipv6(const in6_addr& address) {
  // A mapped address holds its IPv4 bytes in the last four of its 16, hence the offset of 12.
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr mapped;
    std::memcpy(&mapped, address.s6_addr + 12, 4);
    return ipv4(mapped);
  }
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET6, &address, text, sizeof text);
  std::string bytes(reinterpret_cast<const char*>(address.s6_addr), 16);
  return {text, '6' + bytes, '6' + bytes.substr(0, 8)};
}

std::string_view trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

client_address address_of(const sockaddr* peer, socklen_t size) {
  // The size is checked before the cast, so a shorter structure is not read past its end.
  if (peer != nullptr && peer->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
    return ipv4(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
  }
  if (peer != nullptr && peer->sa_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    return ipv6(reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr);
  }
  // All such peers compare equal and share one count.
  return {"?", "?", "?"};
}

std::optional<client_address> parse_address(std::string_view text) {
  // inet_pton reads a terminated string, and nothing of an address is long.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string terminated(text);
  in_addr four;
  in6_addr six;
  if (inet_pton(AF_INET, terminated.c_str(), &four) == 1) return ipv4(four);
  if (inet_pton(AF_INET6, terminated.c_str(), &six) == 1) return ipv6(six);
  return std::nullopt;
}

std::optional<client_address> forwarded_client(const text_pairs& headers) {
  const std::string* last = nullptr;
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "X-Forwarded-For") == 0) last = &value;
  }
  if (last == nullptr) return std::nullopt;
  std::string_view entries = *last;
  // "a, b" leaves " b"; a trailing comma leaves nothing, which gives no address rather than
  // falling back to an earlier entry.
  if (size_t comma = entries.rfind(','); comma != std::string_view::npos) {
    entries.remove_prefix(comma + 1);
  }
  return parse_address(trimmed(entries));
}
