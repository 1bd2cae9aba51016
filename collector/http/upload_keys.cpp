#include "collector/http/upload_keys.h"

#include <openssl/crypto.h>

#include <fstream>
#include <sstream>

#include "collector/text/content_hash.h"
#include "collector/text/text_escape.h"

namespace {

constexpr size_t longest_key = 256;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Printable ASCII without a space, as a product's configuration allows.
bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > longest_key) return false;
  for (unsigned char c : key) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) return out;
    size_t end = line.find_first_of(" \t\r", at);
    out.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return out;
    at = end;
  }
}

}  // namespace

std::optional<std::string> decode_product_name(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<upload_keys> upload_keys::read(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) {
    *error = "the upload keys " + log_safe(path) + " cannot be read";
    return std::nullopt;
  }
  std::optional<upload_keys> keys = parse(text.str(), error);
  if (!keys) *error = "the upload keys " + log_safe(path) + ": " + *error;
  return keys;
}

std::optional<upload_keys> upload_keys::parse(std::string_view text, std::string* error) {
  upload_keys keys;
  size_t number = 0;
  for (size_t at = 0; at <= text.size(); ++number) {
    size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? feed : feed - at);
    at = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
    std::vector<std::string_view> words = fields(line);
    // Only a whole line is a comment: a key may hold a '#'.
    if (words.empty() || words[0].starts_with('#')) continue;
    std::string where = "line " + std::to_string(number + 1);
    std::optional<std::string> product = decode_product_name(words[0]);
    if (!product || product->empty()) {
      *error = where + ": the product name is not percent-encoded as %XX";
      return std::nullopt;
    }
    if (words.size() < 2) {
      *error = where + ": a product without a key";
      return std::nullopt;
    }
    std::vector<std::string>& digests = keys.digests_[*product];
    for (size_t i = 1; i < words.size(); ++i) {
      if (!valid_key(words[i])) {
        *error = where + ": key " + std::to_string(i) +
                 " is not 1 to 256 printable ASCII characters without spaces";
        return std::nullopt;
      }
      digests.push_back(content_hash_hex(words[i]));
      if (digests.back().empty()) {
        *error = "the keys' digests cannot be made";
        return std::nullopt;
      }
    }
  }
  return keys;
}

bool upload_keys::admits(const std::string& product, std::string_view key) const {
  auto found = digests_.find(product);
  if (found == digests_.end()) return false;
  std::string digest = content_hash_hex(key);
  if (digest.empty()) return false;
  // Every key of the product is compared, whichever matches.
  bool match = false;
  for (const std::string& each : found->second) {
    match |= CRYPTO_memcmp(each.data(), digest.data(), digest.size()) == 0;
  }
  return match;
}
