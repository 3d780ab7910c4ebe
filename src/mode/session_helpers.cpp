#include "mode/session_helpers.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "core/paths.h"
#include "database/backup.h"
#include "mode/stack.h"
#include "mode/state.h"

#include <fstream>
#include <sstream>

namespace vellmar::mode {

namespace sfs = std::filesystem;

std::vector<sfs::path> collect_jsonl_files(const sfs::path& dir) {
  std::vector<sfs::path> out;
  std::error_code ec;
  sfs::directory_iterator top(dir, ec);
  if (ec) return out;
  for (; top != sfs::directory_iterator(); top.increment(ec)) {
    if (ec) break;
    std::error_code e;
    sfs::directory_iterator sub(top->path(), e);
    if (e) continue;
    for (; sub != sfs::directory_iterator(); sub.increment(e)) {
      if (e) break;
      if (sub->path().extension() != ".jsonl") continue;
      std::error_code fe;
      if (!sub->is_regular_file(fe) || fe) continue;
      out.push_back(sub->path());
    }
  }
  return out;
}

std::optional<std::string> extract_ai_title(const boost::json::value& line) {
  const auto* obj = line.if_object();
  if (!obj) return std::nullopt;
  const auto* type = obj->if_contains("type");
  if (!type || !type->is_string() || type->get_string() != "ai-title") return std::nullopt;
  const auto* title = obj->if_contains("aiTitle");
  if (!title || !title->is_string()) return std::nullopt;
  std::string_view trimmed = database::detail::trim_unicode_space(std::string_view(title->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::pair<std::string, boost::json::value>> read_storage_part_file(const sfs::path& root,
                                                                                 const sfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string content = ss.str();
  if (!text::is_valid_utf8(content)) return std::nullopt;
  auto value = json::try_parse(content);
  if (!value) return std::nullopt;

  // Whole components: "/a/part-x" does not lie under "/a/part".
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *f != *r) return std::nullopt;
  }
  std::string rel;
  for (; f != file.end(); ++f) {
    if (f->empty()) continue;
    if (!rel.empty()) rel += "/";
    rel += text::to_valid_utf8(f->native());
  }
  return std::make_pair(std::move(rel), std::move(*value));
}

MediaSource read_media_source(std::string_view object_text) {
  auto detailed = json::parse_detailed(object_text);
  for (const auto& d : detailed.duplicates) {
    if (!d.object_path.empty()) continue;
    if (d.key == "type" || d.key == "media_type" || d.key == "data")
      throw AppError::message(fmt::format("duplicate field `{}`", d.key));
  }
  const auto* obj = detailed.root.if_object();
  if (!obj) throw AppError::message(fmt::format("invalid type: {}, expected struct MediaSource", json::describe(detailed.root)));
  MediaSource out;
  auto field = [&](const char* name, std::optional<std::string>& slot) {
    const auto* v = obj->if_contains(name);
    if (!v || v->is_null()) return;
    if (!v->is_string()) throw AppError::message(fmt::format("invalid type: {}, expected a string", json::describe(*v)));
    slot = std::string(v->get_string());
  };
  field("type", out.type);
  field("media_type", out.media_type);
  field("data", out.data);
  return out;
}

std::optional<boost::json::value> extract_model_id(const boost::json::value& entry) {
  const auto* obj = entry.if_object();
  if (!obj) return std::nullopt;
  const auto* id = obj->if_contains("modelId");
  if (!id || !id->is_string()) return std::nullopt;
  std::string_view trimmed = database::detail::trim_unicode_space(std::string_view(id->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return boost::json::value(boost::json::string(trimmed));
}

std::vector<mode::ClaudeDesktopStackRoute> claude_desktop_stack_models(const database::Database& db) {
  const sfs::path dir = paths::app_data_dir();
  std::optional<mode::AppModeState> state = mode::load_app_mode_state(dir, model::AppType::ClaudeDesktop);
  if (!state || !state->stack_mode_) return {};
  mode::StackState stack = mode::load_live_state_locked(dir, model::as_str(model::AppType::ClaudeDesktop));
  std::vector<mode::StackMemberView> members =
      mode::resolve_stack_route(db, model::AppType::ClaudeDesktop, stack, state->state_.proxy_route_);
  return mode::claude_desktop_published_stack_routes(members);
}

}  // namespace vellmar::mode
