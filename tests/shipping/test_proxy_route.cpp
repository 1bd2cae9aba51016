// Where a request goes: the proxy setting as the environment gives it, and
// the hosts that no_proxy takes past the proxy. The request through a proxy
// on the wire is tested with the collection request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shipping/proxy_route.h"
#include "support/proxy_environment.h"

namespace {

using shipping::http_route;
using shipping::transport_failure;

struct route_case {
  const char* name;
  const char* http_proxy;  // null: not set
  const char* no_proxy;
  const char* host;
  transport_failure result;
  http_route route;  // when the result is none
};

void PrintTo(const route_case& c, std::ostream* out) { *out << c.name; }

class Route : public ::testing::TestWithParam<route_case> {};

TEST_P(Route, ComesFromTheProxyVariables) {
  const route_case& c = GetParam();
  proxy_environment environment(c.http_proxy, c.no_proxy);
  http_route route{"unchanged", "0", false, ""};
  ASSERT_EQ(shipping::route_for(c.host, 80, shipping::proxy_for::http, &route), c.result);
  if (c.result != transport_failure::none) return;
  EXPECT_EQ(route.host, c.route.host);
  EXPECT_EQ(route.port, c.route.port);
  EXPECT_EQ(route.through_proxy, c.route.through_proxy);
  EXPECT_EQ(route.proxy_authorization, c.route.proxy_authorization);
}

constexpr transport_failure ok = transport_failure::none,
                          bad_setting = transport_failure::invalid_url,
                          other_scheme = transport_failure::unrecognized_scheme;

INSTANTIATE_TEST_SUITE_P(
    shipping, Route,
    ::testing::Values(
        route_case{"no_proxy_set", nullptr, nullptr, "logs.example", ok,
                   {"logs.example", "80", false, ""}},
        route_case{"empty_proxy", "", nullptr, "logs.example", ok,
                   {"logs.example", "80", false, ""}},
        route_case{"ipv6_host_direct", nullptr, nullptr, "[::1]", ok, {"::1", "80", false, ""}},
        route_case{"proxy_with_scheme_and_port", "http://proxy.example:3128", nullptr,
                   "logs.example", ok, {"proxy.example", "3128", true, ""}},
        route_case{"scheme_in_capitals", "HTTP://proxy.example:3128", nullptr, "logs.example",
                   ok, {"proxy.example", "3128", true, ""}},
        route_case{"default_port_1080", "proxy.example", nullptr, "logs.example", ok,
                   {"proxy.example", "1080", true, ""}},
        route_case{"path_after_the_port_ignored", "http://proxy.example:8080/any/path?q", nullptr,
                   "logs.example", ok, {"proxy.example", "8080", true, ""}},
        route_case{"ipv6_proxy", "http://[fd00::2]:3128", nullptr, "logs.example", ok,
                   {"fd00::2", "3128", true, ""}},
        // "us@r" and "p:w", percent-decoded before they are encoded.
        route_case{"credentials", "http://us%40r:p%3Aw@proxy.example:3128", nullptr,
                   "logs.example", ok, {"proxy.example", "3128", true, "Basic dXNAcjpwOnc="}},
        route_case{"user_without_password", "http://user@proxy.example", nullptr, "logs.example",
                   ok, {"proxy.example", "1080", true, "Basic dXNlcjo="}},
        route_case{"no_proxy_takes_the_host_past", "http://proxy.example:3128", "logs.example",
                   "logs.example", ok, {"logs.example", "80", false, ""}},
        route_case{"no_proxy_names_another", "http://proxy.example:3128", "other.example",
                   "logs.example", ok, {"proxy.example", "3128", true, ""}},
        route_case{"socks_proxy", "socks5://proxy.example:1080", nullptr, "logs.example",
                   other_scheme, {}},
        route_case{"tls_proxy", "https://proxy.example:3128", nullptr, "logs.example",
                   other_scheme, {}},
        route_case{"scheme_without_host", "http://", nullptr, "logs.example", bad_setting, {}},
        route_case{"port_out_of_range", "http://proxy.example:65536", nullptr, "logs.example",
                   bad_setting, {}},
        route_case{"port_not_a_number", "http://proxy.example:31x", nullptr, "logs.example",
                   bad_setting, {}},
        route_case{"line_end_in_the_host", "http://proxy\r\nX: y:3128", nullptr, "logs.example",
                   bad_setting, {}},
        route_case{"open_bracket", "http://[fd00::2:3128", nullptr, "logs.example", bad_setting,
                   {}}),
    [](const ::testing::TestParamInfo<route_case>& info) { return std::string(info.param.name); });

TEST(Route, NoProxyInCapitalsWhenTheLowerCaseIsUnset) {
  proxy_environment environment("http://proxy.example:3128", nullptr);
  setenv("NO_PROXY", "logs.example", 1);
  http_route route;
  ASSERT_EQ(shipping::route_for("logs.example", 80, shipping::proxy_for::http, &route), ok);
  EXPECT_FALSE(route.through_proxy);
  setenv("no_proxy", "other.example", 1);
  ASSERT_EQ(shipping::route_for("logs.example", 80, shipping::proxy_for::http, &route), ok);
  EXPECT_TRUE(route.through_proxy);
}

struct bypass_case {
  const char* list;
  const char* host;
  bool matches;
};

class NoProxy : public ::testing::TestWithParam<bypass_case> {};

TEST_P(NoProxy, MatchesAsTheListSays) {
  const bypass_case& c = GetParam();
  EXPECT_EQ(shipping::no_proxy_matches(c.list, c.host), c.matches)
      << "'" << c.list << "' and " << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    shipping, NoProxy,
    ::testing::Values(
        // "*" alone takes every host; in a list it is no wildcard.
        bypass_case{"*", "logs.example", true}, bypass_case{"*", "[::1]", true},
        bypass_case{"other.example,*", "logs.example", false},
        bypass_case{"", "logs.example", false}, bypass_case{" , ,", "logs.example", false},
        // A name matches itself and its subdomains, whatever the case and
        // the dots around it, and never a longer name that ends like it.
        bypass_case{"logs.example", "logs.example", true},
        bypass_case{"example", "logs.example", true},
        bypass_case{".example", "logs.example", true},
        bypass_case{"LOGS.Example.", "logs.EXAMPLE", true},
        bypass_case{"logs.example", "logs.example.", true},
        bypass_case{"gs.example", "logs.example", false},
        bypass_case{"www.logs.example", "logs.example", false},
        // Entries apart by commas, blanks or both.
        bypass_case{"a.example, logs.example", "logs.example", true},
        bypass_case{"a.example logs.example", "logs.example", true},
        bypass_case{"a.example\t,,logs.example", "logs.example", true},
        // An address matches itself or its network, never as a name does.
        bypass_case{"127.0.0.1", "127.0.0.1", true},
        bypass_case{"127.0.0.0/8", "127.1.2.3", true},
        bypass_case{"127.0.0.0/24", "127.0.1.1", false},
        bypass_case{"127.0.0.1/33", "127.0.0.1", false},
        bypass_case{"10.0.0.1/0", "127.0.0.1", false},  // no bits: the whole address
        bypass_case{"0.0.1", "127.0.0.1", false},
        bypass_case{"127.0.0.1:80", "127.0.0.1", false},
        bypass_case{"::1", "[::1]", true}, bypass_case{"fe80::/10", "[fe80::1:2]", true},
        bypass_case{"fe80::/10", "[fec0::1]", false},
        bypass_case{"::ffff:127.0.0.1", "127.0.0.1", false}));

}  // namespace
