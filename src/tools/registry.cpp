#include "tools/registry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "model/provider.h"

#include "tools/agy/agy_mcp.h"
#include "tools/claude/claude_common_config.h"
#include "tools/claude/claude_mcp.h"
#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/codebuddy/codebuddy_models.h"
#include "tools/codex/codex_common_config.h"
#include "tools/codex/codex_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/dsh/dsh_mcp.h"
#include "tools/dsh/dsh_provider_plan.h"
#include "tools/gemini/gemini_common_config.h"
#include "tools/gemini/gemini_mcp.h"
#include "tools/grokbuild/grokbuild_mcp.h"
#include "tools/hermes/hermes_config.h"
#include "tools/hermes/hermes_mcp.h"
#include "tools/hermes/hermes_providers.h"
#include "tools/json_file_adapter.h"
#include "tools/kimi/kimi_config.h"
#include "tools/mcode/mcode_config.h"
#include "tools/omp/omp_mcp.h"
#include "tools/openclaw/openclaw_common_config.h"
#include "tools/openclaw/openclaw_config.h"
#include "tools/openclaw/openclaw_providers.h"
#include "tools/opencode/opencode_common_config.h"
#include "tools/opencode/opencode_config.h"
#include "tools/opencode/opencode_live.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/tool.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "tools/workbuddy/workbuddy_models.h"
#include "tools/zcode/zcode_config.h"
#include "tools/zcode/zcode_mcp.h"
#include "tools/zcode/zcode_provider.h"

namespace vellmar::tools {

namespace {

using model::AppType;

// ---- the live writers of the tools whose one file holds many providers ----

// OpenCode: Oh My OpenCode providers ("omo", "omo-slim") are passed over; every other provider becomes
// its entry in the native or the legacy providers table.
class OpenCodeLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override { opencode_apply_provider_live(provider); }
  std::vector<std::filesystem::path> live_files() const override { return {get_opencode_config_path()}; }
};

class OpenClawLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override { openclaw_apply_provider_live(provider); }
  std::vector<std::filesystem::path> live_files() const override { return {get_openclaw_config_path()}; }
};

class HermesLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    (void)hermes_write_custom_provider(provider.id_, provider.settings_config_);
    spdlog::debug("[ProviderLive] Hermes provider '{}' written to live config", provider.id_);
  }
  std::vector<std::filesystem::path> live_files() const override { return {get_hermes_config_path()}; }
};

// Pi and Oh My Pi keep their providers in catalogues of their own, which their provider services write.
class RefusingLiveWriter final : public LiveWriter {
 public:
  explicit RefusingLiveWriter(const char* text) : text_(text) {}
  void write(const model::Provider& provider) const override {
    (void)provider;
    throw AppError::invalid_input(text_);
  }

 private:
  const char* text_;
};

class MCodeLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    validate_mcode_provider(provider.id_, provider.settings_config_);
    mcode_write_config(get_mcode_config_path(), provider.id_, provider.settings_config_, false);
  }
  std::vector<std::filesystem::path> live_files() const override { return {get_mcode_config_path()}; }
};

class KimiLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    kimi_apply_provider_live(provider.id_, provider.settings_config_);
  }
};

class DshLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    dsh_apply_provider_live(provider.id_, provider.settings_config_);
  }
};

// The Copilot CLI's providers are written by its own provider service; here nothing is written.
class NoLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override { (void)provider; }
};

// An official WorkBuddy card is the sign-in itself and has no models.json entries: passed over.
class WorkBuddyLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    if (provider.is_official()) return;
    workbuddy_sync_live(provider.id_, provider.settings_config_);
  }
  std::vector<std::filesystem::path> live_files() const override { return {get_workbuddy_models_path()}; }
};

class CodeBuddyLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    if (provider.is_official())
      throw AppError::invalid_input("CodeBuddy official sign-in cards are not written to models.json");
    codebuddy_sync_live(provider.id_, provider.settings_config_);
  }
  std::vector<std::filesystem::path> live_files() const override {
    return {get_codebuddy_models_path(), get_codebuddy_settings_path()};
  }
};

