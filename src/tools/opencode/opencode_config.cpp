#include "tools/opencode/opencode_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "live/guarded_edit.h"
#include "core/text.h"
#include "tools/opencode/opencode_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// The offset of the first byte that is not part of valid UTF-8.
std::size_t first_invalid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

}  // namespace

live::FileOpsLock& opencode_config_lock() {
  static live::FileOpsLock lock;
  return lock;
}

sfs::path get_opencode_config_path() {
  sfs::path dir = tools::get_opencode_config_dir();
  sfs::path jsonc = dir / "opencode.jsonc";
  std::error_code ec;
  bool exists = sfs::exists(jsonc, ec);
  if (ec) throw AppError::io(jsonc, ec);
  if (exists) return jsonc;
  sfs::path json = dir / "opencode.json";
  (void)sfs::exists(json, ec);
  if (ec) throw AppError::io(json, ec);
  return json;
}

OpenCodeConfigDocument opencode_read_config(const sfs::path& path) {
  OpenCodeConfigDocument doc;
  doc.path = path;
  doc.loaded = live::read_optional_file_bytes(path);
  std::string_view text = doc.loaded ? std::string_view(*doc.loaded) : OPENCODE_DEFAULT_CONFIG;
  if (std::size_t bad = first_invalid_utf8(text); bad != text.size())
    throw AppError::config(fmt::format("Invalid UTF-8 in OpenCode config {}: invalid utf-8 sequence at byte {}",
                                       path.string(), bad));
  try {
    doc.document = formats::jsonc_parse_document(text, formats::JsoncRoot::Object);
  } catch (const AppError& e) {
    throw AppError::config(fmt::format("Invalid OpenCode config {}: {}", path.string(), e.display()));
  }
  return doc;
}

void opencode_write_config(const OpenCodeConfigDocument& doc) {
  std::string text = formats::serialize_jsonc_checked(doc.document);
  std::optional<std::string> now = live::read_optional_file_bytes(doc.path);
  if (now != doc.loaded)
    throw AppError::config(
        fmt::format("OpenCode config changed on disk. Please reload and try again: {}", doc.path.string()));
  if (doc.loaded && *doc.loaded == text) return;
  // Provider keys and MCP headers live here: a new file is the owner's only; an existing one keeps its mode.
  fs::atomic_write(doc.path, text, 0600);
}

void opencode_set_mcp_entry(std::string_view id, const json::value& entry) {
  live::with_file_ops_lock(opencode_config_lock(), [&] {
    OpenCodeConfigDocument doc = opencode_read_config(get_opencode_config_path());
    json::value root = doc.document.current;
    json::object& obj = root.as_object();
    json::value* mcp = obj.if_contains("mcp");
    if (mcp && mcp->is_null()) {
      *mcp = json::object();
    } else if (mcp && !mcp->is_object()) {
      // The member is the user's data, not an empty list: refuse rather than replace it.
      throw AppError::config(
          fmt::format("OpenCode config 'mcp' must be an object: {}", doc.path.string()));
    } else if (!mcp) {
      obj["mcp"] = json::object();
      mcp = obj.if_contains("mcp");
    }
    mcp->as_object()[id] = entry;
    if (formats::jsonc_set_value(doc.document, root)) opencode_write_config(doc);
  });
}

}  // namespace vellmar::tools
