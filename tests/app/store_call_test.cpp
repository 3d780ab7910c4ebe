// The web UI's key-value store calls: every store name stays in the stores folder, whatever it is.
#include <sys/stat.h>

#include <future>

#include "app/bridge.h"
#include "core/json.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace vellmar::app {
namespace {

namespace bj = boost::json;
namespace sfs = std::filesystem;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

struct Answer {
  shell::BridgeOutcome kind;
  bj::value value;
};

// Runs the calls one after another on a fresh app over `data` and returns their answers.
std::vector<Answer> run_calls(const sfs::path& data, const std::vector<std::pair<std::string, std::string>>& calls) {
  App app(build_app_context(), data, AppOptions{.async_threads = 1, .blocking_threads = 1});
  std::vector<std::future<Answer>> futures;
  for (const auto& [name, args] : calls) {
    auto p = std::make_shared<std::promise<Answer>>();
    futures.push_back(p->get_future());
    bridge_invoke(app, shell::BridgeRequest{name, json::parse(args), "main"}, make_event_channel_sink(app),
                  [p](shell::BridgeOutcome k, bj::value v) { p->set_value({k, std::move(v)}); });
  }
  app.main_loop().post([&app] { app.end_process(0); });
  EXPECT_EQ(app.run(), 0);
  std::vector<Answer> out;
  for (auto& f : futures) out.push_back(f.get());
  return out;
}

TEST(StoreCalls, NamesOfTheApplicationsFilesNeverReachThem) {
  vellmar::testing::TempDir data;
  const std::vector<std::string> owned = {"zq-varnel.db", "zq-varnel.db-wal", "settings.json", "app_paths.json"};
  for (const auto& name : owned) write_file(data / name, "owned by the application: " + name);

  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& name : owned) {
    calls.push_back({"plugin:store|set", R"({"path":")" + name + R"(","key":"k","value":"v"})"});
    calls.push_back({"plugin:store|get", R"({"path":")" + name + R"(","key":"k"})"});
  }
  auto answers = run_calls(data.path(), calls);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    SCOPED_TRACE(owned[i]);
    EXPECT_EQ(answers[2 * i].kind, shell::BridgeOutcome::Resolved);
    EXPECT_EQ(answers[2 * i + 1].value, bj::value("v"));
    EXPECT_EQ(read_file(data / owned[i]), "owned by the application: " + owned[i]);
    sfs::path store = data / "stores" / owned[i];
    EXPECT_EQ(json::to_compact(json::parse(read_file(store))), R"({"k":"v"})");
    EXPECT_EQ(mode_of(store), 0600u);
  }
  EXPECT_EQ(mode_of(data / "stores"), 0700u);
}

TEST(StoreCalls, TheOlderDefaultStoreIsMovedIntoTheStoresFolder) {
  vellmar::testing::TempDir data;
  write_file(data / "store.json", R"({"theme":"dark"})");
  ::chmod((data / "store.json").c_str(), 0644);
  auto answers = run_calls(data.path(), {{"plugin:store|get", R"({"key":"theme"})"},
                                         {"plugin:store|set", R"({"key":"lang","value":"en"})"}});
  EXPECT_EQ(answers[0].value, bj::value("dark"));
  EXPECT_FALSE(sfs::exists(data / "store.json"));
  EXPECT_EQ(json::to_compact(json::parse(read_file(data / "stores" / "store.json"))), R"({"theme":"dark","lang":"en"})");
  EXPECT_EQ(mode_of(data / "stores" / "store.json"), 0600u);
}

}  // namespace
}  // namespace vellmar::app
