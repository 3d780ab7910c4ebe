#include "formats/json_patch.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/error.h"
#include "core/text.h"
#include "formats/jsonc_document.h"

namespace vellmar::formats {

namespace {

std::string display(const std::filesystem::path& path) { return path_display(path); }

// Unicode White_Space.
bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point at s[i] of valid UTF-8 text, and its length.
char32_t code_point(std::string_view s, std::size_t i, std::size_t& len) {
  len = text::utf8_sequence_length(s, i);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  auto b = static_cast<unsigned char>(s[i]);
  if (len == 1) return b;
  char32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool all_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    if (!is_unicode_space(code_point(s, i, len))) return false;
    i += len;
  }
  return true;
}

std::string detect_indent(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    std::size_t end = 0;
    while (end < line.size()) {
      std::size_t len = 0;
      if (!is_unicode_space(code_point(line, end, len))) break;
      end += len;
    }
    std::string_view lead = line.substr(0, end);
    if (!lead.empty() && (lead.find_first_not_of(' ') == std::string_view::npos ||
                          lead.find_first_not_of('\t') == std::string_view::npos))
      return std::string(lead);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return "  ";
}

// Position keys of raw number tokens: each object step adds "o<len>:<key>", each array step "a<index>;".
void push_key(std::string& at, std::string_view key) {
  at.push_back('o');
  at += std::to_string(key.size());
  at.push_back(':');
  at.append(key);
}
void push_index(std::string& at, std::size_t index) {
  at.push_back('a');
  at += std::to_string(index);
  at.push_back(';');
}

std::string decoded_key(const JsoncItem& item) {
  const std::string& k = item.key;
  if (k.size() >= 2 && k.front() == '"' && k.find('\\') == std::string::npos) return k.substr(1, k.size() - 2);
  return jsonc_member_key(item);
}

void collect_numbers(const JsoncNode& node, std::string& at, std::map<std::string, JsonDocument::RawNumber>& out) {
  switch (node.kind) {
    case JsoncNode::Kind::Scalar: {
      char c = node.raw.empty() ? '\0' : node.raw.front();
      if (!(c == '-' || (c >= '0' && c <= '9'))) return;
      // Read with the document's own reader, so that the value compares equal to the tree's.
      std::optional<json::value> parsed = json::try_parse(node.raw);
      if (!parsed) return;
      if (json::to_compact(*parsed) != node.raw) out[at] = {std::move(*parsed), node.raw};
      else out.erase(at);  // a later duplicate key spelled canonically wins
      return;
    }
    case JsoncNode::Kind::Object:
      for (const JsoncItem& item : node.items) {
        std::size_t mark = at.size();
        push_key(at, decoded_key(item));
        collect_numbers(item.value, at, out);
        at.resize(mark);
      }
      return;
    case JsoncNode::Kind::Array:
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        std::size_t mark = at.size();
        push_index(at, i);
        collect_numbers(node.items[i].value, at, out);
        at.resize(mark);
      }
      return;
  }
}

struct Renderer {
  std::string& out;
  std::string_view indent;
  const std::map<std::string, JsonDocument::RawNumber>& raw;
  bool json5 = false;
  std::string at;

  void newline(int level) {
    out.push_back('\n');
    for (int i = 0; i < level; ++i) out += indent;
  }

