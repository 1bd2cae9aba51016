// How far a client has read an answer: the bytes of it that its side of the
// TCP connection has acknowledged, which grow only as fast as the client
// reads once the buffers between are full.
#pragma once
#include <cstdint>
#include <optional>

// None for a socket that is not TCP.
std::optional<uint64_t> bytes_acknowledged(int fd);
