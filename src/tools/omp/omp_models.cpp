#include "tools/omp/omp_models.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/text.h"
#include "formats/json_patch.h"
#include "tools/omp/omp_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;
namespace yaml = formats::yaml;

namespace {

// The file may hold API keys: a new one is private to its owner.
constexpr mode_t kOmpModelsFileMode = 0600;

constexpr std::array<std::string_view, 13> kOmpApiKinds = {
    "openai-completions",   "openai-responses",    "openai-codex-responses", "azure-openai-responses",
    "anthropic-messages",   "bedrock-converse-stream", "google-generative-ai", "google-gemini-cli",
    "google-vertex",        "openrouter-decisions", "openai-decisions",     "workers-ai-systemone",
    "typesafe"};
constexpr std::array<std::string_view, 8> kOmpMediaKinds = {
    "openai-images", "openrouter-images", "xai-tts",          "openai-speech",
    "openai-embeddings", "openrouter-rerank", "openrouter-video", "openai-transcriptions"};

constexpr std::array<std::string_view, 9> kOmpCompatBools = {
    "supportsStore",          "supportsDeveloperRole",           "supportsReasoningEffort",
    "supportsUsageInStreaming", "requiresToolResultName",         "requiresMistralToolIds",
    "requiresAssistantAfterToolResult", "requiresThinkingAsText", "supportsStrictMode"};

struct OmpEnumField {
  std::string_view name;
  std::vector<std::string_view> allowed;
};
const std::vector<OmpEnumField>& omp_compat_enum_fields() {
  static const std::vector<OmpEnumField> fields = {
      {"maxTokensField", {"max_completion_tokens", "max_tokens"}},
      {"reasoningContentField", {"reasoning_content", "reasoning", "reasoning_text"}},
      {"thinkingFormat", {"openai", "openrouter", "zai", "qwen", "qwen-chat-template"}},
      {"cacheControlFormat", {"anthropic"}},
      {"toolStrictMode", {"all_strict", "none"}},
      {"streamMarkupHealingPattern", {"kimi", "dsml", "qwen", "thinking"}},
      {"promptCacheMode", {"none", "automatic", "explicit"}},
  };
  return fields;
}
constexpr std::array<std::string_view, 6> kOmpEffortLevels = {"minimal", "low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 7> kOmpDiscoveryTypes = {
    "ollama", "llama.cpp", "lm-studio", "openai-models-list", "proxy", "litellm", "apple-foundation-models"};

[[noreturn]] void omp_invalid_provider() { throw omp_invalid_provider_error(); }

template <typename List>
bool omp_one_of(const List& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

const json::value* omp_member_of(const json::object& o, std::string_view key) { return o.if_contains(key); }

bool omp_is_nonempty_string(const json::value& v) { return v.is_string() && !v.get_string().empty(); }

std::optional<double> omp_number_of(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  return std::nullopt;
}

bool omp_is_positive_number(const json::value& v) {
  std::optional<double> n = omp_number_of(v);
  return n && *n > 0;
}

void omp_check_bool_fields(const json::object& o, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (const json::value* v = omp_member_of(o, name); v && !v->is_bool()) omp_invalid_provider();
}

void omp_validate_compat(const json::value& block) {
  if (!block.is_object()) omp_invalid_provider();
  const json::object& o = block.get_object();
  for (std::string_view name : kOmpCompatBools)
    if (const json::value* v = omp_member_of(o, name); v && !v->is_bool()) omp_invalid_provider();
  for (const OmpEnumField& field : omp_compat_enum_fields()) {
    const json::value* v = omp_member_of(o, field.name);
    if (v && !(v->is_string() && omp_one_of(field.allowed, std::string_view(v->get_string())))) omp_invalid_provider();
  }
  if (const json::value* map = omp_member_of(o, "reasoningEffortMap")) {
    if (!map->is_object()) omp_invalid_provider();
    for (std::string_view level : kOmpEffortLevels)
      if (const json::value* v = omp_member_of(map->get_object(), level); v && !v->is_string()) omp_invalid_provider();
  }
}

bool omp_allowed_api(std::string_view api, bool media) {
  return omp_one_of(kOmpApiKinds, api) || (media && omp_one_of(kOmpMediaKinds, api));
}

void omp_validate_api_entry(const json::object& o, bool media) {
  for (std::string_view name : {"baseUrl", "apiKey"})
    if (const json::value* v = omp_member_of(o, name); v && !omp_is_nonempty_string(*v)) omp_invalid_provider();
  if (const json::value* api = omp_member_of(o, "api"); api && !(api->is_string() && omp_allowed_api(api->get_string(), media)))
    omp_invalid_provider();
  if (const json::value* headers = omp_member_of(o, "headers")) {
    if (!headers->is_object()) omp_invalid_provider();
    for (const auto& h : headers->get_object())
      if (!h.value().is_string()) omp_invalid_provider();
  }
  if (const json::value* compat = omp_member_of(o, "compat")) {
    omp_validate_compat(*compat);
    if (const json::value* thinking = omp_member_of(compat->get_object(), "whenThinking")) omp_validate_compat(*thinking);
  }
}

void omp_validate_model(const json::value& model, const json::object& provider) {
  if (!model.is_object()) omp_invalid_provider();
  const json::object& m = model.get_object();
  omp_validate_api_entry(m, true);
  const json::value* id = omp_member_of(m, "id");
  if (!id || !omp_is_nonempty_string(*id)) omp_invalid_provider();
  if (!omp_member_of(m, "api") && !omp_member_of(provider, "api")) omp_invalid_provider();
  if (const json::value* input = omp_member_of(m, "input")) {
    if (!input->is_array()) omp_invalid_provider();
    for (const json::value& item : input->get_array())
      if (!(item.is_string() && (item.get_string() == "text" || item.get_string() == "image"))) omp_invalid_provider();
  }
  for (std::string_view name : {"contextWindow", "maxTokens"})
    if (const json::value* v = omp_member_of(m, name); v && !omp_is_positive_number(*v)) omp_invalid_provider();
  if (const json::value* cost = omp_member_of(m, "cost")) {
    if (!cost->is_object()) omp_invalid_provider();
    for (std::string_view name : {"input", "output", "cacheRead", "cacheWrite"}) {
      const json::value* v = omp_member_of(cost->get_object(), name);
      if (!v || !omp_number_of(*v)) omp_invalid_provider();
    }
  }
}

void omp_check_discovery_timeout(const json::object& block) {
  const json::value* timeout = omp_member_of(block, "timeoutMs");
  if (!timeout) return;
  std::optional<double> n = omp_number_of(*timeout);
  if (!n || !(*n > 0) || !std::isfinite(*n)) omp_invalid_provider();
}

void omp_validate_discovery(const json::value& discovery, const json::object& provider) {
  if (!discovery.is_object()) omp_invalid_provider();
  const json::object& d = discovery.get_object();
  const json::value* type = omp_member_of(d, "type");
  if (!type || !type->is_string() || !omp_one_of(kOmpDiscoveryTypes, std::string_view(type->get_string()))) omp_invalid_provider();
  if (const json::value* inject = omp_member_of(d, "injectV1")) {
    if (!inject->is_bool() || type->get_string() == "openai-models-list") omp_invalid_provider();
  }
  omp_check_discovery_timeout(d);
  if (type->get_string() == "proxy" && !omp_member_of(provider, "api")) omp_invalid_provider();
}

// Whether a field counts as an override: a boolean only when true, a string only when not empty, null
// never, anything else always.
bool omp_meaningful(const json::value& v) {
  if (v.is_null()) return false;
  if (v.is_bool()) return v.get_bool();
  if (v.is_string()) return !v.get_string().empty();
  return true;
}

bool omp_overrides_something(const json::object& o) {
  for (std::string_view name : {"baseUrl", "headers", "apiKey", "compat", "disableStrictTools", "guardrailIdentifier",
                                "requestMetadata", "remoteCompaction", "discovery"})
    if (const json::value* v = omp_member_of(o, name); v && omp_meaningful(*v)) return true;
  if (const json::value* auth = omp_member_of(o, "auth"); auth && auth->is_string() && auth->get_string() == "none")
    return true;
  const json::value* overrides = omp_member_of(o, "modelOverrides");
  return overrides && overrides->is_object() && !overrides->get_object().empty();
}

// ---- the line editor ----

struct OmpTextLine {
  std::size_t begin = 0;  // first byte
  std::size_t end = 0;    // one past the line ending (or the end of the text)
  std::string_view body;  // without the line ending
  bool has_eol = false;
};

std::vector<OmpTextLine> omp_split_lines(std::string_view text) {
  std::vector<OmpTextLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    OmpTextLine line;
    line.begin = pos;
    line.has_eol = lf != std::string_view::npos;
    std::size_t stop = line.has_eol ? lf : text.size();
    line.end = line.has_eol ? lf + 1 : text.size();
    std::string_view body = text.substr(pos, stop - pos);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    line.body = body;
    lines.push_back(line);
    pos = line.end;
  }
  return lines;
}

std::size_t omp_indent_of(std::string_view body) {
  std::size_t n = 0;
  while (n < body.size() && body[n] == ' ') ++n;
  return n;
}

// Neither blank nor a comment.
bool omp_is_content_line(std::string_view body) {
  std::size_t n = omp_indent_of(body);
  return n < body.size() && body[n] != '#';
}

bool omp_is_document_end(std::string_view body) {
  return body.starts_with("...") && (body.size() == 3 || body[3] == ' ' || body[3] == '#');
}

// The key of a block mapping line (from its first character) and the text after its colon; none when the
// line is not a simple "key: ..." line.
struct OmpKeyLine {
  std::string key;
  std::string_view rest;
};
std::optional<OmpKeyLine> omp_read_key_line(std::string_view body) {
  std::size_t colon = std::string_view::npos;
  if (!body.empty() && (body[0] == '"' || body[0] == '\'')) {
    char quote = body[0];
    std::size_t i = 1;
    for (; i < body.size(); ++i) {
      if (quote == '"' && body[i] == '\\') {
        ++i;
        continue;
      }
      if (body[i] == quote) {
        if (quote == '\'' && i + 1 < body.size() && body[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
    }
    if (i >= body.size()) return std::nullopt;
    std::size_t after = i + 1;
    while (after < body.size() && body[after] == ' ') ++after;
    if (after >= body.size() || body[after] != ':') return std::nullopt;
    colon = after;
  } else {
    if (body.empty() || body[0] == '?' || body[0] == '-' || body[0] == '{' || body[0] == '[') return std::nullopt;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == ':' && (i + 1 == body.size() || body[i + 1] == ' ')) {
        colon = i;
        break;
      }
      if (body[i] == '#' && i > 0 && body[i - 1] == ' ') return std::nullopt;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  // The key as the reader decodes it.
  yaml::ReadResult read = yaml::read_document(std::string(body.substr(0, colon)) + ": null\n");
  if (read.error || !read.value || !read.value->untagged().is_mapping() || read.value->untagged().pairs().size() != 1)
    return std::nullopt;
  const yaml::Value& key = read.value->untagged().pairs().front().key.untagged();
  if (!key.is_string()) return std::nullopt;
  return OmpKeyLine{key.text(), body.substr(colon + 1)};
}

// The value text after a key's colon, without its comment.
std::string_view omp_inline_value(std::string_view rest) {
  std::string_view v = text::trim(rest);
  if (v.starts_with("#")) return {};
  if (auto hash = v.find(" #"); hash != std::string_view::npos) v = text::trim(v.substr(0, hash));
  return v;
}

// `entry` as block YAML lines under `indent` spaces, with `eol` line endings.
std::string omp_render_entry(std::string_view id, const json::value& entry, std::size_t indent, std::string_view eol) {
  std::vector<yaml::Pair> pairs;
  pairs.push_back(yaml::Pair{yaml::Value::string(std::string(id)), yaml::from_json(entry)});
  std::string emitted;
  try {
    emitted = yaml::emit_document(yaml::Value::mapping(std::move(pairs)));
  } catch (const yaml::WriteError&) {
    throw omp_manual_edit_error();
  }
  std::string out;
  std::string pad(indent, ' ');
  for (const OmpTextLine& line : omp_split_lines(emitted)) {
    if (!line.body.empty()) out += pad;
    out += line.body;
    out += eol;
  }
  return out;
}

// The mapping without its "providers" key, to compare what else an edit touched.
yaml::Value omp_without_providers(yaml::Value mapping) {
  mapping.erase("providers");
  return mapping;
}

}  // namespace

AppError omp_invalid_yaml_error() { return AppError::config("omp.errors.invalidYaml"); }
AppError omp_duplicate_provider_error() { return AppError::config("omp.errors.duplicateProvider"); }
AppError omp_legacy_models_json_error() { return AppError::config("omp.errors.legacyModelsJson"); }
AppError omp_provider_missing_error() { return AppError::config("omp.errors.providerMissing"); }
AppError omp_external_change_error() { return AppError::conflict("omp.errors.externalChange"); }
AppError omp_rollback_conflict_error() { return AppError::conflict("omp.errors.rollbackConflict"); }

live::FileOpsLock& omp_models_lock() {
  static live::FileOpsLock lock;
  return lock;
}

sfs::path omp_find_config_file() {
  sfs::path dir = get_omp_config_dir();
  for (const char* name : {"models.yml", "models.yaml"}) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) == 0) return dir / name;
  }
  return dir / "models.yml";
}

