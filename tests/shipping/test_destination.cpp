// The product's destination and the settings beside it, as the launcher
// reads them from its configuration strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shipping/destination.h"
#include "shipping/upload_settings.h"

namespace {

using shipping::destination;

// One row of the table: what the setting says and what parsing it must give. An empty expected
// value means the text has to be rejected, so good and bad inputs go through the same comparison.
struct destination_case {
  const char* name;
  const char16_t* text;
  std::optional<destination> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would show the row as raw bytes instead of its name.
void PrintTo(const destination_case& c, std::ostream* out) { *out << c.name; }

class Destination : public ::testing::TestWithParam<destination_case> {};

TEST_P(Destination, IsTheSchemeFormOrABareHost) {
  // Two empty optionals compare equal and an empty one never equals a filled one, so this line
  // also fails when a bad text is accepted or a good one refused.
  EXPECT_EQ(shipping::parse_destination(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    shipping, Destination,
    ::testing::Values(
        // A bare host keeps its old meaning, leniency included.
        destination_case{"bare_name", u"logs.example", destination{false, u"logs.example", 80}},
        destination_case{"bare_underscore", u"logs_1.example",
                         destination{false, u"logs_1.example", 80}},
        destination_case{"bare_ipv6", u"[::1]", destination{false, u"[::1]", 80}},
        destination_case{"bare_with_port", u"logs.example:8080", std::nullopt},
        destination_case{"http", u"http://logs.example", destination{false, u"logs.example", 80}},
        destination_case{"http_port", u"http://10.0.0.7:8080",
                         destination{false, u"10.0.0.7", 8080}},
        destination_case{"https", u"https://logs.example", destination{true, u"logs.example", 443}},
        destination_case{"https_upper_case", u"HTTPS://logs.example.:1",
                         destination{true, u"logs.example.", 1}},
        destination_case{"https_ipv6", u"https://[2001:db8::7]:65535",
                         destination{true, u"[2001:db8::7]", 65535}},
        destination_case{"port_0", u"https://logs.example:0", std::nullopt},
        destination_case{"port_65536", u"https://logs.example:65536", std::nullopt},
        destination_case{"port_empty", u"https://logs.example:", std::nullopt},
        destination_case{"port_sign", u"https://logs.example:+443", std::nullopt},
        destination_case{"user", u"https://user@logs.example", std::nullopt},
        destination_case{"path", u"https://logs.example/log/", std::nullopt},
        destination_case{"query", u"https://logs.example?x", std::nullopt},
        destination_case{"other_scheme", u"ftp://logs.example", std::nullopt},
        destination_case{"no_host", u"https://", std::nullopt},
        destination_case{"not_ipv6", u"https://[logs.example]", std::nullopt},
        destination_case{"unclosed_bracket", u"https://[::1", std::nullopt},
        destination_case{"underscore", u"https://logs_1.example", std::nullopt},
        destination_case{"label_hyphen", u"https://-logs.example", std::nullopt},
        destination_case{"label_64",
                         u"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                         u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example",
                         std::nullopt},
        destination_case{"beyond_ascii", u"https://l\u00f6gs.example", std::nullopt}),
    [](const ::testing::TestParamInfo<destination_case>& info) { return info.param.name; });

// One row of the three settings as raw strings. Any of them except the host may be null here,
// which stands for a setting that is not there.
struct settings_case {
  const char* name;
  const char16_t* host;
  const char16_t* pin;
  const char16_t* key;
  // Only a fragment of the expected message, so the rest of its wording can change freely. It must
  // not be an empty string, which would be found in any message.
  const char* problem;  // null when usable
};

void PrintTo(const settings_case& c, std::ostream* out) { *out << c.name; }

class UploadSettings : public ::testing::TestWithParam<settings_case> {};

// 6 + 251 = 257 characters, which must be too many. The row keeps only the pointer from c_str(),
// so this string has to outlive the tests.
const std::u16string long_key = u"secret" + std::u16string(251, u'x');
// The 43 base64 digits before the = carry 258 bits, two more than a SHA-256 digest has. The last
// digit must therefore leave its two low bits zero: w is 48 and does, x is 49 and does not, which
// is the difference tested by pin_past_256_bits.
constexpr char16_t good_pin[] = u"sha256//qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqw=";

TEST_P(UploadSettings, AreUsableOrSayWhyNot) {
  const settings_case& c = GetParam();
  shipping::upload_settings settings;
  std::string problem;
  const bool usable = shipping::read_upload_settings(c.host, c.pin, c.key, &settings, &problem);
  // Usable rows end here, because the search further down needs a fragment that is not null. The
  // values read into settings are not compared; only the verdict is.
  if (c.problem == nullptr) {
    EXPECT_TRUE(usable) << problem;
    return;
  }
  EXPECT_FALSE(usable);
  EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  // The key is the product's, never repeated in a log's line.
  if (c.key != nullptr && c.key[0] != 0) {
    // This relies on the word being in the rejected key, as it is in "secret key" and long_key. A
    // new row with a bad key should contain it too, or the check has nothing to find.
    EXPECT_EQ(problem.find("secret"), std::string::npos);
  }
}

// Null and empty both count as not set. Each failing row spoils one thing and keeps the rest
// usable, so the fragment shows which rule refused it: pin_for_http, for example, passes a
// well-formed pin, leaving the plain http scheme as the only reason.
INSTANTIATE_TEST_SUITE_P(
    shipping, UploadSettings,
    ::testing::Values(
        settings_case{"none_set", u"logs.example", nullptr, nullptr, nullptr},
        settings_case{"empty_ones", u"logs.example", u"", u"", nullptr},
        settings_case{"pin_and_key", u"https://logs.example", good_pin, u"secret-1", nullptr},
        settings_case{"bad_host", u"logs.example:8080", nullptr, nullptr,
                      "__logging_host 'logs.example:8080' is not http://HOST[:PORT]"},
        settings_case{"pin_for_http", u"http://logs.example", good_pin, nullptr,
                      "not https"},
        settings_case{"pin_short", u"https://logs.example", u"sha256//qqqq", nullptr,
                      "__logging_pin is not"},
        settings_case{"pin_other_digest", u"https://logs.example",
                      u"sha1//qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqw=", nullptr,
                      "__logging_pin is not"},
        settings_case{"pin_past_256_bits", u"https://logs.example",
                      u"sha256//qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqx=", nullptr,
                      "__logging_pin is not"},
        settings_case{"key_with_space", u"logs.example", nullptr, u"secret key", "__upload_key"},
        settings_case{"key_beyond_ascii", u"logs.example", nullptr, u"secr\u00e9t", "__upload_key"},
        settings_case{"key_too_long", u"logs.example", nullptr, long_key.c_str(),
                      "__upload_key"}),
    [](const ::testing::TestParamInfo<settings_case>& info) { return info.param.name; });

}  // namespace
