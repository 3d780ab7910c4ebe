#include "tools/codex/codex_live_read.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/error.h"
#include "live/guarded_edit.h"
#include "tools/codex/codex_config_file.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_login_files.h"

namespace vellmar::tools {

json::value codex_read_live_config() {
  const std::filesystem::path auth_path = get_codex_auth_path();
  json::value auth = json::object();
  const std::optional<std::string> auth_text = live::read_optional_text_file(auth_path);
  if (auth_text) {
    json::ParseError error;
    std::optional<json::value> doc = json::try_parse(*auth_text, &error);
    if (!doc) throw AppError::json(auth_path, SourceError::from_text(error.display()));
    auth = std::move(*doc);
  }
  std::string config = load_codex_config_text();
  std::error_code ec;
  if (!auth_text && !std::filesystem::exists(get_codex_config_path(), ec))
    throw AppError::localized("codex.live.missing", "Codex 配置文件不存在", "Codex configuration is missing");
  json::object out;
  out["auth"] = std::move(auth);
  out["config"] = boost::json::string(config);
  return out;
}

}  // namespace vellmar::tools
