#include "tools/codex/codex_dirs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

std::optional<std::string> bundle_version(const sfs::path& package_file) {
  std::ifstream in(package_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto doc = json::try_parse(ss.str());
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::value* v = doc->as_object().if_contains("version");
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

}  // namespace

sfs::path get_codex_config_dir() { return settings::tool_dirs::config_dir(model::AppType::Codex); }

sfs::path get_codex_config_path() { return get_codex_config_dir() / "config.toml"; }

std::vector<std::string> list_codex_app_versions() {
  std::vector<std::string> versions;
  const sfs::path app_folders[] = {"/Applications", paths::get_home_dir() / "Applications"};
  for (const char* bundle : {"ChatGPT.app", "Codex.app"}) {
    for (const sfs::path& folder : app_folders) {
      sfs::path package = folder / bundle / "Contents" / "Resources" / "codex-cli" / "codex-package.json";
      if (auto v = bundle_version(package)) versions.push_back(std::move(*v));
    }
  }
  if (const char* local = std::getenv("LOCALAPPDATA")) {
    sfs::path bin = sfs::path(local) / "OpenAI" / "Codex" / "bin";
    std::error_code ec;
    for (sfs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code exists_ec;
      if (!sfs::exists(it->path() / "codex.exe", exists_ec) || exists_ec) continue;
      std::string name = it->path().filename().native();
      if (text::is_valid_utf8(name)) versions.push_back(std::move(name));
    }
  }
  return versions;
}

}  // namespace vellmar::tools
