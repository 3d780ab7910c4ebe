#include "tools/codex/codex_config_file.h"

#include <filesystem>
#include <optional>

#include "core/text.h"
#include "tools/codex/codex_dirs.h"
#include "live/guarded_edit.h"
#include "formats/toml_edit.h"

namespace vellmar::tools {

std::string load_codex_config_text() {
  std::filesystem::path path = tools::get_codex_config_path();
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return {};
  std::string text = live::read_optional_text_file(path).value_or(std::string());
  if (!text::trim(text).empty()) formats::parse_toml_text(text, "config.toml");
  return text;
}

}  // namespace vellmar::tools
