#include "services/mcp/probe_transports.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "core/json.h"
#include "support/fake_mcp_http.h"
#include "support/probe_support.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::http_response;
using testing::run_co;
using Kind = TransportError::Kind;

std::shared_ptr<net::HttpClient> client_on(asio::any_io_executor ex, net::HeaderList defaults = {}) {
  net::HttpClientOptions options;
  options.default_headers = std::move(defaults);
  return std::make_shared<net::HttpClient>(ex, options, std::make_shared<net::IoScope>());
}

struct Outcome {
  std::string kind;  // "accepted", "message", "stream", or the failure kind's number
  std::optional<unsigned> status;
  std::optional<std::string> value;
  std::optional<std::string> session;
  std::string text;
  bool flag = false;
};

Outcome post_once(const std::string& canned, bool preset_flag = false) {
  FakeHttpServer server([&](const FakeRequest&, FakeHttpServer::Conn& c) { c.write(canned); });
  auto flag = std::make_shared<std::atomic<bool>>(preset_flag);
  Outcome out;
  try {
    auto result = run_co([&](asio::any_io_executor ex) -> asio::awaitable<PostOutcome> {
      UnauthorizedAwareClient client(client_on(ex), flag);
      const bj::value message = initialize_request({.version = "1"});
      const std::optional<std::string> none;
      co_return co_await client.post_client_message(server.url(), message, none, none);
    });
    out.kind = result.kind == PostOutcome::Kind::Accepted  ? "accepted"
               : result.kind == PostOutcome::Kind::Message ? "message"
                                                            : "stream";
    out.session = result.session_id;
  } catch (const TransportError& e) {
    out.kind = std::to_string(static_cast<int>(e.kind));
    out.status = e.status;
    out.value = e.value;
    out.text = e.what();
  }
  out.flag = flag->load();
  return out;
}

std::string core_json_method(const std::string& body) {
  return std::string(json::parse(body).at("method").as_string());
}

std::string k(Kind kind) { return std::to_string(static_cast<int>(kind)); }

TEST(StreamableHttpClient, PostAnswersAndTheUnauthorizedFlag) {
  const std::string json = testing::kInitializeResult;
  struct Case {
    std::string name;
    std::string canned;
    std::string kind;
    std::optional<unsigned> status;
    std::optional<std::string> value;
    bool flag;
  };
  std::vector<Case> cases = {
      {"401 with a Bearer challenge", http_response(401, {{"WWW-Authenticate", "Bearer realm=\"x\""}}),
       k(Kind::AuthRequired), 401u, "Bearer realm=\"x\"", true},
      {"401 without a challenge", http_response(401, {}), k(Kind::Client), 401u, std::nullopt, true},
      {"401 with an empty challenge", http_response(401, {{"WWW-Authenticate", ""}}), k(Kind::AuthRequired), 401u,
       "", true},
      {"401 with a non-ASCII challenge", http_response(401, {{"WWW-Authenticate", "Bearer \xC3\xA9"}}),
       k(Kind::UnexpectedResponse), std::nullopt, std::nullopt, false},
      {"403", http_response(403, {}), k(Kind::Client), 403u, std::nullopt, false},
      {"202 with a type and a session", http_response(202, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s"}}),
       "accepted", std::nullopt, std::nullopt, false},
      {"204", http_response(204, {}), "accepted", std::nullopt, std::nullopt, false},
      {"200 JSON with charset", http_response(200, {{"Content-Type", "application/json; charset=utf-8"}}, json),
       "message", std::nullopt, std::nullopt, false},
      {"200 event stream in capitals", http_response(200, {{"Content-Type", "TEXT/EVENT-STREAM"}}),
       k(Kind::UnexpectedContentType), std::nullopt, "TEXT/EVENT-STREAM", false},
      {"200 without a content type", http_response(200, {}), k(Kind::UnexpectedContentType), std::nullopt,
       std::nullopt, false},
      {"200 JSON that does not parse", http_response(200, {{"Content-Type", "application/json"}}, "{"),
       k(Kind::Client), std::nullopt, std::nullopt, false},
      {"307 redirect is not followed", http_response(307, {{"Location", "http://127.0.0.1:1/x"}}),
       k(Kind::UnexpectedContentType), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = post_once(c.canned);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.flag, c.flag);
  }
  EXPECT_EQ(post_once(http_response(401, {{"WWW-Authenticate", "Bearer \xC3\xA9"}})).text,
            "invalid www-authenticate header value");
}

TEST(StreamableHttpClient, SessionIdIsTakenOnlyWhenVisibleAscii) {
  const std::string json = testing::kInitializeResult;
  auto good = post_once(http_response(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "abc-1"}}, json));
  EXPECT_EQ(good.session, "abc-1");
  auto bad = post_once(http_response(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "a\xC3\xA9"}}, json));
  EXPECT_EQ(bad.kind, "message");
  EXPECT_EQ(bad.session, std::nullopt);
  // Once set, the flag stays set after a successful request.
  EXPECT_TRUE(post_once(http_response(204, {}), true).flag);
}

