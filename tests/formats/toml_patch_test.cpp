#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "formats/toml_patch.h"

using namespace vellmar::formats;

namespace {

TomlItem str(std::string s) { return TomlItem(TomlValue::string(std::move(s))); }
TomlItem num(std::int64_t i) { return TomlItem(TomlValue::integer(i)); }

TomlItem table_with(std::initializer_list<std::pair<const char*, TomlItem>> entries) {
  TomlTable t = TomlTable::standard();
  for (const auto& [k, v] : entries) t.set(k, v);
  return TomlItem(std::move(t));
}

const std::filesystem::path file = "/home/u/.codex/config.toml";

}  // namespace

// Each case: the file's text (none: no file), a patch, and the exact text the edit renders.
TEST(TomlLivePatch, EditsChangeOnlyTheKeysTheyName) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    std::function<void(TomlLivePatch&)> build;
    std::string expected;
  } cases[] = {
      {"a replaced value keeps its trailing comment",
       "# top\nmodel = \"a\" # mine\nother = 'x'   # theirs\n",
       [](TomlLivePatch& p) { p.set.push_back({{"model"}, str("b")}); },
       "# top\nmodel = \"b\" # mine\nother = 'x'   # theirs\n"},
      {"no file: only what the patch sets",
       std::nullopt,
       [](TomlLivePatch& p) {
         p.set.push_back({{"model"}, str("gpt")});
         p.set.push_back({{"model_providers", "custom", "base_url"}, str("https://x/v1")});
       },
       "model = \"gpt\"\n\n[model_providers.custom]\nbase_url = \"https://x/v1\"\n"},
      {"missing parents print no header of their own",
       "a = 1\n",
       [](TomlLivePatch& p) { p.set.push_back({{"p", "q", "r"}, num(1)}); },
       "a = 1\n\n[p.q]\nr = 1\n"},
      {"an inline parent stays inline",
       "a = { b = 1 }\nz = 0\n",
       [](TomlLivePatch& p) { p.set.push_back({{"a", "c"}, num(2)}); },
       "a = { b = 1, c = 2 }\nz = 0\n"},
      {"a table created inside an inline table is inline",
       "a = { b = 1 }\n",
       [](TomlLivePatch& p) { p.set.push_back({{"a", "n", "m"}, str("x")}); },
       "a = { b = 1, n = { m = \"x\" } }\n"},
      {"a new key of a table goes after its last key, before the next header",
       "[model_providers.custom]\nname = \"c\"\n\n# next\n[profiles.fast]\nmodel = \"m\"\n",
       [](TomlLivePatch& p) { p.set.push_back({{"model_providers", "custom", "wire_api"}, str("responses")}); },
       "[model_providers.custom]\nname = \"c\"\nwire_api = \"responses\"\n\n# next\n[profiles.fast]\nmodel = \"m\"\n"},
      {"a new sub-table goes after its siblings, not at the end of the file",
       "[model_providers.a]\nx = 1\n\n[mcp_servers.s]\ncommand = \"c\"\n",
       [](TomlLivePatch& p) { p.set.push_back({{"model_providers", "b", "x"}, num(2)}); },
       "[model_providers.a]\nx = 1\n\n[model_providers.b]\nx = 2\n\n[mcp_servers.s]\ncommand = \"c\"\n"},
      {"a key of a dotted table is written as a dotted key",
       "[fruit]\napple.color = \"red\"\nname = \"f\"\n",
       [](TomlLivePatch& p) { p.set.push_back({{"fruit", "apple", "taste"}, str("sweet")}); },
       "[fruit]\napple.color = \"red\"\napple.taste = \"sweet\"\nname = \"f\"\n"},
      {"remove takes the comment lines above the key",
       "a = 1\n# about b\n# more\nb = 2\nc = 3\n",
       [](TomlLivePatch& p) { p.remove.push_back({"b"}); },
       "a = 1\nc = 3\n"},
      {"remove of a whole table takes its header and sub-tables",
       "x = 1\n\n[old]\na = 1\n\n[old.sub]\nb = 2\n\n[keep]\nc = 3\n",
       [](TomlLivePatch& p) { p.remove.push_back({"old"}); },
       "x = 1\n\n[keep]\nc = 3\n"},
      {"a key both removed and set keeps its place and comment",
       "x = 0\nmodel = \"old\" # c\ny = 1\n",
       [](TomlLivePatch& p) {
         p.remove_matching.push_back({{}, [](std::string_view k) { return k == "model" || k == "y"; }});
         p.remove.push_back({"model"});
         p.set.push_back({{"model"}, str("new")});
         p.remove_if_equal.push_back({{"model"}, {TomlValue::string("new")}});
       },
       "x = 0\nmodel = \"new\" # c\n"},
      {"remove under a missing table does nothing",
       "k = 1\n",
       [](TomlLivePatch& p) { p.remove.push_back({"a", "b"}); },
       "k = 1\n"},
      {"set_if_absent leaves an existing key alone",
       "model = 'mine'\n",
       [](TomlLivePatch& p) {
         p.set_if_absent.push_back({{"model"}, str("theirs")});
         p.set_if_absent.push_back({{"new"}, num(1)});
       },
       "model = 'mine'\nnew = 1\n"},
      {"remove_if_equal removes a listed value, trailing comment and all",
       "k = \"v\" # c\nkeep = 1\n",
       [](TomlLivePatch& p) { p.remove_if_equal.push_back({{"k"}, {TomlValue::string("x"), TomlValue::string("v")}}); },
       "keep = 1\n"},
      {"remove_if_equal compares spelling: 'v' is not \"v\"; tables and other values stay",
       "k = 'v'\nn = 2\n[t]\na = 1\n",
       [](TomlLivePatch& p) {
         p.remove_if_equal.push_back({{"k"}, {TomlValue::string("v")}});
         p.remove_if_equal.push_back({{"n"}, {TomlValue::integer(3)}});
         p.remove_if_equal.push_back({{"t"}, {TomlValue::integer(1)}});
         p.remove_if_equal.push_back({{"absent"}, {TomlValue::integer(1)}});
       },
       "k = 'v'\nn = 2\n[t]\na = 1\n"},
      {"a replaced table keeps the comments and place of its header",
       "# providers\n[mp] # hdr\nold = 1\n\n[other]\nz = 1\n",
       [](TomlLivePatch& p) { p.set.push_back({{"mp"}, table_with({{"new", num(2)}})}); },
       "# providers\n[mp] # hdr\nnew = 2\n\n[other]\nz = 1\n"},
      {"CRLF files get CRLF lines",
       "a = 1\r\n[t]\r\nb = 2\r\n",
       [](TomlLivePatch& p) {
         p.set.push_back({{"t", "c"}, num(3)});
         p.set.push_back({{"x"}, num(0)});
       },
       "a = 1\r\nx = 0\r\n[t]\r\nb = 2\r\nc = 3\r\n"},
      {"a value added after a last line without line end starts a new line",
       "a = 1",
       [](TomlLivePatch& p) { p.set.push_back({{"b"}, str("q\"uo\nte")}); },
       "a = 1\nb = \"q\\\"uo\\nte\"\n"},
      {"keys that need quotes are quoted",
       "",
       [](TomlLivePatch& p) { p.set.push_back({{"projects", "/home/u/app", "trust level"}, str("trusted")}); },
       "[projects.\"/home/u/app\"]\n\"trust level\" = \"trusted\"\n"},
  };
  for (const auto& c : cases) {
    TomlLivePatch patch;
    c.build(patch);
    std::optional<std::string_view> input;
    if (c.input) input = *c.input;
    EXPECT_EQ(render_toml_live_edit(patch, file, input), c.expected) << c.name;
  }
}