  void value(const json::value& v, int level) {
    switch (v.kind()) {
      case json::bj::kind::object: {
        const auto& o = v.get_object();
        if (o.empty()) {
          out += "{}";
          return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& kv : o) {
          if (!first) out.push_back(',');
          first = false;
          newline(level + 1);
          json::write_string(out, kv.key());
          out += ": ";
          std::size_t mark = at.size();
          if (!raw.empty()) push_key(at, kv.key());
          value(kv.value(), level + 1);
          at.resize(mark);
        }
        newline(level);
        out.push_back('}');
        return;
      }
      case json::bj::kind::array: {
        const auto& a = v.get_array();
        if (a.empty()) {
          out += "[]";
          return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (i) out.push_back(',');
          newline(level + 1);
          std::size_t mark = at.size();
          if (!raw.empty()) push_index(at, i);
          value(a[i], level + 1);
          at.resize(mark);
        }
        newline(level);
        out.push_back(']');
        return;
      }
      case json::bj::kind::int64:
      case json::bj::kind::uint64:
      case json::bj::kind::double_:
        if (!raw.empty()) {
          auto it = raw.find(at);
          if (it != raw.end() && json_values_equal(it->second.parsed, v)) {
            out += it->second.token;
            return;
          }
        }
        if (json5 && v.is_double() && !std::isfinite(v.get_double())) {
          double d = v.get_double();
          if (std::signbit(d)) out.push_back('-');
          out += std::isnan(d) ? "NaN" : "Infinity";
          return;
        }
        json::write_compact(out, v);
        return;
      default: json::write_compact(out, v);
    }
  }
};

json::object* object_at_path(json::value& root, const KeyPath& path, const std::filesystem::path& file, bool create) {
  json::value* cur = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!cur->is_object()) throw LivePatchError::shape(display(file), KeyPath(path.begin(), path.begin() + i), "对象");
    json::object& obj = cur->get_object();
    auto it = obj.find(path[i]);
    if (it == obj.end()) {
      if (!create) return nullptr;
      it = obj.emplace(path[i], json::object()).first;
    }
    cur = &it->value();
  }
  if (!cur->is_object()) throw LivePatchError::shape(display(file), path, "对象");
  return &cur->get_object();
}

bool path_in(const std::vector<KeyPath>& set_paths, const KeyPath& path) {
  for (const auto& p : set_paths)
    if (p == path) return true;
  return false;
}

KeyPath child(const KeyPath& parent, std::string_view name) {
  KeyPath p = parent;
  p.emplace_back(name);
  return p;
}

void require_named(const KeyPath& path) {
  if (path.empty()) throw AppError::message("patch paths must name a key, not the document root");
}

bool blank_value(const json::value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return all_space(v.get_string());
  return false;
}

// Removes member `name` of `obj` (at `parent`), or blanks it when a blank rule covers it.
void remove_member_or_blank(const JsonPatch& patch, json::object& obj, const KeyPath& parent, std::string_view name) {
  const KeyRule* rule = nullptr;
  for (const auto& r : patch.blank_instead_of_remove) {
    if (r.path == parent && r.accepts && r.accepts(name)) {
      rule = &r;
      break;
    }
  }
  auto it = obj.find(name);
  if (it == obj.end()) return;
  if (!rule || blank_value(it->value())) {
    obj.stable_erase(it);
    return;
  }
  it->value() = "";
}

}  // namespace

bool json_values_equal(const json::value* a, const json::value* b) {
  if (!a || !b) return !a && !b;
  return json_values_equal(*a, *b);
}

JsonDocument default_json_layout() { return JsonDocument{}; }

std::string render_pretty_json(const json::value& value, std::string_view indent, bool json5) {
  static const std::map<std::string, JsonDocument::RawNumber> none;
  std::string out;
  Renderer r{out, indent, none, json5, {}};
  r.value(value, 0);
  return out;
}

JsonDocument parse_json_document(const std::filesystem::path& path, std::optional<std::string_view> bytes) {
  JsonDocument doc;
  if (!bytes) return doc;
  std::string_view text = *bytes;
  check_live_text_utf8(display(path), text);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.bom = true;
    text.remove_prefix(3);
  }
  if (all_space(text)) return doc;
  try {
    doc.value = json::parse(text);
  } catch (const json::ParseFailure& e) {
    throw LivePatchError::parse(display(path), e.error().line, e.error().column, e.error().message);
  }
  if (!doc.value.is_object()) throw LivePatchError::shape(display(path), {}, "对象");
  doc.indent = detect_indent(text);
  doc.trailing_newline = !text.empty() && text.back() == '\n';
  doc.crlf = text.find("\r\n") != std::string_view::npos;
  // Numbers whose spelling the writer would change keep their text while their value stays.
  try {
    std::string at;
    collect_numbers(json5_read(text).tree.root, at, doc.raw_numbers);
  } catch (const Json5Error&) {
    doc.raw_numbers.clear();
  } catch (const AppError&) {
    doc.raw_numbers.clear();
  }
  return doc;
}

