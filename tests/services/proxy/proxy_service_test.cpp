// The proxy service: the base URL, the takeover address, stopping, the server-run tables and the
// application handle, against a real database in a temp home and a stand-in server in the slot.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "database/async.h"
#include "mode/state.h"
#include "platform/credentials.h"
#include "services/proxy/proxy_service.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::services::proxy {
namespace {

namespace asio = boost::asio;
namespace vp = vellmar::proxy;
using model::AppType;

// A running server as the slot holds it: a fixed status and a stop that may fail.
class StandInServer : public vp::ProxyServer {
 public:
  StandInServer(vp::ProxyState state, std::uint16_t port, bool fail_stop = false)
      : state_(std::move(state)), port_(port), fail_stop_(fail_stop) {}
  model::ProxyStatus status() const override {
    model::ProxyStatus s;
    s.running_ = true;
    s.port_ = port_;
    return s;
  }
  asio::awaitable<void> stop() override {
    ++stops;
    if (fail_stop_) throw AppError::message("listener stuck");
    co_return;
  }
  const vp::ProxyState& state() const override { return state_; }
  std::atomic<int> stops{0};

 private:
  vp::ProxyState state_;
  std::uint16_t port_;
  bool fail_stop_;
};

class RecordingHandle : public vp::AppHandle {
 public:
  void emit_event(std::string_view name, const boost::json::value&) override {
    if (fail) throw AppError::message("window gone");
    events.emplace_back(name);
  }
  void refresh_tray_if_changed() override { ++refreshes; }
  bool fail = false;
  std::vector<std::string> events;
  std::atomic<int> refreshes{0};
};

class ProxyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  }
  void TearDown() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(nullptr);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
  }
  void set_listener(std::string address, std::uint16_t port, bool enabled = false) {
    run([&]() -> asio::awaitable<int> {
      auto write = database::update_global_proxy_config(db, {enabled, address, port, true});
      co_await std::move(write);
      co_return 0;
    }());
  }
  database::GlobalProxyConfig stored_listener() { return run(database::get_global_proxy_config(db)); }
  void set_client_host(std::optional<std::string> host) {
    auto s = settings::current_settings();
    s.proxy_client_host_ = std::move(host);
    settings::update_settings(std::move(s));
  }
  std::shared_ptr<StandInServer> start_stand_in(std::uint16_t port, bool fail_stop = false) {
    auto server = std::make_shared<StandInServer>(ProxyService::build_state({}, db, service.app_handle()), port,
                                                  fail_stop);
    service.put_server(server);
    return server;
  }
  void wait_for_refreshes(const RecordingHandle& h, int n) {
    for (int i = 0; i < 200 && h.refreshes < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(h.refreshes, n);
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  ProxyService service{db};
};

TEST(ProxyBaseUrl, Cases) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* url;
  } cases[] = {
      {"0.0.0.0", 15721, "http://127.0.0.1:15721"},
      {"::", 15721, "http://[::1]:15721"},
      {"fe80::1", 8080, "http://[fe80::1]:8080"},
      {"[::1]", 15721, "http://[::1]:15721"},
      {"localhost", 80, "http://localhost:80"},
      {"", 1, "http://:1"},
      {"127.0.0.1", 65535, "http://127.0.0.1:65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_base_url(c.host, c.port), c.url) << c.host;
}

TEST_F(ProxyServiceTest, TakeoverAddressPortAndHost) {
  set_listener("0.0.0.0", 0);
  EXPECT_EQ(error_display([&] { run(service.takeover_base_url()); }),
            "代理监听端口为 0，但代理服务器尚未运行，无法生成接管地址");

  auto server = start_stand_in(40001);  // the bound port wins over 0 and over a configured port
  EXPECT_EQ(run(service.takeover_base_url()), (TakeoverUrls{"http://127.0.0.1:40001", "http://127.0.0.1:40001/v1"}));
  set_listener("127.0.0.1", 15721);
  EXPECT_EQ(run(service.takeover_base_url()).base_url, "http://127.0.0.1:40001");
  service.put_server(nullptr);
  EXPECT_EQ(run(service.takeover_base_url()).base_url, "http://127.0.0.1:15721");

  set_client_host("   ");
  EXPECT_EQ(run(service.takeover_base_url()).base_url, "http://127.0.0.1:15721");
  set_client_host(" 192.168.1.5 ");
  EXPECT_EQ(run(service.takeover_base_url()).v1_url, "http://192.168.1.5:15721/v1");
}

TEST_F(ProxyServiceTest, StopOutcomes) {
  auto handle = std::make_shared<RecordingHandle>();
  service.set_app_handle(handle);

  EXPECT_EQ(error_display([&] { run(service.stop()); }), "代理服务器未运行");
  wait_for_refreshes(*handle, 1);

  // A clean stop switches the stored flag off; with the flag off the settings are left alone.
  set_listener("127.0.0.1", 15721, true);
  auto server = start_stand_in(15721);
  run(service.stop());
  EXPECT_EQ(server->stops, 1);
  EXPECT_FALSE(service.is_running());
  EXPECT_FALSE(stored_listener().proxy_enabled);
  wait_for_refreshes(*handle, 2);

  // A failed stop still empties the slot.
  set_listener("127.0.0.1", 15721, true);
  start_stand_in(15721, true);
  EXPECT_EQ(error_display([&] { run(service.stop()); }), "停止代理服务器失败: listener stuck");
  EXPECT_FALSE(service.is_running());
  EXPECT_TRUE(stored_listener().proxy_enabled);
  wait_for_refreshes(*handle, 3);
}

TEST_F(ProxyServiceTest, ServerTablesAreTouchedOnlyWhileRunningAndFreshPerStart) {
  model::Provider p;
  p.id_ = "p1";
  p.name_ = "One";
  service.set_active_target(AppType::Codex, p);  // nothing runs: nothing to do
  service.reset_circuit_breakers(AppType::Codex, std::nullopt);

  auto first = start_stand_in(15721);
  service.set_active_target(AppType::Codex, p);
  p.name_ = "One again";
  service.set_active_target(AppType::Codex, p);
  const auto& targets = first->state().active_targets->targets;
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets.at("codex"), (model::ActiveTarget{"codex", "One again", "p1"}));

  auto& breakers = first->state().circuit_breakers->breakers;
  for (const char* key : {"codex:a", "codex:b", "codexx:a", "claude:a"}) breakers[key] = nullptr;
  service.reset_circuit_breakers(AppType::Codex, "a");
  EXPECT_EQ(first->state().circuit_breakers->keys(), (std::vector<std::string>{"claude:a", "codex:b", "codexx:a"}));
  service.reset_circuit_breakers(AppType::Codex, std::nullopt);
  EXPECT_EQ(first->state().circuit_breakers->keys(), (std::vector<std::string>{"claude:a", "codexx:a"}));

  // A second start has its own empty tables and the same database.
  auto second = start_stand_in(15722);
  EXPECT_TRUE(second->state().active_targets->targets.empty());
  EXPECT_TRUE(second->state().circuit_breakers->breakers.empty());
  EXPECT_FALSE(second->state().status->value.running_);
  EXPECT_FALSE(second->state().start_time->value);
  EXPECT_EQ(second->state().db.path(), first->state().db.path());
  EXPECT_NE(second->state().status, first->state().status);
}