TEST(TomlLivePatch, PathsThroughNonTablesAreShapeErrors) {
  struct Case {
    const char* name;
    std::string input;
    std::function<void(TomlLivePatch&)> build;
    TomlKeyPath key_path;
  } cases[] = {
      {"remove through a string", "a = \"s\"\n", [](TomlLivePatch& p) { p.remove.push_back({"a", "b"}); }, {"a"}},
      {"set through an array of tables", "[[a]]\nx = 1\n",
       [](TomlLivePatch& p) { p.set.push_back({{"a", "b", "c"}, num(1)}); }, {"a"}},
      {"set through a nested value", "[t]\nv = [1]\n", [](TomlLivePatch& p) { p.set.push_back({{"t", "v", "w"}, num(1)}); },
       {"t", "v"}},
      {"remove_matching in a value", "a = 1\n",
       [](TomlLivePatch& p) { p.remove_matching.push_back({{"a"}, [](std::string_view) { return true; }}); }, {"a"}},
  };
  for (const auto& c : cases) {
    TomlLivePatch patch;
    c.build(patch);
    try {
      render_toml_live_edit(patch, file, c.input);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TomlPatchError& e) {
      EXPECT_EQ(e.kind(), TomlPatchError::Kind::Shape) << c.name;
      EXPECT_EQ(e.key_path(), c.key_path) << c.name;
      EXPECT_EQ(e.expected(), "表") << c.name;
      EXPECT_EQ(e.path(), file.string()) << c.name;
    }
  }
}

