#include "formats/toml_helpers.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace vellmar::formats {

std::string toml_key_path_text(const TomlKeyPath& path) {
  if (path.empty()) return "<root>";
  std::string out;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (k) out += '.';
    out += path[k];
  }
  return out;
}

std::string toml_value_to_string(const TomlItem& item) {
  if (item.is_none()) return {};
  TomlDocument doc;
  TomlItem copy = item;
  copy.clear_decor();
  if (auto* t = copy.as_table()) t->set_dotted(false);
  doc.root().set("v", std::move(copy));
  return std::string(text::trim(doc.render()));
}

TomlValue toml_value_without_decor(const TomlValue& value) {
  TomlValue copy = value;
  copy.clear_decor();
  return copy;
}

std::string toml_value_text(const TomlValue& value) { return value.repr(); }

bool toml_values_equal(const TomlValue& a, const TomlValue& b) { return a.repr() == b.repr(); }

namespace {

template <class Doc, class Item>
Item* get_at_path(Doc& doc, const TomlKeyPath& path) {
  if (path.empty()) return nullptr;
  TomlTable* cur = const_cast<TomlTable*>(&doc.root());
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    TomlItem* item = cur->get(path[k]);
    cur = item ? item->as_table_like() : nullptr;
    if (!cur) return nullptr;
  }
  return cur->get(path.back());
}

bool same_text(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::optional<std::string> canonical(const TomlItem* item) {
  if (!item || item->is_none()) return std::nullopt;
  return toml_value_to_string(*item);
}

}  // namespace

const TomlItem* toml_get_at_path(const TomlDocument& doc, const TomlKeyPath& path) {
  return get_at_path<const TomlDocument, const TomlItem>(doc, path);
}
TomlItem* toml_get_at_path(TomlDocument& doc, const TomlKeyPath& path) {
  return get_at_path<TomlDocument, TomlItem>(doc, path);
}

void toml_set_at_path(TomlDocument& doc, const TomlKeyPath& path, TomlItem item) {
  if (path.empty()) return;
  TomlTable* cur = &doc.root();
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    TomlItem* child = cur->get(path[k]);
    TomlTable* next = child ? child->as_table_like() : nullptr;
    if (!next) {
      TomlTable fresh = TomlTable::standard();
      fresh.set_implicit(true);
      next = cur->set(path[k], TomlItem(std::move(fresh))).as_table_like();
    }
    cur = next;
  }
  TomlItem* old = cur->get(path.back());
  if (old && old->is_value() && item.is_value()) item.as_value()->decor() = old->as_value()->decor();
  cur->set(path.back(), std::move(item));
}

TomlDocument parse_editor_toml(std::string_view text, std::string_view message_key, std::string_view app_label,
                               std::string_view role_label) {
  try {
    return TomlDocument::parse(text);
  } catch (const TomlParseFailure& e) {
    std::string message = e.error().display();
    throw AppError::localized(message_key, fmt::format("{} 配置不是合法的 TOML（{}）：{}", app_label, role_label, message),
                              fmt::format("The {} configuration is not valid TOML ({}): {}", app_label, role_label, message));
  }
}

std::string settings_config_toml_text(const boost::json::value& settings) {
  if (const auto* obj = settings.if_object()) {
    if (const auto* config = obj->if_contains("config"); config && config->is_string())
      return std::string(config->get_string());
  }
  return {};
}

std::string TomlEditConflict::error_text() const {
  boost::json::object obj;
  obj["code"] = "LIVE_EDIT_CONFLICT";
  obj["path"] = path;
  boost::json::array arr;
  for (const auto& k : keys) arr.emplace_back(k);
  obj["keys"] = std::move(arr);
  return json::to_compact(obj);
}

TomlEditorDiff build_toml_editor_diff(const std::vector<TomlEntry>& base, const std::vector<TomlEntry>& edited,
                                      ConflictPolicy policy) {
  auto first = [](const std::vector<TomlEntry>& entries, const TomlKeyPath& path) -> const TomlEntry* {
    for (const auto& e : entries)
      if (e.path == path) return &e;
    return nullptr;
  };
  std::vector<TomlKeyPath> paths;
  std::set<TomlKeyPath> seen;
  for (const auto* list : {&base, &edited})
    for (const auto& e : *list)
      if (seen.insert(e.path).second) paths.push_back(e.path);

  TomlEditorDiff diff;
  diff.policy = policy;
  for (const auto& path : paths) {
    const TomlEntry* b = first(base, path);
    const TomlEntry* n = first(edited, path);
    auto base_text = canonical(b ? &b->item : nullptr);
    auto new_text = canonical(n ? &n->item : nullptr);
    if (same_text(base_text, new_text)) continue;
    TomlEditorChange change;
    change.path = path;
    change.base_text = std::move(base_text);
    if (n) change.new_item = n->item;
    diff.changes.push_back(std::move(change));
  }
  return diff;
}