TEST(StreamableHttpClient, RequestsCarryTheDocumentedHeaders) {
  FakeHttpServer server([](const FakeRequest& r, FakeHttpServer::Conn& c) {
    if (r.method == "GET") c.write(http_response(405, {}));
    else if (r.method == "DELETE") c.write(http_response(401, {}));
    else c.write(http_response(202, {}));
  });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::string get_kind, delete_kind;
  run_co([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    UnauthorizedAwareClient client(client_on(ex, {{"x-api-key", "k1"}}), flag);
    const bj::value message = initialized_notification();
    const std::optional<std::string> session = "s1", token = "tok", last = "ev-3", none;
    const std::string url = server.url(), sid = "s1";
    co_await client.post_client_message(url, message, session, token);
    try {
      co_await client.open_event_stream(url, sid, last, none);
    } catch (const TransportError& e) {
      get_kind = k(e.kind);
    }
    try {
      co_await client.delete_mcp_session(url, sid, none);
    } catch (const TransportError& e) {
      delete_kind = k(e.kind);
      EXPECT_EQ(e.status, 401u);
    }
  });
  EXPECT_EQ(get_kind, k(Kind::NoEventStream));
  EXPECT_EQ(delete_kind, k(Kind::Client));
  EXPECT_FALSE(flag->load()) << "a 401 on DELETE does not mark the server";
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("accept"), "text/event-stream, application/json");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("mcp-session-id"), "s1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("x-api-key"), "k1");
  EXPECT_EQ(core_json_method(reqs[0].body), "notifications/initialized");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].header("accept"), "text/event-stream");
  EXPECT_EQ(reqs[1].header("last-event-id"), "ev-3");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].header("mcp-session-id"), "s1");
}

TEST(StreamableHttpClient, GetAnswered401SetsTheFlag) {
  FakeHttpServer server([](const FakeRequest&, FakeHttpServer::Conn& c) { c.write(http_response(401, {})); });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  EXPECT_THROW(run_co([&](asio::any_io_executor ex) -> asio::awaitable<void> {
                 UnauthorizedAwareClient client(client_on(ex), flag);
                 const std::string url = server.url(), sid = "s";
                 const std::optional<std::string> none;
                 co_await client.open_event_stream(url, sid, none, none);
               }),
               TransportError);
  EXPECT_TRUE(flag->load());
}

TEST(SseEndpoint, ResolvesAgainstTheSseUrl) {
  struct Case {
    std::string sse, data, expected;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:3000/sse", "/messages?sessionId=abc", "http://127.0.0.1:3000/messages?sessionId=abc"},
      {"http://127.0.0.1:3000/sse?x=1", "?sessionId=abc", "http://127.0.0.1:3000/sse?sessionId=abc"},
      {"http://127.0.0.1:3000", "?s=1", "http://127.0.0.1:3000/?s=1"},
      {"http://127.0.0.1:3000/sse", "messages", "http://127.0.0.1:3000/messages"},
      {"http://127.0.0.1:3000/sse", "", "http://127.0.0.1:3000/"},
      {"http://127.0.0.1:3000/sse", "https://other.example/m", "https://other.example/m"},
  };
  for (const auto& c : cases) {
    auto sse = boost::urls::url(*boost::urls::parse_uri(c.sse));
    EXPECT_EQ(resolve_sse_endpoint(sse, c.data).buffer(), c.expected) << c.data;
  }
}

