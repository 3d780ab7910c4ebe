#include "net/http_endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellmar::net::is_valid_http_endpoint;

TEST(HttpEndpoint, AcceptsWhatBrowsersAccept) {
  for (std::string text : {
           "http://example.com",
           "https://api.example.com/v1?x=1#frag",
           "http://10.0.0.7:8080/openai/v1",
           "HTTPS://Example.COM",
           "  https://example.com/  ",        // surrounding blanks are not part of the URL
           "https://exa\tmple.com",          // tabs and line feeds are dropped
           "http:example.com",               // special schemes need no slashes
           "http:\\\\example.com\\v1",       // backslashes read as slashes
           "https://user:pw@host.example",   // user information is no host
           "http://[::1]:11434",
           "http://[::ffff:127.0.0.1]/",
           "http://0x7f.1/",                 // IPv4 in number forms
           "http://127.1",
           "http://4294967295",
           "http://host:",                   // empty port
           "http://host:065535",
           "http://ex%61mple.com",
           "https://例子.测试/v1",
       }) {
    EXPECT_TRUE(is_valid_http_endpoint(text)) << text;
  }
}

TEST(HttpEndpoint, RefusesEverythingElse) {
  EXPECT_FALSE(is_valid_http_endpoint(std::nullopt));
  for (std::string text : {
           "",
           "   ",
           "example.com",                 // no scheme
           "localhost:8080",              // "localhost" is taken as the scheme
           "ftp://example.com",
           "ws://example.com",
           "file:///etc/passwd",
           "1http://example.com",
           "http://",
           "https:///",
           "http://user@",
           "http://:8080",
           "http://host:99999",
           "http://host:80a",
           "http://256.0.0.1",            // a numeric host out of range
           "http://1.2.3.4.5",
           "http://0x100000000",
           "http://09.1.1.1",             // "09" is not octal
           "http://exa mple.com",
           "http://exa<mple.com",
           "http://exa%2Fmple.com",       // forbidden after decoding
           "http://ex%ffample.com",       // not UTF-8 after decoding
           "http://[::1",
           "http://[not-v6]/",
           "http://a[b]c/",
       }) {
    EXPECT_FALSE(is_valid_http_endpoint(text)) << text;
  }
}

}  // namespace