OmpModelsText omp_read_config_yaml(const sfs::path& path) {
  std::optional<std::string> bytes = omp_read_file_limited(path);
  if (!bytes) return {};
  if (!text::is_valid_utf8(*bytes)) throw omp_invalid_yaml_error();
  OmpModelsText out;
  out.text = *bytes;
  out.snapshot = std::move(bytes);
  return out;
}

yaml::Value omp_parse_yaml(std::string_view text) {
  yaml::ReadResult read = yaml::read_document(text);
  if (read.error) throw omp_invalid_yaml_error();
  if (!read.value) return yaml::Value::mapping();
  const yaml::Value& top = read.value->untagged();
  if (top.is_null()) return yaml::Value::mapping();
  if (!top.is_mapping()) throw omp_invalid_yaml_error();
  return top;
}

json::object omp_read_providers(const yaml::Value& mapping) {
  json::object out;
  const yaml::Value* providers = mapping.get("providers");
  if (!providers || providers->untagged().is_null()) return out;
  const yaml::Value& map = providers->untagged();
  if (!map.is_mapping()) throw omp_invalid_yaml_error();
  for (const yaml::Pair& pair : map.pairs()) {
    const yaml::Value& key = pair.key.untagged();
    if (!key.is_string()) throw omp_invalid_yaml_error();
    std::optional<json::value> entry = yaml::to_json(pair.value);
    if (!entry) throw omp_invalid_yaml_error();
    out[key.text()] = std::move(*entry);
  }
  return out;
}

