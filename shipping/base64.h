// Base64 (RFC 4648, with padding), as proxy credentials and key pins are
// written.
#pragma once
#include <string>
#include <string_view>

namespace shipping {

std::string base64(std::string_view data);

}  // namespace shipping