std::string render_json_document(const std::filesystem::path& path, const JsonDocument& doc) {
  std::string body;
  Renderer r{body, doc.indent, doc.raw_numbers, false, {}};
  r.value(doc.value, 0);
  if (doc.trailing_newline) body.push_back('\n');
  std::string out;
  if (doc.crlf) {
    out.reserve(body.size() + body.size() / 16 + 3);
    if (doc.bom) out += "\xEF\xBB\xBF";
    for (char c : body) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    return out;
  }
  if (!doc.bom) return body;
  out.reserve(body.size() + 3);
  out += "\xEF\xBB\xBF";
  out += body;
  return out;
}

void apply_json_patch(const JsonPatch& patch, const std::filesystem::path& path, json::value& value) {
  std::vector<KeyPath> set_paths;
  set_paths.reserve(patch.set.size());
  for (const auto& [p, v] : patch.set) set_paths.push_back(p);

  for (const auto& rule : patch.clear_matching) {
    json::object* obj = object_at_path(value, rule.path, path, false);
    if (!obj) continue;
    std::vector<std::string> names;
    for (const auto& kv : *obj) {
      std::string_view name = kv.key();
      if (rule.accepts && rule.accepts(name) && !path_in(set_paths, child(rule.path, name))) names.emplace_back(name);
    }
    for (const auto& name : names) remove_member_or_blank(patch, *obj, rule.path, name);
  }
  for (const auto& p : patch.remove) {
    require_named(p);
    if (path_in(set_paths, p)) continue;
    KeyPath parent(p.begin(), p.end() - 1);
    if (json::object* obj = object_at_path(value, parent, path, false)) obj->stable_erase(p.back());
  }
  for (const auto& [p, v] : patch.set) {
    require_named(p);
    KeyPath parent(p.begin(), p.end() - 1);
    object_at_path(value, parent, path, true)->insert_or_assign(p.back(), v);
  }
  for (const auto& [p, v] : patch.set_if_absent) {
    require_named(p);
    KeyPath parent(p.begin(), p.end() - 1);
    json::object* obj = object_at_path(value, parent, path, true);
    if (!obj->contains(p.back())) obj->emplace(p.back(), v);
  }
  for (const auto& [p, values] : patch.remove_if_equals) {
    require_named(p);
    if (path_in(set_paths, p)) continue;
    KeyPath parent(p.begin(), p.end() - 1);
    json::object* obj = object_at_path(value, parent, path, false);
    if (!obj) continue;
    auto it = obj->find(p.back());
    if (it == obj->end()) continue;
    for (const auto& candidate : values) {
      if (json_values_equal(it->value(), candidate)) {
        remove_member_or_blank(patch, *obj, parent, p.back());
        break;
      }
    }
  }
  for (const auto& [p, accepts] : patch.remove_if) {
    require_named(p);
    if (path_in(set_paths, p)) continue;
    KeyPath parent(p.begin(), p.end() - 1);
    json::object* obj = object_at_path(value, parent, path, false);
    if (!obj) continue;
    auto it = obj->find(p.back());
    if (it != obj->end() && accepts && accepts(it->value())) obj->stable_erase(it);
  }
}

const json::value* json_value_at_path(const json::value& value, const KeyPath& path) {
  const json::value* cur = &value;
  for (const auto& name : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->get_object().find(name);
    if (it == cur->get_object().end()) return nullptr;
    cur = &it->value();
  }
  return cur;
}

std::string patch_json_text(const JsonPatch& patch, const std::filesystem::path& path,
                            std::optional<std::string_view> text) {
  JsonDocument doc = parse_json_document(path, text);
  apply_json_patch(patch, path, doc.value);
  return render_json_document(path, doc);
}