std::vector<std::pair<TomlKeyPath, std::string>> entries_differing_from_document(const std::vector<TomlEntry>& entries,
                                                                                 const TomlDocument& doc) {
  std::vector<std::pair<TomlKeyPath, std::string>> out;
  for (const auto& e : entries) {
    if (same_text(canonical(toml_get_at_path(doc, e.path)), canonical(&e.item))) continue;
    TomlDocument single;
    toml_set_at_path(single, e.path, e.item);
    out.emplace_back(e.path, single.render());
  }
  return out;
}

TomlEditorPlan plan_toml_editor_changes(const TomlDocument& live, const std::vector<TomlEditorChange>& changes,
                                        ConflictPolicy policy, std::string_view label) {
  TomlEditorPlan plan;
  std::vector<std::string> conflicts;
  for (const auto& change : changes) {
    if (change.path.empty()) continue;
    auto live_text = canonical(toml_get_at_path(live, change.path));
    auto new_text = canonical(change.new_item ? &*change.new_item : nullptr);
    bool conflict = !same_text(live_text, change.base_text) && !same_text(live_text, new_text);
    if (conflict) {
      conflicts.push_back(toml_key_path_text(change.path));
      if (policy == ConflictPolicy::KeepTheirs) continue;
    }
    plan.apply.push_back(&change);
  }
  if (policy == ConflictPolicy::Refuse && !conflicts.empty()) {
    plan.apply.clear();
    plan.conflict = TomlEditConflict{std::string(label), std::move(conflicts)};
  }
  return plan;
}

std::optional<TomlEditConflict> apply_toml_editor_changes(TomlDocument& live, const TomlEditorDiff& diff,
                                                          std::string_view label) {
  TomlEditorPlan plan = plan_toml_editor_changes(live, diff.changes, diff.policy, label);
  if (plan.conflict) return plan.conflict;
  for (const TomlEditorChange* change : plan.apply) {
    if (change->new_item) {
      toml_set_at_path(live, change->path, *change->new_item);
      continue;
    }
    TomlTable* cur = &live.root();
    bool reachable = true;
    for (std::size_t k = 0; reachable && k + 1 < change->path.size(); ++k) {
      TomlItem* item = cur->get(change->path[k]);
      cur = item ? item->as_table_like() : nullptr;
      reachable = cur != nullptr;
    }
    if (reachable) cur->remove(change->path.back());
  }
  return std::nullopt;
}

