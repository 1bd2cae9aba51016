/*
 * Asks the kernel's TCP_INFO for a socket's acknowledged byte count.
 */
#include "collector/http/socket_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::optional<uint64_t> bytes_acknowledged(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // The kernel sets `size` to what it filled; a shorter structure lacks this field.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}