std::string patch_json_text_drop_empty_enterprise_config(const JsonPatch& patch, const std::filesystem::path& path,
                                                         std::optional<std::string_view> text) {
  JsonDocument doc = parse_json_document(path, text);
  apply_json_patch(patch, path, doc.value);
  json::object& root = doc.value.get_object();
  auto it = root.find("enterpriseConfig");
  if (it != root.end() && it->value().is_object() && it->value().get_object().empty()) root.stable_erase(it);
  return render_json_document(path, doc);
}

std::optional<std::string> editor_edit_conflict(const EditorEdit& edit, const json::value* live) {
  const json::value* before = edit.before ? &*edit.before : nullptr;
  const json::value* after = edit.after ? &*edit.after : nullptr;
  if (json_values_equal(live, before) || json_values_equal(live, after)) return std::nullopt;
  return key_path_text(edit.path);
}

std::vector<EditorEdit> select_editor_edits(ConflictPolicy policy, const std::filesystem::path& path,
                                            const std::vector<EditorEdit>& edits, const json::value& live_root) {
  std::vector<EditorEdit> kept;
  std::vector<std::string> conflicts;
  for (const auto& edit : edits) {
    auto conflict = editor_edit_conflict(edit, json_value_at_path(live_root, edit.path));
    if (conflict) {
      conflicts.push_back(std::move(*conflict));
      if (policy == ConflictPolicy::KeepTheirs) continue;
    }
    kept.push_back(edit);
  }
  if (policy == ConflictPolicy::Refuse && !conflicts.empty())
    throw LivePatchError::edit_conflict(display(path), std::move(conflicts));
  return kept;
}

JsonPatch editor_edits_to_patch(const std::vector<EditorEdit>& edits) {
  JsonPatch patch;
  for (const auto& edit : edits) {
    if (!edit.after) patch.remove.push_back(edit.path);
    else patch.set.emplace_back(edit.path, *edit.after);
  }
  return patch;
}

std::string apply_json_editor_save(const JsonEditorInput& input, const std::filesystem::path& path,
                                   std::optional<std::string_view> text) {
  JsonDocument doc = parse_json_document(path, text);
  if (input.edits && !input.edits->empty()) {
    auto kept = select_editor_edits(input.policy, path, *input.edits, doc.value);
    apply_json_patch(editor_edits_to_patch(kept), path, doc.value);
  }
  if (input.projection) apply_json_patch(*input.projection, path, doc.value);
  return render_json_document(path, doc);
}

const std::vector<KeyPath>& gemini_protected_paths() {
  static const std::vector<KeyPath> paths = {{"security", "auth", "selectedType"}, {"model", "name"}};
  return paths;
}

namespace {
// Removes `names` below `v`; answers whether `v` was emptied by it.
bool prune_sub_path(json::value& v, const std::vector<std::string>& names, std::size_t from) {
  if (!v.is_object()) return false;
  json::object& obj = v.get_object();
  auto it = obj.find(names[from]);
  if (from + 1 == names.size()) {
    if (it == obj.end()) return false;
    obj.stable_erase(it);
    return obj.empty();
  }
  if (it == obj.end()) return false;
  if (!prune_sub_path(it->value(), names, from + 1)) return false;
  obj.stable_erase(names[from]);
  return obj.empty();
}
}  // namespace

std::optional<json::value> strip_protected_paths(const KeyPath& path, const json::value& value) {
  json::value copy = value;
  for (const KeyPath& p : gemini_protected_paths()) {
    if (p.size() < path.size() || !std::equal(path.begin(), path.end(), p.begin())) continue;
    if (p.size() == path.size()) return std::nullopt;
    std::vector<std::string> rest(p.begin() + static_cast<std::ptrdiff_t>(path.size()), p.end());
    if (prune_sub_path(copy, rest, 0)) return std::nullopt;
  }
  return copy;
}

}  // namespace vellmar::formats
