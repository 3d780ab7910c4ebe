#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "formats/toml_helpers.h"
#include "formats/toml_patch.h"

using namespace vellmar::formats;
namespace json = vellmar::json;

namespace {

TomlItem parsed_item(std::string_view doc_text, const TomlKeyPath& path) {
  static std::vector<TomlDocument> keep;
  keep.push_back(TomlDocument::parse(doc_text));
  return *toml_get_at_path(keep.back(), path);
}

std::vector<TomlEntry> entries_of(std::string_view text, const std::vector<TomlKeyPath>& paths) {
  TomlDocument doc = TomlDocument::parse(text);
  std::vector<TomlEntry> out;
  for (const auto& p : paths)
    if (const TomlItem* item = toml_get_at_path(doc, p)) out.push_back({p, *item});
  return out;
}

}  // namespace

TEST(TomlEditorHelpers, CanonicalTextIgnoresOnlyTheDecorAroundTheEntry) {
  EXPECT_EQ(toml_value_to_string(parsed_item("a =   \"x\"  # c\n", {"a"})), "v = \"x\"");
  EXPECT_EQ(toml_value_to_string(parsed_item("a = 'x'\n", {"a"})), "v = 'x'");
  EXPECT_EQ(toml_value_to_string(parsed_item("a = {b=1}\n", {"a"})), "v = {b=1}");
  EXPECT_EQ(toml_value_to_string(parsed_item("# above\n[mp.c] # hdr\nk = 1 # inner\n[mp.c.s]\nz = 2\n", {"mp", "c"})),
            "[v]\nk = 1 # inner\n[v.s]\nz = 2");
  EXPECT_EQ(toml_value_to_string(parsed_item("t.k = 1\n", {"t"})), "[v]\nk = 1");
  EXPECT_EQ(toml_value_to_string(TomlItem()), "");
}

TEST(TomlEditorHelpers, ChangeListSkipsCommentOnlyEdits) {
  auto base = entries_of("model = \"a\" # one\nx = 1\ny = 2\n", {{"model"}, {"x"}, {"y"}});
  auto edited = entries_of("model = \"a\"   # two\nx = 3\nz = 4\n", {{"model"}, {"z"}, {"x"}, {"y"}});
  TomlEditorDiff diff = build_toml_editor_diff(base, edited, ConflictPolicy::KeepMine);
  ASSERT_EQ(diff.changes.size(), 3u);
  EXPECT_EQ(diff.policy, ConflictPolicy::KeepMine);
  EXPECT_EQ(diff.changes[0].path, TomlKeyPath{"x"});
  EXPECT_EQ(diff.changes[0].base_text, "v = 1");
  EXPECT_EQ(toml_value_to_string(*diff.changes[0].new_item), "v = 3");
  EXPECT_EQ(diff.changes[1].path, TomlKeyPath{"y"});
  EXPECT_FALSE(diff.changes[1].new_item);
  EXPECT_EQ(diff.changes[2].path, TomlKeyPath{"z"});
  EXPECT_FALSE(diff.changes[2].base_text);
}