// Settings that do not read as a ZCode provider entry are still written, as the minimal rule.
class ZCodeLiveWriter final : public LiveWriter {
 public:
  void write(const model::Provider& provider) const override {
    std::optional<ZCodeProviderConfig> typed;
    try {
      typed = ZCodeProviderConfig::from_json(provider.settings_config_);
    } catch (const AppError& e) {
      spdlog::warn("[ProviderLive] Failed to parse ZCode provider config for '{}': {}", provider.id_, e.text());
    }
    if (typed) zcode_apply_provider_live(provider.id_, *typed);
    else zcode_apply_provider_raw(provider.id_, provider.settings_config_);
  }
  std::vector<std::filesystem::path> live_files() const override {
    return {get_zcode_provider_config_path(), get_zcode_cli_config_path()};
  }
};

const OpenCodeLiveWriter opencode_live;
const OpenClawLiveWriter openclaw_live;
const HermesLiveWriter hermes_live;
const RefusingLiveWriter pi_live("Pi providers use the Pi provider service");
const MCodeLiveWriter mcode_live;
const KimiLiveWriter kimi_live;
const DshLiveWriter dsh_live;
const RefusingLiveWriter omp_live("Oh My Pi providers use the Oh My Pi provider service");
const NoLiveWriter copilot_live;
const WorkBuddyLiveWriter workbuddy_live;
const CodeBuddyLiveWriter codebuddy_live;
const ZCodeLiveWriter zcode_live;

struct Binding {
  const tools::McpWriter* mcp = nullptr;
  const tools::McpRowWriter* mcp_row = nullptr;
  const CommonConfigSnippet* common_config = nullptr;
  const LiveWriter* live = nullptr;
};

const std::array<Binding, model::app_type_count>& bindings() {
  static const std::array<Binding, model::app_type_count> table = [] {
    std::array<Binding, model::app_type_count> b{};
    auto at = [&b](AppType app) -> Binding& { return b[static_cast<std::size_t>(app)]; };
    // One line per tool. Claude Desktop and OpenClaw take no MCP entries; the tools with one current
    // provider have no live writer here (journaled back-ends write them).
    at(AppType::Claude) = {&tools::claude_mcp_writer(), nullptr, &claude_common_config_snippet()};
    at(AppType::Codex) = {&tools::codex_mcp_writer(), nullptr, &codex_common_config_snippet()};
    at(AppType::Gemini) = {&tools::gemini_mcp_writer(), nullptr, &gemini_common_config_snippet()};
    at(AppType::GrokBuild) = {&tools::grokbuild_mcp_writer()};
    at(AppType::OpenCode) = {&tools::opencode_mcp_writer(), nullptr, &opencode_common_config_snippet(), &opencode_live};
    at(AppType::OpenClaw) = {nullptr, nullptr, &openclaw_common_config_snippet(), &openclaw_live};
    at(AppType::Hermes) = {&tools::hermes_mcp_writer(), nullptr, nullptr, &hermes_live};
    at(AppType::Pi) = {&tools::pi_mcp_writer(), nullptr, nullptr, &pi_live};
    at(AppType::MCode) = {&tools::mcode_mcp_writer(), nullptr, nullptr, &mcode_live};
    at(AppType::Kimi) = {&tools::kimi_code_mcp_writer(), nullptr, nullptr, &kimi_live};
    at(AppType::Dsh) = {&tools::dsh_mcp_writer(), nullptr, nullptr, &dsh_live};
    at(AppType::Agy) = {&tools::agy_mcp_writer()};
    at(AppType::Omp) = {&tools::omp_mcp_writer(), nullptr, nullptr, &omp_live};
    at(AppType::Copilot) = {&tools::copilot_mcp_writer(), &tools::copilot_mcp_row_writer(), nullptr, &copilot_live};
    at(AppType::WorkBuddy) = {&tools::workbuddy_mcp_writer(), nullptr, nullptr, &workbuddy_live};
    at(AppType::CodeBuddy) = {&tools::codebuddy_mcp_writer(), nullptr, nullptr, &codebuddy_live};
    at(AppType::ZCode) = {&tools::zcode_mcp_writer(), nullptr, nullptr, &zcode_live};
    return b;
  }();
  return table;
}

}  // namespace

const tools::McpWriter* mcp_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp; }

const tools::McpRowWriter* mcp_row_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp_row; }

const CommonConfigSnippet* common_config_snippet(AppType app) {
  return bindings()[static_cast<std::size_t>(app)].common_config;
}

const LiveWriter* live_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].live; }

}  // namespace vellmar::tools
