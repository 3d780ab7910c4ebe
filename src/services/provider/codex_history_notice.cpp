#include "services/provider/codex_history_notice.h"

#include <exception>

#include "core/file_io.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "settings/settings_store.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_state_db.h"

namespace vellmar::services::provider {

VELLMAR_RECORD_DEF(CodexHistorySplit, "CodexHistorySplit", field<&CodexHistorySplit::previous_bucket_>("previousBucket"),
                      field<&CodexHistorySplit::current_bucket_>("currentBucket"),
                      field<&CodexHistorySplit::locked_threads_>("lockedThreads"))

namespace {

std::optional<std::string> chn_read_config_text() {
  try {
    return fs::read_file_if_exists(tools::get_codex_config_path());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool chn_is_builtin_bucket(std::string_view id) { return id == "openai" || id == "custom"; }

}  // namespace

std::optional<std::string> codex_model_provider_of(std::string_view config_text) {
  try {
    const formats::TomlDocument doc = formats::TomlDocument::parse(config_text);
    return formats::toml_nonblank_string(doc.root().get("model_provider")).value_or("openai");
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

std::optional<std::string> codex_current_model_provider() {
  const std::optional<std::string> text = chn_read_config_text();
  if (!text) return std::nullopt;
  return codex_model_provider_of(*text);
}

std::optional<CodexHistorySplit> codex_history_provider_notice(const std::optional<std::string>& previous) {
  try {
    if (settings::current_settings().unify_codex_session_history_) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<std::string> text = chn_read_config_text();
  if (!text || !previous) return std::nullopt;
  const std::optional<std::string> current = codex_model_provider_of(*text);
  if (!current) return std::nullopt;
  if (!chn_is_builtin_bucket(*previous) || !chn_is_builtin_bucket(*current) || *previous == *current) return std::nullopt;
  const std::optional<std::uint64_t> threads =
      tools::codex_state_db_count_threads(tools::get_codex_config_dir(), *text, *previous);
  if (!threads || *threads == 0) return std::nullopt;
  return CodexHistorySplit{*previous, *current, *threads};
}

}  // namespace vellmar::services::provider
