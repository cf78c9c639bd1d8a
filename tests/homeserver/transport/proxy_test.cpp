// Choosing the proxy for a request from the proxy variables of the environment.
#include "homeserver/transport/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace homeserver {
namespace {

std::string Choose(const ProxyEnvironment& env, const std::string& target) {
  auto u = url::Parse(target);
  if (!u) throw std::runtime_error(u.error().Text());
  return ProxyFor(env, u.value());
}

TEST(ReadProxyEnvironment, UpperCaseNamesComeFirstAndEmptyCountsAsUnset) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string https, http, no;
  };
  const Case cases[] = {
      {"upper case wins",
       {{"HTTPS_PROXY", "a"},
        {"https_proxy", "b"},
        {"HTTP_PROXY", "c"},
        {"http_proxy", "d"},
        {"NO_PROXY", "e"},
        {"no_proxy", "f"}},
       "a",
       "c",
       "e"},
      {"lower case alone", {{"https_proxy", "b"}, {"http_proxy", "d"}, {"no_proxy", "f"}}, "b", "d", "f"},
      {"empty upper case falls back", {{"HTTPS_PROXY", ""}, {"https_proxy", "b"}}, "b", "", ""},
      {"none", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env = ReadProxyEnvironment([&](const char* n) -> const char* {
      auto it = c.vars.find(n);
      return it == c.vars.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(env.httpsProxy, c.https);
    EXPECT_EQ(env.httpProxy, c.http);
    EXPECT_EQ(env.noProxy, c.no);
  }
}

TEST(ProxyFor, PicksByScheme) {
  ProxyEnvironment env{"http://secure-proxy:3128", "plain-proxy:8080", ""};
  EXPECT_EQ(Choose(env, "https://hs.example/"), "http://secure-proxy:3128");
  EXPECT_EQ(Choose(env, "http://hs.example/"), "http://plain-proxy:8080");
  EXPECT_EQ(Choose(ProxyEnvironment{"", "http://p:1", ""}, "https://hs.example/"), "");
}

TEST(ProxyFor, DirectConnections) {
  struct Case {
    const char* name;
    std::string noProxy;
    std::string target;
    bool wantDirect;
  };
  const Case cases[] = {
      {"localhost", "", "https://localhost:8448/", true},
      {"LOCALHOST", "", "https://LOCALHOST/", true},
      {"a localhost subdomain is no exception", "", "https://a.localhost/", false},
      {"IPv4 loopback", "", "https://127.0.0.1/", true},
      {"elsewhere in 127/8", "", "https://127.1.2.3/", true},
      {"IPv6 loopback", "", "https://[::1]:8448/", true},
      {"other address", "", "https://10.0.0.1/", false},
      {"star", "*", "https://hs.example/", true},
      {"exact host", "hs.example", "https://hs.example/", true},
      {"host matches its subdomains", "hs.example", "https://a.hs.example/", true},
      {"host does not match a longer name", "hs.example", "https://xhs.example/", false},
      {"leading dot: subdomains only", ".hs.example", "https://hs.example/", false},
      {"leading dot matches a subdomain", ".hs.example", "https://a.hs.example/", true},
      {"star-dot like a leading dot", "*.hs.example", "https://a.hs.example/", true},
      {"case and blanks ignored", " other.example , HS.Example ", "https://hs.example/", true},
      {"port must match", "hs.example:8448", "https://hs.example:8448/", true},
      {"other port", "hs.example:8448", "https://hs.example/", false},
      {"default port compared", "hs.example:443", "https://hs.example/", true},
      {"IP address", "10.0.0.1", "https://10.0.0.1/", true},
      {"CIDR range", "10.0.0.0/8", "https://10.20.30.40/", true},
      {"outside the CIDR range", "10.0.0.0/8", "https://11.0.0.1/", false},
      {"IPv6 range", "fd00::/8", "https://[fd12::1]/", true},
      {"a name is not an address range", "10.0.0.0/8", "https://hs.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env{"http://proxy:3128", "", c.noProxy};
    EXPECT_EQ(Choose(env, c.target), c.wantDirect ? "" : "http://proxy:3128");
  }
}

}  // namespace
}  // namespace homeserver