TEST_F(ProxyServiceTest, EventsThroughTheHandle) {
  service.emit_event("proxy-official-warning", nullptr);  // no handle: nothing
  auto handle = std::make_shared<RecordingHandle>();
  service.set_app_handle(handle);
  service.emit_event("proxy-official-warning", {{"appType", "claude"}});
  EXPECT_EQ(handle->events, (std::vector<std::string>{"proxy-official-warning"}));
  handle->fail = true;
  vellmar::testing::LogCapture logs;
  service.emit_event("proxy-loopback-hijacked", nullptr);
  EXPECT_EQ(logs.warnings(), (std::vector<std::string>{"发送事件 proxy-loopback-hijacked 失败: window gone"}));
}

TEST_F(ProxyServiceTest, DynamicPortIsStoredOnlyForPortZero) {
  set_listener("127.0.0.1", 0);
  run([&]() -> asio::awaitable<int> {
    auto save = service.save_dynamic_port({"127.0.0.1", 15721, true}, 40123);
    co_await std::move(save);
    co_return 0;
  }());
  EXPECT_EQ(stored_listener().listen_port, 0);
  run([&]() -> asio::awaitable<int> {
    auto save = service.save_dynamic_port({"127.0.0.1", 0, true}, 40123);
    co_await std::move(save);
    co_return 0;
  }());
  EXPECT_EQ(stored_listener().listen_port, 40123);
}

TEST_F(ProxyServiceTest, IdleStopAndHealthClear) {
  auto server = start_stand_in(15721);
  server->state().circuit_breakers->breakers["gemini:x"] = nullptr;
  run([&]() -> asio::awaitable<int> {
    auto clear = service.clear_app_health(AppType::Gemini);
    co_await std::move(clear);
    co_return 0;
  }());
  EXPECT_TRUE(server->state().circuit_breakers->breakers.empty());

  std::filesystem::create_directories(paths::app_data_dir());
  vellmar::testing::write_file(paths::app_data_dir() / "live-state.json",
                               R"({"version": 1, "apps": {"gemini": {"mode": "proxy"}}})");
  auto idle_stop = [&] {
    run([&]() -> asio::awaitable<int> {
      auto stop = stop_proxy_if_idle(service);
      co_await std::move(stop);
      co_return 0;
    }());
  };
  idle_stop();
  EXPECT_TRUE(service.is_running());
  vellmar::testing::write_file(paths::app_data_dir() / "live-state.json",
                               R"({"version": 1, "apps": {"gemini": {"mode": "direct"}}})");
  idle_stop();
  EXPECT_FALSE(service.is_running());
  EXPECT_EQ(server->stops, 1);
  idle_stop();  // nothing runs: nothing to do, no warning needed
}

}  // namespace
}  // namespace vellmar::services::proxy
