#include "net/outbound_proxy.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/scoped_env.h"

namespace vellmar::net {
namespace {

TEST(OutboundProxy, SystemProxyFromTheEnvironment) {
  testing::ScopedEnv a("HTTP_PROXY", nullptr), b("http_proxy", nullptr), c("HTTPS_PROXY", nullptr),
      d("https_proxy", "http://proxy.example.test:3128"), e("ALL_PROXY", nullptr), f("all_proxy", nullptr),
      g("NO_PROXY", "internal.test"), h("no_proxy", nullptr);
  auto https = choose_outbound_proxy("https://mcp.example.test/x", std::nullopt);
  ASSERT_TRUE(https);
  EXPECT_EQ(https->host, "proxy.example.test");
  EXPECT_EQ(https->port, "3128");
  EXPECT_FALSE(choose_outbound_proxy("http://mcp.example.test/x", std::nullopt)) << "no proxy named for http";
  EXPECT_FALSE(choose_outbound_proxy("https://a.internal.test/x", std::nullopt)) << "NO_PROXY";
  EXPECT_FALSE(choose_outbound_proxy("https://localhost/x", std::nullopt)) << "loopback";
  testing::ScopedEnv local("https_proxy", "http://127.0.0.1:8888");
  EXPECT_FALSE(choose_outbound_proxy("https://mcp.example.test/x", std::nullopt)) << "a proxy on this machine";
}

TEST(OutboundProxy, ProxyUrls) {
  auto plain = parse_http_proxy("  http://proxy.test  ");
  EXPECT_EQ(plain.host, "proxy.test");
  EXPECT_EQ(plain.port, "80");
  EXPECT_FALSE(plain.authorization);
  auto with_user = parse_http_proxy("http://user:pass@10.0.0.1:3128");
  EXPECT_EQ(with_user.host, "10.0.0.1");
  EXPECT_EQ(with_user.port, "3128");
  EXPECT_EQ(with_user.authorization, "Basic dXNlcjpwYXNz");

  struct Case {
    const char* url;
    const char* error;
  };
  for (auto c : {Case{"socks5://127.0.0.1:1080", "Failed to build HTTP client: only http proxies are supported"},
                 Case{"https://proxy.test", "Failed to build HTTP client: only http proxies are supported"},
                 Case{"not a url", "Failed to build HTTP client: invalid proxy URL"},
                 Case{"http://", "Failed to build HTTP client: invalid proxy URL"}}) {
    try {
      parse_http_proxy(c.url);
      ADD_FAILURE() << c.url;
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.url;
    }
  }
  // A configured proxy wins over the environment; a loopback target never goes through one.
  EXPECT_EQ(choose_outbound_proxy("https://mcp.example.test/", std::string("http://p.test:1"))->host, "p.test");
  EXPECT_FALSE(choose_outbound_proxy("http://127.0.0.1:9/", std::string("http://p.test:1")));
}

TEST(OutboundProxy, LoopbackUrls) {
  for (auto url : {"http://127.0.0.1:1/x", "http://127.9.9.9/", "http://[::1]:8/", "http://[::ffff:127.0.0.1]/",
                   "http://localhost/", "http://a.localhost:3/"})
    EXPECT_TRUE(is_loopback_url(url)) << url;
  for (auto url : {"http://128.0.0.1/", "http://example.com/", "http://localhost.example/", "not a url"})
    EXPECT_FALSE(is_loopback_url(url)) << url;
}

}  // namespace
}  // namespace vellmar::net