TEST(TomlLivePatch, UnreadableTextIsAParseErrorWithLineAndCharacterColumn) {
  struct Case {
    std::string input;
    std::size_t line, column;
    std::string message;
  } cases[] = {
      {"a = 1\nb = 2\nc = \xFF\n", 3, 5, "不是 UTF-8 文本"},
      {"a = \"ééé\"\nb = \"é\xC3\"", 2, 7, "不是 UTF-8 文本"},
      {"a = 1\na = 2\n", 2, 1, "duplicate key `a`"},
      {"s = \"ééé\" x\n", 1, 11, "expected newline after value"},
  };
  for (const auto& c : cases) {
    try {
      parse_toml_live_document(file, c.input);
      ADD_FAILURE() << c.input << ": no error";
    } catch (const TomlPatchError& e) {
      EXPECT_EQ(e.kind(), TomlPatchError::Kind::Parse);
      EXPECT_EQ(e.line(), c.line) << c.input;
      EXPECT_EQ(e.column(), c.column) << c.input;
      EXPECT_EQ(e.message(), c.message) << c.input;
    }
  }
}

TEST(TomlLivePatch, RootPathsAreAProgramError) {
  TomlLivePatch patch;
  patch.set.push_back({{}, num(1)});
  EXPECT_THROW(render_toml_live_edit(patch, file, std::nullopt), std::logic_error);
  EXPECT_EQ(toml_key_path_text({}), "<root>");
  EXPECT_EQ(toml_key_path_text({"model_providers", "custom", "base_url"}), "model_providers.custom.base_url");
}

TEST(TomlLivePatch, TableNavigation) {
  TomlDocument doc = parse_toml_live_document(file, std::string_view("a = { b = { c = 1 } }\n[t]\nx = 1\n"));
  EXPECT_EQ(toml_table_at(doc, {}, file), &doc.root());
  ASSERT_NE(toml_table_at(doc, {"a", "b"}, file), nullptr);
  EXPECT_TRUE(toml_table_at(doc, {"a", "b"}, file)->is_inline());
  EXPECT_EQ(toml_table_at(doc, {"missing", "x"}, file), nullptr);
  EXPECT_THROW(toml_table_at(doc, {"t", "x"}, file), TomlPatchError);
  // Navigation alone creates nothing.
  EXPECT_EQ(doc.render(), "a = { b = { c = 1 } }\n[t]\nx = 1\n");
  TomlTable& created = toml_table_at_or_create(doc, {"a", "n"}, file);
  EXPECT_TRUE(created.is_inline());
}

TEST(TomlLivePatch, StepListsStopAtTheFirstFailingStep) {
  std::vector<TomlEditStep> steps = {
      [](TomlDocument& d) { d.root().set("a", num(1)); },
      [](TomlDocument& d) { throw TomlPatchError::shape(file.string(), {"x"}); },
      [](TomlDocument& d) { d.root().set("b", num(2)); },
  };
  EXPECT_THROW(render_toml_live_edit(steps, file, std::string_view("")), TomlPatchError);
  steps.erase(steps.begin() + 1);
  EXPECT_EQ(render_toml_live_edit(steps, file, std::string_view("# c\n")), "# c\na = 1\nb = 2\n");
}
