#include "services/provider/live_resync.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/providers.h"
#include "model/provider.h"
#include "services/provider/provider_guards.h"
#include "tools/codebuddy/codebuddy_models.h"
#include "tools/hermes/hermes_dirs.h"
#include "tools/hermes/hermes_providers.h"
#include "tools/mcode/mcode_config.h"
#include "tools/openclaw/openclaw_config.h"
#include "tools/openclaw/openclaw_providers.h"
#include "tools/opencode/opencode_dirs.h"
#include "tools/opencode/opencode_provider_remove.h"
#include "tools/workbuddy/workbuddy_models.h"
#include "tools/zcode/zcode_provider.h"

namespace vellmar::services::provider {

namespace sfs = std::filesystem;
using model::AppType;

namespace {

// Whether a tool's configuration directory exists. Only "no such entry" and "not a directory" on the way
// count as absent; any other failure to examine it is reported, so a removal never claims success for a
// file it could not look at.
bool resync_dir_present(const sfs::path& dir) {
  std::error_code ec;
  const sfs::file_status st = sfs::status(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    throw AppError::io(dir, ec);
  }
  return sfs::exists(st);
}

template <class Remove>
void remove_in_config_dir(const sfs::path& dir, std::string_view tool, std::string_view id, Remove remove) {
  if (!resync_dir_present(dir)) {
    spdlog::debug("{} config directory doesn't exist, skipping removal of '{}'", tool, id);
    return;
  }
  remove();
  spdlog::info("{} provider '{}' removed from live config", tool, id);
}

}  // namespace

void sync_additive_providers_to_live(const LiveWriteContext& ctx, AppType app) {
  const auto providers = database::ProviderTable(ctx.db).get_all_providers(app);
  std::vector<std::string> failures;
  std::size_t written = 0;
  for (const auto& [id, provider] : providers) {
    if (provider.meta_ && provider.meta_->live_config_managed_ == false) continue;
    try {
      write_live_config(ctx, app, provider);
      ++written;
    } catch (const AppError& e) {
      spdlog::warn("Failed to sync {} provider '{}' to live: {}", model::as_str(app), id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
    }
  }
  spdlog::info("Synced {} {} providers to live config", written, model::as_str(app));
  if (!failures.empty()) throw AppError::message(fmt::format("{}", fmt::join(failures, "; ")));
}

void remove_from_live_config(AppType app, std::string_view id) {
  switch (app) {
    case AppType::OpenCode:
      return remove_in_config_dir(tools::get_opencode_config_dir(), "OpenCode", id,
                                  [&] { tools::opencode_remove_provider(id); });
    case AppType::OpenClaw:
      return remove_in_config_dir(tools::get_openclaw_dir(), "OpenClaw", id,
                                  [&] { (void)tools::remove_openclaw_provider(id); });
    case AppType::Hermes:
      return remove_in_config_dir(tools::get_hermes_config_dir(), "Hermes", id,
                                  [&] { (void)tools::hermes_remove_provider(id); });
    case AppType::MCode:
      return tools::mcode_remove_live(id);
    case AppType::WorkBuddy:
      return tools::workbuddy_remove_live(id);
    case AppType::CodeBuddy:
      return tools::codebuddy_remove_live(id);
    case AppType::ZCode:
      return tools::zcode_remove_live(id);
    default:
      throw AppError::message(fmt::format("App {} does not support remove from live config", model::as_str(app)));
  }
}

void remove_provider_from_live(AppType app, std::string_view id) {
  const auto lock = acquire_native_app_lock(app);
  remove_from_live_config(app, id);
}

}  // namespace vellmar::services::provider
