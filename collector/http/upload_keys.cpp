/*
 * Turns a text of products and their keys into a table of key digests, and checks a presented key
 * against it. Reading goes through read_settings to parse, which splits each setting line into a
 * percent-encoded product name and its keys. Only digests are stored, so admits hashes the
 * presented key before comparing. One refused line fails the whole text, and no partly filled
 * table is returned.
 */
#include "collector/http/upload_keys.h"

#include <openssl/crypto.h>

#include "collector/http/settings_file.h"
#include "collector/text/content_hash.h"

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

// CR counts as a separator too, and runs of separators give no empty fields.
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
    // Both digits must be inside the text: "%41" becomes 'A' (4 * 16 + 1 = 65), while "%4" is
    // refused.
    int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<upload_keys> upload_keys::read(const std::string& path, std::string* error) {
  return read_settings<upload_keys>(path, "the upload keys", parse, error);
}

std::optional<upload_keys> upload_keys::parse(std::string_view text, std::string* error) {
  upload_keys keys;
  auto line = [&keys](std::string_view line, std::string* reason) {
    std::vector<std::string_view> words = fields(line);
    std::optional<std::string> product = decode_product_name(words[0]);
    if (!product || product->empty()) {
      *reason = "the product name is not percent-encoded as %XX";
      return false;
    }
    if (words.size() < 2) {
      *reason = "a product without a key";
      return false;
    }
    // A product named on several lines gathers the keys of all of them.
    std::vector<std::string>& digests = keys.digests_[*product];
    for (size_t i = 1; i < words.size(); ++i) {
      if (!valid_key(words[i])) {
        *reason = "key " + std::to_string(i) +
                  " is not 1 to 256 printable ASCII characters without spaces";
        return false;
      }
      digests.push_back(content_hash_hex(words[i]));
      if (digests.back().empty()) {
        *reason = "the keys' digests cannot be made";
        return false;
      }
    }
    return true;
  };
  if (!each_setting_line(text, line, error)) return std::nullopt;
  return keys;
}

bool upload_keys::admits(const std::string& product, std::string_view key) const {
  auto found = digests_.find(product);
  if (found == digests_.end()) return false;
  std::string digest = content_hash_hex(key);
  // An empty digest must stop here: comparing zero bytes would match every stored one.
  if (digest.empty()) return false;
  // Every key of the product is compared, whichever matches.
  bool match = false;
  for (const std::string& each : found->second) {
    // CRYPTO_memcmp's time does not depend on where the bytes differ, and `|=` keeps the loop
    // going after a match.
    match |= CRYPTO_memcmp(each.data(), digest.data(), digest.size()) == 0;
  }
  return match;
}