std::optional<std::string> toml_nonblank_string(const TomlItem* item) {
  const TomlValue* v = item ? item->as_value() : nullptr;
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  auto trimmed = text::trim(*s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<TomlTable> toml_table_like_as_table(const TomlItem* item) {
  const TomlTable* src = item ? item->as_table_like() : nullptr;
  if (!src) return std::nullopt;
  TomlTable copy = *src;
  copy.make_standard();
  copy.set_dotted(false);
  copy.set_implicit(false);
  copy.clear_decor();
  copy.clear_positions();
  for (auto& e : copy.entries())
    if (auto* v = e.item.as_value()) v->clear_decor();
  return copy;
}

TomlTable toml_table_normalised_copy(const TomlTable& table) {
  TomlTable out = TomlTable::standard();
  for (const auto& e : table.entries()) {
    if (const TomlTable* sub = e.item.as_table_like()) {
      out.set(e.key.name, TomlItem(toml_table_normalised_copy(*sub)));
    } else if (const auto* aot = e.item.as_array_of_tables()) {
      TomlArrayOfTables copy;
      for (const auto& t : aot->tables()) copy.push_back(toml_table_normalised_copy(t));
      out.set(e.key.name, TomlItem(std::move(copy)));
    } else if (const auto* v = e.item.as_value()) {
      out.set(e.key.name, TomlItem(toml_value_without_decor(*v)));
    }
  }
  return out;
}

void toml_set_value_keeping_decor(TomlTable& table, std::string_view key, TomlItem item) {
  TomlItem* old = table.get(key);
  if (old && old->is_value() && item.is_value()) item.as_value()->decor() = old->as_value()->decor();
  table.set(key, std::move(item));
}

bool toml_contains(const TomlItem& item, const TomlItem& snippet) {
  if (const TomlTable* want = snippet.as_table_like()) {
    const TomlTable* have = item.as_table_like();
    if (!have) return false;
    for (const auto& e : want->entries()) {
      const TomlItem* got = have->get(e.key.name);
      if (!got || !toml_contains(*got, e.item)) return false;
    }
    return true;
  }
  if (item.is_value() && snippet.is_value()) return toml_value_equals(item, snippet);
  return false;
}

namespace {

// A date-time's fields as one text: the date/time separator and the zone letter spelled one way.
std::string datetime_fields(std::string_view text) {
  std::string out(text);
  if (out.size() > 10 && (out[10] == 't' || out[10] == ' ')) out[10] = 'T';
  for (char& c : out) {
    if (c == 'z') c = 'Z';
  }
  return out;
}

bool snippet_value_matches(const TomlValue& target, const TomlValue& snippet);

bool snippet_array_matches(const TomlArray& target, const TomlArray& snippet) {
  std::vector<bool> used(target.size(), false);
  for (const TomlValue& want : snippet.values()) {
    bool found = false;
    for (std::size_t k = 0; k < target.size() && !found; ++k) {
      if (!used[k] && snippet_value_matches(target[k], want)) used[k] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

bool snippet_value_matches(const TomlValue& target, const TomlValue& snippet) {
  if (target.kind() != snippet.kind()) return false;
  switch (snippet.kind()) {
    case TomlValueKind::String: return *target.as_string() == *snippet.as_string();
    case TomlValueKind::Integer: return *target.as_integer() == *snippet.as_integer();
    case TomlValueKind::Float: return *target.as_float() == *snippet.as_float();
    case TomlValueKind::Boolean: return *target.as_boolean() == *snippet.as_boolean();
    case TomlValueKind::Datetime: return datetime_fields(*target.as_datetime()) == datetime_fields(*snippet.as_datetime());
    case TomlValueKind::Array: return snippet_array_matches(*target.as_array(), *snippet.as_array());
    case TomlValueKind::InlineTable: {
      const TomlTable& have = *target.as_inline_table();
      for (const auto& e : snippet.as_inline_table()->entries()) {
        const TomlItem* item = have.get(e.key.name);
        if (!item || !item->as_value() || !e.item.as_value() || !snippet_value_matches(*item->as_value(), *e.item.as_value())) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace

void subtract_toml_table(TomlTable& target, const TomlTable& snippet) {
  for (const auto& e : snippet.entries()) {
    TomlItem* have = target.get(e.key.name);
    if (!have) continue;
    TomlTable* have_table = have->as_table_like();
    const TomlTable* want_table = e.item.as_table_like();
    if (have_table && want_table) {
      subtract_toml_table(*have_table, *want_table);
      if (have_table->empty()) target.remove(e.key.name);
      continue;
    }
    if (have_table && have_table->empty() && !have->is_array_of_tables()) {
      target.remove(e.key.name);
      continue;
    }
    const TomlValue* want = e.item.as_value();
    TomlValue* value = have->as_value();
    if (!want || !value) continue;
    if (value->is_array() && want->is_array()) {
      auto& elements = value->as_array()->values();
      const bool equal_from_start =
          elements.size() == want->as_array()->size() && snippet_array_matches(*value->as_array(), *want->as_array());
      for (const TomlValue& drop : want->as_array()->values()) {
        auto it = std::find_if(elements.begin(), elements.end(),
                               [&](const TomlValue& v) { return snippet_value_matches(v, drop); });
        if (it == elements.end()) continue;
        // the first element's leading text (none, or a line break and indent) passes to the new first one
        if (it == elements.begin() && std::next(it) != elements.end()) std::next(it)->decor().prefix = it->decor().prefix;
        elements.erase(it);
      }
      if (elements.empty() || equal_from_start) target.remove(e.key.name);
      continue;
    }
    if (!value->is_array() && !want->is_array() && snippet_value_matches(*value, *want)) target.remove(e.key.name);
  }
}

void strip_toml_snippet(TomlTable& table, const TomlTable& snippet) {
  for (const auto& e : snippet.entries()) {
    TomlItem* have = table.get(e.key.name);
    if (!have) continue;
    const TomlTable* want_sub = e.item.as_table_like();
    TomlTable* have_sub = have->as_table_like();
    if (want_sub && have_sub) {
      strip_toml_snippet(*have_sub, *want_sub);
      if (have_sub->empty()) table.remove(e.key.name);
    } else {
      table.remove(e.key.name);
    }
  }
}

}  // namespace vellmar::formats
