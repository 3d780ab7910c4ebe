#include "tools/dsh/dsh_provider_plan.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_provider_entries.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::write_file;

// "<key or kind>: <English text or text>" of the thrown AppError.
std::string plan_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    if (e.kind() == AppError::Kind::Localized) return e.key() + ": " + e.en();
    return std::string(AppError::kind_name(e.kind())) + ": " + e.text();
  }
  return "<no error>";
}

class DshProviderPlan : public ::testing::Test {
 protected:
  sfs::path dsh() const { return home_ / ".dsh"; }
  sfs::path patch(const char* profile) const { return dsh() / "profiles" / profile / "cordis.patch.yml"; }
  sfs::path credentials() const { return dsh() / ".credentials.yaml"; }
  std::optional<formats::yaml::Value> entry_in(const char* profile, std::string_view id) const {
    return dsh_get_provider_entry(read_file(patch(profile)), id);
  }

  testing::TempHome home_;
  testing::ScopedEnv dsh_home_{"DSH_HOME", nullptr};
  const json::value relay_ = json::parse(R"({
    "name": "My Relay", "api": "openai-completions",
    "options": {"baseURL": "https://relay.example/v1", "apiKey": "sk-relay"},
    "models": {"m1": {"limit": {"context": 1000}}}
  })");
};

TEST_F(DshProviderPlan, WritesCredentialsAndCreatesWebAndDesktop) {
  dsh_apply_provider_live("my-relay", relay_);

  EXPECT_EQ(read_file(credentials()), "");
  EXPECT_EQ(read_file(patch("web")), "");
  EXPECT_EQ(read_file(patch("desktop")), read_file(patch("web")));
  EXPECT_FALSE(sfs::exists(patch("headless")));
  EXPECT_FALSE(sfs::exists(sfs::path(patch("web").string() + ".lock")));
}

}  // namespace
}  // namespace vellmar::tools