json::object omp_sync_providers() {
  return live::with_file_ops_lock(omp_models_lock(), [] {
    OmpModelsText read = omp_read_config_yaml(omp_find_config_file());
    return omp_read_providers(omp_parse_yaml(read.text));
  });
}

void omp_validate_provider(std::string_view id, const json::value& entry) {
  if (text::trim(id).empty()) omp_invalid_provider();
  if (!entry.is_object()) omp_invalid_provider();
  const json::object& o = entry.get_object();
  omp_validate_api_entry(o, false);
  if (const json::value* auth = omp_member_of(o, "auth")) {
    if (!auth->is_string()) omp_invalid_provider();
    std::string_view a = auth->get_string();
    if (a != "apiKey" && a != "none" && a != "oauth") omp_invalid_provider();
  }
  omp_check_bool_fields(o, {"authHeader", "disableStrictTools"});
  const json::value* models = omp_member_of(o, "models");
  if (models && !models->is_array()) omp_invalid_provider();
  if (models && !models->get_array().empty()) {
    const json::value* auth = omp_member_of(o, "auth");
    bool keyless = auth && auth->is_string() && (auth->get_string() == "oauth" || auth->get_string() == "none");
    if (!omp_member_of(o, "baseUrl") || !(omp_member_of(o, "apiKey") || keyless)) omp_invalid_provider();
    for (const json::value& model : models->get_array()) omp_validate_model(model, o);
  } else if (!omp_overrides_something(o)) {
    omp_invalid_provider();
  }
  if (const json::value* discovery = omp_member_of(o, "discovery")) omp_validate_discovery(*discovery, o);
}

