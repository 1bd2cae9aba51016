// The upload keys of --upload-keys: per product, the keys that its uploads
// may carry. The file has one line per product, the name percent-encoded as
// the launcher sends it (%XX for a byte outside printable ASCII and for '%';
// here a space too, which separates the fields)
// then its keys, all separated by spaces or tabs; a line that begins with
// '#' is a comment (a product whose name does so is written %23), and blank
// lines are passed over. A product named on several lines has the keys
// of all of them.
//
// Only each key's SHA-256 is kept, and a key is checked by comparing digests
// in constant time against every key of the product, so neither the time of
// the check nor a dump of the process's memory tells a key.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A product name as the X-Log-Product header and the file write it: the
// bytes that it stands for, or none when an escape is not %XX.
std::optional<std::string> decode_product_name(std::string_view text);

class upload_keys {
 public:
  // The keys of the file at `path`; none, with a sentence that names the
  // line, when it cannot be read or a line is malformed. The sentence never
  // holds a key.
  static std::optional<upload_keys> read(const std::string& path, std::string* error);
  // The keys of `text`, the file's contents.
  static std::optional<upload_keys> parse(std::string_view text, std::string* error);

  // Whether `key` is one of `product`'s (the product decoded).
  bool admits(const std::string& product, std::string_view key) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> digests_;
};