// The change x: 1 -> 3 and the removal of y, applied to live files in various states.
TEST(TomlEditorHelpers, ThreeWayApplicationFollowsThePolicy) {
  auto base = entries_of("x = 1\ny = 2\n", {{"x"}, {"y"}});
  auto edited = entries_of("x = 3\n", {{"x"}});
  struct Case {
    const char* name;
    std::string live;
    ConflictPolicy policy;
    std::string expected;  // the rendered live file, or the conflict error text
  } cases[] = {
      {"untouched live file", "x = 1 # keep\ny = 2\nother = 0\n", ConflictPolicy::Refuse, "x = 3 # keep\nother = 0\n"},
      {"live already carries the new value", "x = 3\ny = 2\n", ConflictPolicy::Refuse, "x = 3\n"},
      {"conflict refused", "x = 5\ny = 2\n", ConflictPolicy::Refuse,
       R"({"code":"LIVE_EDIT_CONFLICT","path":"config.toml","keys":["x"]})"},
      {"conflict keeps theirs and applies the rest", "x = 5\ny = 2\n", ConflictPolicy::KeepTheirs, "x = 5\n"},
      {"conflict keeps mine", "x = 5\ny = 2\n", ConflictPolicy::KeepMine, "x = 3\n"},
      {"a removal whose key changed outside is a conflict too", "x = 1\ny = 9\n", ConflictPolicy::Refuse,
       R"({"code":"LIVE_EDIT_CONFLICT","path":"config.toml","keys":["y"]})"},
      {"a removed key already gone is fine", "x = 1\n", ConflictPolicy::Refuse, "x = 3\n"},
  };
  for (const auto& c : cases) {
    TomlEditorDiff diff = build_toml_editor_diff(base, edited, c.policy);
    std::string got;
    try {
      got = render_toml_live_edit(diff, "config.toml", "/x/config.toml", c.live);
    } catch (const TomlPatchError& e) {
      EXPECT_EQ(e.kind(), TomlPatchError::Kind::EditConflict);
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(TomlEditorHelpers, SetAtPathRepairsAndKeepsDecor) {
  struct Case {
    const char* name;
    std::string live;
    TomlKeyPath path;
    TomlItem item;
    std::string expected;
  } cases[] = {
      {"a plain value on the way becomes a table", "k = 0\na = 1\n", {"a", "b"}, TomlItem(TomlValue::integer(2)),
       "k = 0\n\n[a]\nb = 2\n"},
      {"a standard table inside an inline table is written inline", "a = { b = 1 }\n", {"a", "t"},
       parsed_item("[t]\nx = 1\n", {"t"}), "a = { b = 1, t = { x = 1 } }\n"},
      {"a replaced value keeps its trailing comment", "k = 1 # note\n", {"k"}, TomlItem(TomlValue::integer(2)),
       "k = 2 # note\n"},
      {"an empty path is ignored", "k = 1\n", {}, TomlItem(TomlValue::integer(2)), "k = 1\n"},
  };
  for (auto& c : cases) {
    TomlDocument doc = TomlDocument::parse(c.live);
    toml_set_at_path(doc, c.path, c.item);
    EXPECT_EQ(doc.render(), c.expected) << c.name;
  }
  TomlDocument doc = TomlDocument::parse("a = { b = { c = 1 } }\ns = 'x'\n");
  EXPECT_EQ(toml_get_at_path(doc, {"a", "b", "c"})->as_value()->repr(), "1");
  EXPECT_EQ(toml_get_at_path(doc, {"s", "x"}), nullptr);
  EXPECT_EQ(toml_get_at_path(doc, {}), nullptr);
}

TEST(TomlEditorHelpers, RemovalUnderAMissingTableDoesNothing) {
  TomlEditorDiff diff;
  diff.changes.push_back({{"gone", "key"}, std::string("v = 1"), std::nullopt});
  diff.changes.push_back({{}, std::nullopt, TomlItem(TomlValue::integer(1))});
  diff.policy = ConflictPolicy::KeepMine;
  TomlDocument live = TomlDocument::parse("a = 1\n");
  EXPECT_FALSE(apply_toml_editor_changes(live, diff, "config.toml"));
  EXPECT_EQ(live.render(), "a = 1\n");
}

TEST(TomlEditorHelpers, EntriesDifferingFromADocument) {
  TomlDocument doc = TomlDocument::parse("model = \"a\" # c\n[p]\nq = 1\n");
  auto entries = entries_of("model = \"a\"\n[p]\nq = 2\n", {{"model"}, {"p", "q"}});
  entries.push_back({{"n"}, TomlItem(TomlValue::boolean(true))});
  auto diff = entries_differing_from_document(entries, doc);
  ASSERT_EQ(diff.size(), 2u);
  EXPECT_EQ(diff[0].first, (TomlKeyPath{"p", "q"}));
  EXPECT_EQ(diff[0].second, "[p]\nq = 2\n");
  EXPECT_EQ(diff[1].second, "n = true\n");
}

TEST(TomlEditorHelpers, EditorTextsAndSettings) {
  try {
    parse_editor_toml("a = 1\na = 2\n", "provider.codex.editor.invalid_toml", "Codex", "edited");
    FAIL();
  } catch (const vellmar::AppError& e) {
    EXPECT_EQ(e.key(), "provider.codex.editor.invalid_toml");
    EXPECT_EQ(e.zh(), "Codex 配置不是合法的 TOML（edited）：duplicate key `a` at line 2, column 1");
    EXPECT_EQ(e.en(), "The Codex configuration is not valid TOML (edited): duplicate key `a` at line 2, column 1");
  }
  EXPECT_EQ(settings_config_toml_text(json::parse(R"({"config":"model = 1\n","auth":{}})")), "model = 1\n");
  EXPECT_EQ(settings_config_toml_text(json::parse(R"({"config":5})")), "");
  EXPECT_EQ(settings_config_toml_text(json::parse("[]")), "");
}

TEST(TomlEditorHelpers, SnippetsAndStrippedCopies) {
  TomlDocument doc = TomlDocument::parse("model = 'm'\n[mp.c]\nbase_url = \"u\" # c\nname = 'n'\n[other]\nk = 1\n");
  TomlDocument snippet = TomlDocument::parse("model = \"m\"\nmp = { c = { base_url = \"u\" } }\n");
  EXPECT_TRUE(toml_contains(TomlItem(doc.root()), TomlItem(snippet.root())));
  EXPECT_FALSE(toml_contains(TomlItem(doc.root()), TomlItem(TomlDocument::parse("other.k = 2\n").root())));

  auto copy = toml_table_like_as_table(toml_get_at_path(doc, {"mp", "c"}));
  ASSERT_TRUE(copy);
  TomlDocument out;
  out.root().set("c", TomlItem(*copy));
  EXPECT_EQ(out.render(), "[c]\nbase_url = \"u\"\nname = 'n'\n");
  EXPECT_FALSE(toml_table_like_as_table(toml_get_at_path(doc, {"model"})));
  EXPECT_EQ(toml_nonblank_string(toml_get_at_path(doc, {"model"})), "m");
  EXPECT_FALSE(toml_nonblank_string(toml_get_at_path(doc, {"other", "k"})));

  strip_toml_snippet(doc.root(), TomlDocument::parse("model = 'x'\n[mp.c]\nbase_url = 1\nname = 2\n").root());
  EXPECT_EQ(doc.render(), "[other]\nk = 1\n");

  TomlValue quoted = parse_toml_value("'v'");
  EXPECT_FALSE(toml_values_equal(quoted, TomlValue::string("v")));
  EXPECT_TRUE(toml_values_equal(toml_value_without_decor(parse_toml_value(" 'v' ")), quoted));
}

namespace {

std::string subtracted(std::string_view target, std::string_view snippet) {
  TomlDocument doc = TomlDocument::parse(target);
  TomlDocument cut = TomlDocument::parse(snippet);
  subtract_toml_table(doc.root(), cut.root());
  return doc.render();
}

TEST(TomlSubtract, TakesOutOnlyWhatIsPresentAndEqual) {
  struct Case {
    std::string_view target, snippet, left;
  };
  for (const Case& c : std::initializer_list<Case>{
           // equal values go, the array loses one element per snippet element, the emptied table goes
           {"a = 1\nb = [1, 2, 3]\n[t]\nx = 1\n", "a = 1\nb = [2]\n[t]\nx = 1\n", "b = [1, 3]\n"},
           // different values and kinds stay
           {"a = 1\nb = \"x\"\nc = 1.0\n", "a = 2\nb = \"y\"\nc = 1\n", "a = 1\nb = \"x\"\nc = 1.0\n"},
           // a table keeps what the snippet does not name
           {"[t]\nx = 1\ny = 2\n", "[t]\nx = 1\n", "[t]\ny = 2\n"},
           // arrays equal from the start go whole; duplicates go one per snippet element
           {"b = [1, 1, 2]\nc = [3, 4]\n", "b = [1]\nc = [4, 3]\n", "b = [1, 2]\n"},
           // an inline table of the target matches with more keys than the snippet
           {"v = [{ a = 1, b = 2 }, 5]\n", "v = [{ a = 1 }]\n", "v = [5]\n"},
           // date-times compare by their fields
           {"d = 1979-05-27T07:32:00Z\n", "d = 1979-05-27 07:32:00z\n", ""},
           // an empty target table named by the snippet goes whatever the snippet holds
           {"[t]\n[u]\nk = 1\n", "t = 3\n", "[u]\nk = 1\n"},
           // arrays of tables are never touched
           {"[[s]]\nx = 1\n", "[[s]]\nx = 1\n", "[[s]]\nx = 1\n"},
       }) {
    EXPECT_EQ(subtracted(c.target, c.snippet), c.left) << c.target << " - " << c.snippet;
  }
}

}  // namespace