std::string omp_write_provider(std::string_view text, std::string_view id, const json::value* entry) {
  if (entry) omp_validate_provider(id, *entry);
  if (text.find('\t') != std::string_view::npos) throw omp_manual_edit_error();
  yaml::Value root;
  json::object expected;
  try {
    root = omp_parse_yaml(text);
    expected = omp_read_providers(root);
  } catch (const AppError&) {
    throw omp_manual_edit_error();
  }
  const bool present = expected.contains(id);
  if (!entry && !present) return std::string(text);
  if (entry) {
    if (present) {
      expected[id] = *entry;
    } else {
      expected.emplace(id, *entry);
    }
  } else {
    expected.erase(id);
  }

  const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<OmpTextLine> lines = omp_split_lines(text);
  for (const OmpTextLine& line : lines)
    if (omp_is_document_end(line.body)) throw omp_manual_edit_error();

  // The top-level "providers" key line.
  std::optional<std::size_t> key_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!omp_is_content_line(lines[i].body) || omp_indent_of(lines[i].body) != 0) continue;
    std::optional<OmpKeyLine> k = omp_read_key_line(lines[i].body);
    if (k && k->key == "providers") {
      key_line = i;
      break;
    }
  }

  std::string out;
  if (!key_line) {
    out = std::string(text);
    if (!out.empty() && out.back() != '\n') out += eol;
    out += "providers:" + eol;
    out += omp_render_entry(id, *entry, 2, eol);
  } else {
    std::string_view value = omp_inline_value(omp_read_key_line(lines[*key_line].body)->rest);
    if (!value.empty() && value != "~" && value != "null") throw omp_manual_edit_error();
    // The block: the lines after the key up to the next top-level content line.
    std::size_t block_end = lines.size();
    for (std::size_t i = *key_line + 1; i < lines.size(); ++i) {
      if (omp_is_content_line(lines[i].body) && omp_indent_of(lines[i].body) == 0) {
        block_end = i;
        break;
      }
    }
    std::optional<std::size_t> child_indent;
    std::size_t last_content = *key_line;
    // Entry key lines (index, decoded id) at the block's own indentation.
    std::vector<std::pair<std::size_t, std::string>> entries;
    for (std::size_t i = *key_line + 1; i < block_end; ++i) {
      if (!omp_is_content_line(lines[i].body)) continue;
      last_content = i;
      std::size_t indent = omp_indent_of(lines[i].body);
      if (!child_indent) child_indent = indent;
      if (indent != *child_indent) continue;
      std::optional<OmpKeyLine> k = omp_read_key_line(lines[i].body.substr(indent));
      if (!k) throw omp_manual_edit_error();
      entries.emplace_back(i, k->key);
    }
    const std::size_t indent = child_indent.value_or(2);
    auto line_end_with_eol = [&](std::size_t i) {
      std::string s(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
      if (!lines[i].has_eol) s += eol;
      return s;
    };

    auto target = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == id; });
    if (target != entries.end()) {
      // The entry runs to its last content line before the next entry (or the block's end).
      std::size_t first = target->first;
      std::size_t stop = std::next(target) != entries.end() ? std::next(target)->first : block_end;
      std::size_t last = first;
      for (std::size_t i = first; i < stop; ++i)
        if (omp_is_content_line(lines[i].body)) last = i;
      out = std::string(text.substr(0, lines[first].begin));
      if (entry) out += omp_render_entry(id, *entry, indent, eol);
      out += text.substr(lines[last].end);
    } else {
      // Appended after the block's last content line; a "~" or "null" placeholder gives way to the block.
      out = std::string(text.substr(0, lines[*key_line].begin));
      if (value.empty()) {
        out += line_end_with_eol(*key_line);
      } else {
        out += "providers:" + eol;
      }
      for (std::size_t i = *key_line + 1; i <= last_content; ++i) out += line_end_with_eol(i);
      out += omp_render_entry(id, *entry, indent, eol);
      if (last_content + 1 < lines.size()) out += text.substr(lines[last_content + 1].begin);
    }
  }

  // The result must read back as the asked-for providers and the same other keys.
  try {
    yaml::Value after = omp_parse_yaml(out);
    json::object providers = omp_read_providers(after);
    if (!formats::json_values_equal(json::value(providers), json::value(expected))) throw omp_manual_edit_error();
    std::vector<std::string> order_after, order_expected;
    for (const auto& m : providers) order_after.emplace_back(m.key());
    for (const auto& m : expected) order_expected.emplace_back(m.key());
    if (order_after != order_expected) throw omp_manual_edit_error();
    if (omp_without_providers(after) != omp_without_providers(root)) throw omp_manual_edit_error();
  } catch (const AppError&) {
    throw omp_manual_edit_error();
  }
  return out;
}

