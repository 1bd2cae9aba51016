// What the configuration says of where a product's logs go and how:
// __logging_host, and the optional __logging_pin and __upload_key, checked
// once for every upload of a sweep.
#pragma once
#include <string>

#include "shipping/destination.h"

namespace shipping {

struct upload_settings {
  destination to;
  // The Base64 SHA-256 of the collector's SubjectPublicKeyInfo that
  // __logging_pin names ("sha256//" left out), or empty: then the machine's
  // trust store decides.
  std::string pin;
  std::string upload_key;  // empty without one
};

// Reads the strings (null or empty for the optional ones that are not set)
// into `*out`: true, or false with the sentence why they cannot be used in
// `*problem`. A pin takes "sha256//" and 44 Base64 digits; a key 1-256
// bytes of printable ASCII without spaces.
bool read_upload_settings(const char16_t* host, const char16_t* pin, const char16_t* upload_key,
                          upload_settings* out, std::string* problem);

}  // namespace shipping
