#include "services/mcp/probe.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/fake_mcp_http.h"
#include "support/fake_stdio_mcp.h"
#include "support/probe_support.h"
#include "support/scoped_env.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
namespace {

using testing::probe_outcome;
using testing::TempDir;
namespace bj = boost::json;

bj::value definition(std::string_view text) { return json::parse(text); }

bj::object stdio_spec(const std::filesystem::path& script) {
  bj::object o;
  o["command"] = script.string();
  return o;
}

TEST(McpProbe, StdioHandshakeAndTheChildIsStoppedWithItsChildren) {
  TempDir dir;
  auto script = testing::write_stdio_server(dir.path());
  auto work = dir / "work";
  std::filesystem::create_directories(work);
  bj::object s = stdio_spec(script);
  s["args"] = bj::array{"one", "two"};
  s["env"] = bj::object{{"PROBE_SPEC_VAR", "from-definition"}};
  s["cwd"] = work.string();
  EXPECT_EQ(probe_outcome(s), "");

  auto children = testing::recorded_pids(dir.path(), "child");
  auto grandchildren = testing::recorded_pids(dir.path(), "grandchild");
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_TRUE(testing::process_ends(children[0]));
  EXPECT_TRUE(testing::process_ends(grandchildren[0]));

  auto id = std::to_string(children[0]);
  auto request = json::parse(testing::read_file(dir / ("request." + id)));
  EXPECT_EQ(request.at("method"), "initialize");
  EXPECT_EQ(request.at("id"), 0);
  const auto& params = request.at("params");
  EXPECT_EQ(params.at("protocolVersion"), "2025-03-26");
  EXPECT_EQ(params.at("capabilities"), bj::object());
  EXPECT_EQ(params.at("clientInfo").at("name"), "zq-varnel-connectivity");
  EXPECT_EQ(params.at("clientInfo").at("version"), VELLMAR_VERSION);
  EXPECT_NE(testing::read_file(dir / ("env." + id)).find("PROBE_SPEC_VAR=from-definition\n"), std::string::npos);
  EXPECT_EQ(testing::read_file(dir / ("cwd." + id)), work.string() + "\n");
  EXPECT_EQ(testing::read_file(dir / ("args." + id)), "one two\n");
}

TEST(McpProbe, SpecAndTransportFailures) {
  TempDir dir;
  auto script = testing::write_stdio_server(dir.path());
  struct Case {
    std::string name;
    bj::value definition;
    std::string error;  // exact, or "*" for any error
  };
  bj::object missing_cwd = stdio_spec(script);
  missing_cwd["cwd"] = (dir / "no-such-dir").string();
  std::vector<Case> cases = {
      {"not an object", 42, "*"},
      {"a number in args", definition(R"({"command":"x","args":[1]})"), "*"},
      {"an object in env", definition(R"({"command":"x","env":{"A":{}}})"), "*"},
      {"streamable-http", definition(R"({"type":"streamable-http","url":"http://127.0.0.1:1/"})"), "Unsupported MCP transport"},
      {"HTTP", definition(R"({"type":"HTTP","url":"http://127.0.0.1:1/"})"), "Unsupported MCP transport"},
      {"spaces as command", definition(R"({"command":"   "})"), "Missing MCP command"},
      {"no-break space as command", definition("{\"command\":\"\xC2\xA0\"}"), "Missing MCP command"},
      {"stdio without command", definition(R"({"type":"stdio"})"), "Missing MCP command"},
      {"sse without url", definition(R"({"type":"sse"})"), "Missing MCP URL"},
      {"http without url", definition(R"({"type":"http"})"), "Missing MCP URL"},
      {"bad header name", definition(R"({"url":"http://127.0.0.1:1/","headers":{"bad name":"v"}})"),
       "invalid HTTP header name"},
      {"program not found", definition(R"({"command":"/nonexistent/mcp-server"})"), "*"},
      {"missing working directory", missing_cwd, "*"},
      {"sse url not a URI", definition(R"({"type":"sse","url":"::nope"})"), "*"},
      {"connection refused", definition(R"({"url":"http://127.0.0.1:1/mcp"})"), "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = probe_outcome(c.definition);
    if (c.error == "*")
      EXPECT_FALSE(outcome.empty());
    else
      EXPECT_EQ(outcome, c.error);
  }
  EXPECT_TRUE(testing::recorded_pids(dir.path(), "child").empty()) << "no process was started";
}

TEST(McpProbe, ArraySpecAndStdioChosenOverUrl) {
  TempDir dir;
  auto script = testing::write_stdio_server(dir.path());
  bj::array as_array{nullptr, script.string(), bj::array{}, bj::object{}, nullptr, nullptr, bj::object{}};
  EXPECT_EQ(probe_outcome(as_array), "");
  bj::object both = stdio_spec(script);
  both["url"] = "http://127.0.0.1:1/unused";
  EXPECT_EQ(probe_outcome(both), "");
  EXPECT_EQ(testing::recorded_pids(dir.path(), "child").size(), 2u);
}

TEST(McpProbe, StreamableHttpHandshakeWithSession) {
  for (bool as_stream : {false, true}) {
    SCOPED_TRACE(as_stream ? "answer as event stream" : "answer as JSON");
    testing::StreamableMcpServer fake({.answer_as_stream = as_stream});
    bj::object s;
    s["url"] = fake.server.url();
    s["headers"] = bj::object{{"X-Api-Key", "secret-value"}};
    bool unauthorized = true;
    EXPECT_EQ(probe_outcome(s, &unauthorized), "");
    EXPECT_FALSE(unauthorized);
    auto reqs = fake.server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("mcp-session-id"), "");
    EXPECT_EQ(reqs[0].header("x-api-key"), "secret-value");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].header("mcp-session-id"), "sess-1");
    EXPECT_NE(reqs[1].body.find("notifications/initialized"), std::string::npos);
    EXPECT_EQ(reqs[2].method, "GET");
    EXPECT_EQ(reqs[3].method, "DELETE");
    EXPECT_EQ(reqs[3].header("mcp-session-id"), "sess-1");
  }
}

TEST(McpProbe, StreamableHttpWithoutSessionOpensNoStream) {
  testing::StreamableMcpServer fake({.session_id = ""});
  bj::object s;
  s["type"] = "http";
  s["url"] = fake.server.url();
  EXPECT_EQ(probe_outcome(s), "");
  EXPECT_EQ(fake.server.requests().size(), 2u);
}

TEST(McpProbe, StreamableHttpErrorStatusesAndTheFlag) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool flag;
  };
  for (const auto& c : std::vector<Case>{{401, {{"WWW-Authenticate", "Bearer"}}, true}, {401, {}, true}, {403, {}, false}}) {
    SCOPED_TRACE(c.status);
    testing::StreamableMcpServer fake({.initialize_status = c.status, .initialize_headers = c.headers});
    bj::object s;
    s["url"] = fake.server.url();
    bool unauthorized = false;
    EXPECT_NE(probe_outcome(s, &unauthorized), "");
    EXPECT_EQ(unauthorized, c.flag);
  }
}

TEST(McpProbe, SseHandshake) {
  testing::SseMcpServer fake;
  bj::object s;
  s["type"] = "sse";
  s["url"] = fake.url();
  s["headers"] = bj::object{{"Authorization", "Bearer configured"}};
  EXPECT_EQ(probe_outcome(s), "");
  auto reqs = fake.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/sse");
  EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
  EXPECT_EQ(reqs[1].target, "/messages?sessionId=abc");
  EXPECT_NE(reqs[1].body.find("\"initialize\""), std::string::npos);
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer configured");
  EXPECT_NE(reqs[2].body.find("notifications/initialized"), std::string::npos);
}

TEST(McpProbe, SseFailures) {
  {
    testing::SseMcpServer fake("/m", false);
    EXPECT_EQ(probe_outcome(bj::object{{"type", "sse"}, {"url", fake.url()}}), "unexpected end of stream");
  }
  {
    testing::SseMcpServer fake("http://127.0.0.2:9/messages");
    bool unauthorized = true;
    EXPECT_EQ(probe_outcome(bj::object{{"type", "sse"}, {"url", fake.url()}}, &unauthorized),
              "Cross-origin MCP message endpoint");
    EXPECT_FALSE(unauthorized);
    EXPECT_EQ(fake.server.requests().size(), 1u) << "only the event stream was opened";
  }
  {
    testing::FakeHttpServer fake([](const testing::FakeRequest&, testing::FakeHttpServer::Conn& c) {
      c.write(testing::http_response(401, {}));
    });
    bool unauthorized = false;
    EXPECT_NE(probe_outcome(bj::object{{"type", "sse"}, {"url", fake.url("/sse")}}, &unauthorized), "");
    EXPECT_TRUE(unauthorized);
  }
}

TEST(McpProbe, ChildEnvironment) {
  std::vector<std::string> ours{"PATH=/bin", "HOME=/h"};
  auto with = [&](std::string_view spec_text, std::optional<std::string> proxy, std::vector<std::string> base) {
    return build_child_environment(base, read_connection_spec(definition(spec_text)), proxy);
  };
  auto has = [](const std::vector<std::string>& env, std::string_view entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  auto env = with(R"({"command":"x","env":{"A":"1","HOME":"/def"}})", " http://proxy:8080 ", ours);
  for (auto e : {"HTTPS_PROXY=http://proxy:8080", "https_proxy=http://proxy:8080", "HTTP_PROXY=http://proxy:8080",
                 "http_proxy=http://proxy:8080", "NO_PROXY=localhost,127.0.0.1,::1", "no_proxy=localhost,127.0.0.1,::1",
                 "A=1", "HOME=/def", "PATH=/bin"})
    EXPECT_TRUE(has(env, e)) << e;
  EXPECT_FALSE(has(env, "HOME=/h"));

  auto own_proxy = with(R"({"command":"x","env":{"https_proxy":"http://mine"}})", "http://proxy:8080", ours);
  EXPECT_TRUE(has(own_proxy, "https_proxy=http://mine"));
  EXPECT_FALSE(has(own_proxy, "HTTP_PROXY=http://proxy:8080"));

  auto socks = with(R"({"command":"x"})", "socks5://proxy:1080", ours);
  EXPECT_EQ(socks, ours);

  auto keeps_no_proxy = with(R"({"command":"x"})", "https://p", {"no_proxy=corp"});
  EXPECT_TRUE(has(keeps_no_proxy, "no_proxy=corp"));
  EXPECT_FALSE(has(keeps_no_proxy, "NO_PROXY=localhost,127.0.0.1,::1"));
  auto spec_no_proxy = with(R"({"command":"x","env":{"No_Proxy":"x"}})", "https://p", ours);
  EXPECT_FALSE(has(spec_no_proxy, "NO_PROXY=localhost,127.0.0.1,::1"));
  EXPECT_TRUE(has(spec_no_proxy, "HTTPS_PROXY=https://p"));
}

TEST(McpProbe, ResolveStdioCommand) {
  TempDir dir;
  auto script = testing::write_stdio_server(dir.path());
  auto name = script.filename().string();
  auto in_path = read_connection_spec(bj::object{{"command", name}, {"env", bj::object{{"Path", dir.path().string()}}}});
  EXPECT_EQ(resolve_stdio_command(name, in_path), script.string());
  auto elsewhere = read_connection_spec(bj::object{{"command", name}, {"env", bj::object{{"PATH", "/nonexistent"}}}});
  EXPECT_EQ(resolve_stdio_command(name, elsewhere), name);
  EXPECT_EQ(resolve_stdio_command("./server.beta", in_path), "./server.beta");
}

TEST(McpProbe, ConfiguredProxyCarriesRemoteProbesButNeverLoopbackOnes) {
  // The fake server plays the proxy: the remote host is never contacted.
  testing::StreamableMcpServer proxy({.session_id = ""});
  ProbeOptions options;
  options.global_proxy_url = " http://user:pass@127.0.0.1:" + std::to_string(proxy.server.port()) + " ";
  EXPECT_EQ(probe_outcome(bj::object{{"url", "http://mcp.example.test/mcp"}}, nullptr, options), "");
  auto reqs = proxy.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "http://mcp.example.test:80/mcp");
  EXPECT_EQ(reqs[0].header("host"), "mcp.example.test");
  EXPECT_EQ(reqs[0].header("proxy-authorization"), "Basic dXNlcjpwYXNz");

  testing::StreamableMcpServer direct({.session_id = ""});
  EXPECT_EQ(probe_outcome(bj::object{{"url", direct.server.url()}}, nullptr, options), "");
  EXPECT_EQ(proxy.server.requests().size(), 2u) << "a loopback server is reached directly";

  // https goes through a CONNECT tunnel; a refused tunnel fails the probe.
  testing::FakeHttpServer refusing([](const testing::FakeRequest&, testing::FakeHttpServer::Conn& c) {
    c.write(testing::http_response(403, {}));
  });
  options.global_proxy_url = "http://127.0.0.1:" + std::to_string(refusing.port());
  EXPECT_NE(probe_outcome(bj::object{{"url", "https://mcp.example.test/mcp"}}, nullptr, options), "");
  ASSERT_EQ(refusing.requests().size(), 1u);
  EXPECT_EQ(refusing.requests()[0].method, "CONNECT");
  EXPECT_EQ(refusing.requests()[0].target, "mcp.example.test:443");

  options.global_proxy_url = "socks5://127.0.0.1:1080";
  EXPECT_EQ(probe_outcome(bj::object{{"url", "http://mcp.example.test/mcp"}}, nullptr, options),
            "Failed to build HTTP client: only http proxies are supported");
}

}  // namespace
}  // namespace vellmar::mcp