void omp_read_models_with_rollback(const sfs::path& path, const std::optional<std::string>& snapshot,
                                   std::string_view written) {
  std::optional<std::string> now = omp_read_file_limited(path);
  if (!now || *now != written) throw omp_rollback_conflict_error();
  if (snapshot) {
    fs::atomic_write(path, *snapshot, kOmpModelsFileMode);
  } else {
    fs::remove_file_if_exists(path);
  }
}

void omp_commit_models_text(const sfs::path& path, const std::optional<std::string>& snapshot,
                            std::string_view new_text, const std::function<void()>& after_write) {
  if (new_text.size() > OMP_MAX_FILE_BYTES) throw omp_file_too_large_error();
  if (omp_read_file_limited(path) != snapshot) throw omp_external_change_error();
  fs::atomic_write(path, new_text, kOmpModelsFileMode);
  if (!after_write) return;
  try {
    after_write();
  } catch (const AppError&) {
    // The rollback's own failure replaces the step's error.
    omp_read_models_with_rollback(path, snapshot, new_text);
    throw;
  } catch (...) {
    try {
      omp_read_models_with_rollback(path, snapshot, new_text);
    } catch (...) {
    }
    throw;
  }
}

void omp_apply_provider_change(std::string_view id, const json::value* entry, bool must_be_new,
                               const std::function<void()>& after_write) {
  live::with_file_ops_lock(omp_models_lock(), [&] {
    sfs::path path = omp_find_config_file();
    OmpModelsText read = omp_read_config_yaml(path);
    yaml::Value root;
    try {
      root = omp_parse_yaml(read.text);
    } catch (const AppError&) {
      throw omp_manual_edit_error();
    }
    const bool present = omp_read_providers(root).contains(id);
    if (!present && !must_be_new) {
      if (after_write) after_write();
      return;
    }
    if (present && must_be_new) throw omp_duplicate_provider_error();
    std::error_code ec;
    if (!read.snapshot && sfs::exists(path.parent_path() / "models.json", ec)) throw omp_legacy_models_json_error();
    std::string new_text = omp_write_provider(read.text, id, entry);
    omp_commit_models_text(path, read.snapshot, new_text, after_write);
  });
}

void omp_add_provider_to_live(std::string_view id, const json::value& entry) {
  omp_apply_provider_change(id, &entry, true, nullptr);
}

}  // namespace vellmar::tools