TEST(SseEndpoint, SameOriginTest) {
  auto u = [](std::string_view s) { return boost::urls::url(*boost::urls::parse_uri(s)); };
  auto sse = u("http://Local.Test:3000/sse");
  EXPECT_TRUE(same_origin(u("http://local.test:3000/m?x"), sse));
  EXPECT_TRUE(same_origin(u("HTTP://LOCAL.TEST:3000/other"), sse));
  EXPECT_FALSE(same_origin(u("http://local.test:3001/m"), sse));
  EXPECT_FALSE(same_origin(u("https://local.test:3000/m"), sse));
  EXPECT_FALSE(same_origin(u("http://evil.test:3000/m"), sse));
  EXPECT_FALSE(same_origin(u("http://host/m"), u("http://host:80/sse"))) << "no default-port normalisation";
}

TEST(SseClient, CrossOriginPostSendsNothing) {
  FakeHttpServer server([](const FakeRequest&, FakeHttpServer::Conn& c) { c.write(http_response(202, {})); });
  FakeHttpServer other([](const FakeRequest&, FakeHttpServer::Conn& c) { c.write(http_response(202, {})); });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto sse = boost::urls::url(*boost::urls::parse_uri(server.url("/sse")));
  try {
    run_co([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      SameOriginSseClient client(sse, client_on(ex), flag);
      const boost::urls::url target(*boost::urls::parse_uri(other.url("/m")));
      const bj::value message = initialized_notification();
      const std::optional<std::string> none;
      co_await client.post_client_message(target, message, none);
    });
    FAIL() << "expected a refusal";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind, Kind::CrossOrigin);
    EXPECT_STREQ(e.what(), "Cross-origin MCP message endpoint");
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_FALSE(flag->load());
}

TEST(SseClient, StatusesAndContentTypes) {
  struct Case {
    std::string name;
    std::string canned;
    bool post;
    std::optional<Kind> kind;
    std::optional<std::string> value;
    bool flag;
  };
  std::vector<Case> cases = {
      {"POST 202 with a body", http_response(202, {}, "whatever"), true, std::nullopt, std::nullopt, false},
      {"POST 401", http_response(401, {}), true, Kind::Client, std::nullopt, true},
      {"POST 500", http_response(500, {}), true, Kind::Client, std::nullopt, false},
      {"GET 401", http_response(401, {}), false, Kind::Client, std::nullopt, true},
      {"GET 405 has no meaning of its own", http_response(405, {}), false, Kind::Client, std::nullopt, false},
      {"GET JSON", http_response(200, {{"Content-Type", "application/json"}}), false, Kind::UnexpectedContentType,
       "application/json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeRequest&, FakeHttpServer::Conn& conn) { conn.write(c.canned); });
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto sse = boost::urls::url(*boost::urls::parse_uri(server.url("/sse")));
    std::optional<Kind> got;
    std::optional<std::string> value;
    try {
      run_co([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        SameOriginSseClient client(sse, client_on(ex), flag);
        const boost::urls::url target = resolve_sse_endpoint(sse, "/m");
        const bj::value message = initialized_notification();
        const std::optional<std::string> none;
        if (c.post)
          co_await client.post_client_message(target, message, none);
        else
          co_await client.open_event_stream(sse, none, none);
      });
    } catch (const TransportError& e) {
      got = e.kind;
      value = e.value;
    }
    EXPECT_EQ(got, c.kind);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(flag->load(), c.flag);
  }
}

TEST(ProbeHeaders, NamesAndValuesAreChecked) {
  EXPECT_THROW(validate_probe_headers({{"bad name", "v"}}), ProbeError);
  EXPECT_THROW(validate_probe_headers({{"x", "a\nb"}}), ProbeError);
  EXPECT_THROW(validate_probe_headers({{"x", "a\x7f"}}), ProbeError);
  auto ok = validate_probe_headers({{"X-Key", "a\tb \xC3\xA9"}, {"x-key", "c"}});
  ASSERT_EQ(ok.size(), 1u) << "names differing only in case give one header";
  EXPECT_EQ(ok[0].first, "x-key");
}

}  // namespace
}  // namespace vellmar::mcp
