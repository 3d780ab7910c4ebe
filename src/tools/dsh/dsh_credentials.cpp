#include "tools/dsh/dsh_credentials.h"

#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace {

using formats::yaml::Value;

AppError unsupported_credentials() {
  return AppError::config("Unsupported DeepSeek Harness credential document; migrate it in DeepSeek Harness first");
}

bool is_version_one(const Value& v) {
  const Value& plain = v.untagged();
  if (plain.kind() == Value::Kind::Int) return plain.as_int() == 1;
  if (plain.kind() == Value::Kind::UInt) return plain.as_uint() == 1;
  return false;
}

}  // namespace

std::filesystem::path dsh_credentials_path() { return get_dsh_config_dir() / dsh_credentials_file_name; }

Value parse_dsh_credentials(std::string_view text) {
  if (text::trim(text).empty()) {
    Value doc = Value::mapping();
    doc.set("version", Value::integer(1));
    doc.set("refs", Value::mapping());
    doc.set("records", Value::mapping());
    return doc;
  }
  formats::yaml::ReadResult read = formats::yaml::read_document(text);
  if (read.error) throw AppError::config("Invalid DeepSeek Harness credentials YAML");
  // Comments only: no document, which is not a mapping either.
  if (!read.value || !read.value->untagged().is_mapping()) throw unsupported_credentials();
  const Value& top = read.value->untagged();
  const Value* version = top.get("version");
  if (version == nullptr || !is_version_one(*version)) throw unsupported_credentials();
  if (const Value* refs = top.get("refs")) {
    const Value& plain = refs->untagged();
    if (!plain.is_null() && !plain.is_mapping()) throw unsupported_credentials();
  }
  return std::move(*read.value);
}

Value dsh_read_credentials(const std::filesystem::path& path) { return parse_dsh_credentials(read_file_to_string(path)); }

std::optional<std::string> dsh_credential_ref(const Value& document, std::string_view name) {
  const Value* refs = document.untagged().get("refs");
  if (refs == nullptr) return std::nullopt;
  const Value* value = refs->untagged().get(name);
  if (value == nullptr || !value->untagged().is_string()) return std::nullopt;
  return value->untagged().text();
}

std::string dsh_set_plugin_entry(std::string_view text, std::string_view id, const Value& entry) {
  std::vector<Value> items = parse_dsh_patch_sequence(text);
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value* item_id = items[i].untagged().get("id");
    if (item_id != nullptr && item_id->untagged().is_string() && item_id->untagged().text() == id) matches.push_back(i);
  }
  if (matches.size() > 1) throw AppError::config("Duplicate DeepSeek Harness plugin id '" + std::string(id) + "'");
  return splice_dsh_patch_entry(text, items.size(), !matches.empty(), matches.empty() ? 0 : matches.front(), &entry);
}

}  // namespace vellmar::tools
