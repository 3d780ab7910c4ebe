#include "net/http_head.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace {

using namespace vellmar;
using namespace vellmar::net;

TEST(RawUpstreamRequest, ClientSpellingsFirstThenLowerCase) {
  HeaderMap h;
  h.append("X-Custom-ID", "1");
  h.append("anthropic-version", "2023-06-01");
  h.append("X-Custom-ID", "2");
  h.append("authorization", "Bearer k");  // added by the proxy
  std::vector<ClientHeaderName> names = {
      {"anthropic-version", "Anthropic-Version"}, {"x-custom-id", "X-Custom-Id"}, {"x-custom-id", "x-CUSTOM-id"},
      {"cookie", "Cookie"},             // removed by the proxy: not written
      {"bad name", "Bad Name"},         // not a header name: skipped
  };
  EXPECT_EQ(write_raw_upstream_request("POST", "/v1/messages?beta=true", h, names, "{}"),
            "POST /v1/messages?beta=true HTTP/1.1\r\n"
            "Anthropic-Version: 2023-06-01\r\n"
            "X-Custom-Id: 1\r\n"
            "x-CUSTOM-id: 2\r\n"
            "authorization: Bearer k\r\n"
            "Content-Length: 2\r\n"
            "\r\n{}");
}

TEST(RawUpstreamRequest, LengthComesFromTheBody) {
  HeaderMap h;
  h.append("content-length", "999");
  h.append("transfer-encoding", "chunked");
  EXPECT_EQ(write_raw_upstream_request("POST", "/", h, {{"content-length", "Content-length"}}, "abc"),
            "POST / HTTP/1.1\r\nContent-length: 3\r\n\r\nabc");
  EXPECT_EQ(write_raw_upstream_request("GET", "/health", HeaderMap{}, {}, ""),
            "GET /health HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
}

TEST(RawUpstreamRequest, RefusesSmuggling) {
  auto refused = [](std::string_view method, std::string_view target, HeaderMap h) {
    try {
      write_raw_upstream_request(method, target, h, {}, "");
    } catch (const AppError& e) {
      return e.kind() == AppError::Kind::InvalidInput;
    }
    return false;
  };
  HeaderMap ok;
  HeaderMap bad_value;
  bad_value.append("x-a", "1\r\nX-Injected: 1");
  HeaderMap nul_value;
  nul_value.append("x-a", std::string_view("1\0", 2));
  HeaderMap bad_name;
  bad_name.append("x a", "1");
  EXPECT_TRUE(refused("GET", "/", bad_value));
  EXPECT_TRUE(refused("GET", "/", nul_value));
  EXPECT_TRUE(refused("GET", "/", bad_name));
  EXPECT_TRUE(refused("GET /x HTTP/1.1\r\n", "/", ok));
  EXPECT_TRUE(refused("GET", "/ HTTP/1.1\r\nHost: evil\r\n\r\nGET /", ok));
  EXPECT_FALSE(refused("PURGE", "*", ok));
}

}  // namespace
