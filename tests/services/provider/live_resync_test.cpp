#include "services/provider/live_resync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/config_dir_override.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/hermes/hermes_config.h"
#include "tools/opencode/opencode_dirs.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

model::Provider rs_provider(std::string id, std::string_view settings, std::optional<bool> managed = {}) {
  model::Provider p;
  p.id_ = std::move(id);
  p.name_ = p.id_;
  p.settings_config_ = J(settings);
  if (managed) {
    p.meta_.emplace();
    p.meta_->live_config_managed_ = managed;
  }
  return p;
}

class LiveResync : public ::testing::Test {
 protected:
  LiveResync() { settings::reset_settings_store_for_tests(); }
  ~LiveResync() override { settings::reset_settings_store_for_tests(); }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  sfs::path opencode_file() const { return tools::get_opencode_config_dir() / "opencode.json"; }
};

TEST_F(LiveResync, AdditiveResyncWritesTheRestAndListsEveryFailure) {
  // A fragment without its own package definition cannot be written for an id the file does not hold.
  const char* broken = R"({"npm": "  ", "models": {"m": {}}})";
  database::ProviderTable table(db);
  table.save_provider(AppType::OpenCode, rs_provider("a", R"({"npm": "pkg-a", "models": {"a1": {}}})"));
  table.save_provider(AppType::OpenCode, rs_provider("bad1", broken));
  table.save_provider(AppType::OpenCode, rs_provider("off", R"({"npm": "pkg-o", "models": {"o": {}}})", false));
  table.save_provider(AppType::OpenCode, rs_provider("bad2", broken, true));
  table.save_provider(AppType::OpenCode, rs_provider("d", R"({"npm": "pkg-d", "models": {"d1": {}}})", true));

  AppError e = error_of([&] { sync_additive_providers_to_live(LiveWriteContext{db}, AppType::OpenCode); });
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  const std::string text = e.display();
  const std::size_t first = text.find("bad1: ");
  const std::size_t sep = text.find("; bad2: ");
  EXPECT_EQ(first, 0u) << text;
  EXPECT_NE(sep, std::string::npos) << text;

  const json::value written = json::parse(read_file(opencode_file()));
  const json::object& providers = written.at("provider").as_object();
  EXPECT_TRUE(providers.contains("a"));
  EXPECT_TRUE(providers.contains("d"));
  EXPECT_FALSE(providers.contains("off"));
  EXPECT_FALSE(providers.contains("bad1"));

  // Nothing left to fail: success.
  table.delete_provider(AppType::OpenCode, "bad1");
  table.delete_provider(AppType::OpenCode, "bad2");
  EXPECT_NO_THROW(sync_additive_providers_to_live(LiveWriteContext{db}, AppType::OpenCode));
}

TEST_F(LiveResync, RemovalTakesOnlyTheNamedProviderOut) {
  write_file(opencode_file(), "{\n  // mine\n  \"provider\": {\"x\": {\"npm\": \"a\"}, \"y\": {\"npm\": \"b\"}, "
                              "\"z\": {}},\n  \"theme\": \"dark\"\n}\n");
  remove_provider_from_live(AppType::OpenCode, "x");
  const std::string text = read_file(opencode_file());
  EXPECT_NE(text.find("// mine"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"x\""), std::string::npos) << text;
  EXPECT_LT(text.find("\"y\""), text.find("\"z\"")) << "order kept: " << text;
  // An id the file does not hold writes nothing.
  remove_from_live_config(AppType::OpenCode, "gone");
  EXPECT_EQ(read_file(opencode_file()), text);

  write_file(tools::get_hermes_config_path(),
             "model: m\ncustom_providers:\n  - name: h1\n    base_url: https://1\n  - name: h2\n    base_url: https://2\n");
  remove_from_live_config(AppType::Hermes, "h1");
  EXPECT_EQ(read_file(tools::get_hermes_config_path()),
            "model: m\ncustom_providers:\n  - name: h2\n    base_url: \"https://2\"\n");
}

TEST_F(LiveResync, RemovalDirectoryAbsenceAndRefusals) {
  // Absent directory, or a file where a directory of the path should be: success, nothing created.
  remove_from_live_config(AppType::OpenCode, "p");
  remove_from_live_config(AppType::Hermes, "p");
  EXPECT_FALSE(sfs::exists(tools::get_opencode_config_dir()));
  write_file(home.path() / "plain", "x");
  {
    vellmar::testing::ScopedConfigDirOverrides dir(AppType::OpenCode, (home.path() / "plain" / "opencode").string());
    EXPECT_NO_THROW(remove_from_live_config(AppType::OpenCode, "p"));
  }
  // Any other failure to examine the directory (here a symbolic-link loop) is reported, not a success.
  sfs::create_symlink(home.path() / "loop", home.path() / "loop");
  {
    vellmar::testing::ScopedConfigDirOverrides dir(AppType::OpenCode, (home.path() / "loop").string());
    EXPECT_EQ(error_of([] { remove_from_live_config(AppType::OpenCode, "p"); }).kind(), AppError::Kind::Io);
  }

  for (AppType app : {AppType::Claude, AppType::ClaudeDesktop, AppType::Codex, AppType::Gemini, AppType::GrokBuild,
                      AppType::Pi, AppType::Kimi, AppType::Dsh, AppType::Agy, AppType::Omp, AppType::Copilot}) {
    AppError e = error_of([&] { remove_provider_from_live(app, "p"); });
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    EXPECT_EQ(e.display(), "App " + std::string(model::as_str(app)) + " does not support remove from live config");
  }
}

}  // namespace
