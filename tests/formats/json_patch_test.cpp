#include "formats/json_patch.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "live/guarded_text_edit.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::formats;
using namespace vellmar::live;

const std::filesystem::path kFile = "/cfg/settings.json";

JsonPatch set_patch(KeyPath path, json::value v) {
  JsonPatch p;
  p.set.emplace_back(std::move(path), std::move(v));
  return p;
}

LivePatchError catch_patch_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const LivePatchError& e) {
    return e;
  }
  ADD_FAILURE() << "no LivePatchError";
  return LivePatchError::changed_during_write("none");
}

// ---- layout round trips ----

TEST(JsonDocument, LayoutIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    JsonPatch patch;
    std::string expected;
  } cases[] = {
      {"missing file", std::nullopt, set_patch({"env", "A"}, "x"), "{\n  \"env\": {\n    \"A\": \"x\"\n  }\n}"},
      {"blank file", std::string(" \n\t "), {}, "{}"},
      {"blank file with bom", std::string("\xEF\xBB\xBF  \n"), {}, "\xEF\xBB\xBF{}"},
      {"tabs, crlf, bom, final newline", std::string("\xEF\xBB\xBF{\r\n\t\"a\": 1\r\n}\r\n"), set_patch({"b"}, true),
       "\xEF\xBB\xBF{\r\n\t\"a\": 1,\r\n\t\"b\": true\r\n}\r\n"},
      {"four spaces", std::string("{\n    \"a\": {\n        \"x\": 1\n    }\n}"), set_patch({"a", "y"}, 2),
       "{\n    \"a\": {\n        \"x\": 1,\n        \"y\": 2\n    }\n}"},
      {"minified", std::string("{\"a\":1,\"b\":[1,2]}"), {}, "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
      {"crlf without final newline", std::string("{\r\n  \"a\": 1\r\n}"), {}, "{\r\n  \"a\": 1\r\n}"},
      {"set keeps position", std::string("{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n"), set_patch({"b"}, "x"),
       "{\n  \"a\": 1,\n  \"b\": \"x\",\n  \"c\": 3\n}\n"},
      {"untouched number spellings", std::string("{\n  \"p\": 1.50,\n  \"e\": 1E3,\n  \"big\": 123456789012345678901234567890,\n  \"n\": -0\n}"),
       set_patch({"x"}, 1.5),
       "{\n  \"p\": 1.50,\n  \"e\": 1E3,\n  \"big\": 123456789012345678901234567890,\n  \"n\": -0,\n  \"x\": 1.5\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    EXPECT_EQ(patch_json_text(c.patch, kFile, in), c.expected);
  }
}

TEST(JsonDocument, ChangedNumberIsWrittenInItsOwnForm) {
  JsonDocument doc = parse_json_document(kFile, std::string_view("{\"p\": 1.50, \"q\": [1.0e0]}"));
  doc.value.get_object()["p"] = 2.25;
  EXPECT_EQ(render_json_document(kFile, doc), "{\n  \"p\": 2.25,\n  \"q\": [\n    1.0e0\n  ]\n}");
}

TEST(JsonDocument, ParseAndShapeFailures) {
  auto root_array = catch_patch_error([] { parse_json_document(kFile, std::string_view("[1]")); });
  EXPECT_EQ(root_array.kind(), LivePatchError::Kind::Shape);
  AppError app = root_array.into_app_error();
  EXPECT_EQ(app.key(), "live.shape_error");
  EXPECT_EQ(app.en(), "<root> in /cfg/settings.json is not an object. Nothing was written, so your configuration is "
                      "unchanged");
  EXPECT_EQ(app.zh(), "/cfg/settings.json 里的 <root> 不是对象。为避免覆盖你的配置，本次没有写入任何文件");

  auto bad_utf8 = catch_patch_error([] { parse_json_document(kFile, std::string_view("{\n\n\"é\xff\": 1}")); });
  EXPECT_EQ(bad_utf8.kind(), LivePatchError::Kind::Parse);
  EXPECT_EQ(bad_utf8.line(), 3u);
  EXPECT_EQ(bad_utf8.column(), 3u);
  EXPECT_EQ(bad_utf8.into_app_error().zh(),
            "无法解析 /cfg/settings.json（第 3 行第 3 列）：不是 UTF-8 文本。为避免覆盖你的配置，本次没有写入任何文件");

  auto syntax = catch_patch_error([] { parse_json_document(kFile, std::string_view("{\n  \"a\" 1\n}")); });
  EXPECT_EQ(syntax.kind(), LivePatchError::Kind::Parse);
  EXPECT_EQ(syntax.line(), 2u);
  EXPECT_EQ(syntax.into_app_error().key(), "live.parse_error");
  EXPECT_NE(syntax.into_app_error().en().find("Cannot parse /cfg/settings.json (line 2, column "), std::string::npos);
}

TEST(JsonDocument, RootArrayWritesNothing) {
  EXPECT_THROW(patch_json_text(set_patch({"a"}, 1), kFile, std::string_view("[]")), LivePatchError);
}

// ---- apply_json_patch ----

TEST(JsonPatchApply, OperationsAndProtection) {
  json::value v = J(R"({"env": {"A": "1", "B": "keep", "C": "", "D": null}, "x": 1, "y": 1.0, "z": null})");
  JsonPatch p;
  p.clear_matching.push_back({{"env"}, [](std::string_view k) { return k != "A"; }});
  p.blank_instead_of_remove.push_back({{"env"}, [](std::string_view) { return true; }});
  p.remove.push_back({"x"});
  p.remove.push_back({"env", "A"});  // protected by set
  p.set.emplace_back(KeyPath{"env", "A"}, "2");
  p.set.emplace_back(KeyPath{"new", "deep"}, 1);
  p.set_if_absent.emplace_back(KeyPath{"z"}, 5);
  p.set_if_absent.emplace_back(KeyPath{"w"}, 6);
  p.remove_if_equals.emplace_back(KeyPath{"y"}, std::vector<json::value>{json::value(1)});
  p.remove_if.emplace_back(KeyPath{"w"}, [](const json::value& v) { return v == json::value(6); });
  apply_json_patch(p, kFile, v);
  // B (non-blank) is blanked in place; C and D (blank) are removed; A keeps its place with the new value.
  EXPECT_EQ(json::to_compact(v), R"({"env":{"A":"2","B":""},"y":1.0,"z":null,"new":{"deep":1}})");
}

TEST(JsonPatchApply, ShapeErrorsNameTheOffendingPath) {
  struct Case {
    const char* doc;
    JsonPatch patch;
    std::string key_path;
  } cases[] = {
      {R"({"env": "str"})", set_patch({"env", "A"}, 1), "env"},
      {R"({"a": 3})", [] { JsonPatch p; p.remove.push_back({"a", "b"}); return p; }(), "a"},
      {R"({"a": {"b": []}})", set_patch({"a", "b", "c", "d"}, 1), "a.b"},
  };
  for (const auto& c : cases) {
    json::value v = J(c.doc);
    auto e = catch_patch_error([&] { apply_json_patch(c.patch, kFile, v); });
    EXPECT_EQ(e.kind(), LivePatchError::Kind::Shape);
    EXPECT_EQ(key_path_text(e.key_path()), c.key_path);
  }
  json::value v = J(R"({"b": 1})");
  JsonPatch p;
  p.remove.push_back({"a", "b"});
  apply_json_patch(p, kFile, v);  // an absent parent is no error
  EXPECT_EQ(json::to_compact(v), R"({"b":1})");
}

TEST(JsonPatchApply, RemovalKeepsOrder) {
  json::value v = J(R"({"a": 1, "b": 2, "c": 3, "d": 4})");
  JsonPatch p;
  p.remove.push_back({"a"});
  apply_json_patch(p, kFile, v);
  EXPECT_EQ(json::to_compact(v), R"({"b":2,"c":3,"d":4})");
}

TEST(JsonValueEquality, KindsMatter) {
  EXPECT_FALSE(json_values_equal(J("1"), J("1.0")));
  EXPECT_TRUE(json_values_equal(J(R"({"a":[1,{"b":2}],"c":null})"), J(R"({"c":null,"a":[1,{"b":2}]})")));
  EXPECT_TRUE(json_values_equal(json::value(std::uint64_t{5}), json::value(std::int64_t{5})));
  EXPECT_FALSE(json_values_equal(J("[1,2]"), J("[2,1]")));
  EXPECT_TRUE(json_values_equal(nullptr, nullptr));
}

// ---- editor saves ----

TEST(JsonEditorSave, ConflictPolicies) {
  const std::string live = "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"theirs\",\n    \"B\": \"b0\"\n  }\n}\n";
  std::vector<EditorEdit> edits = {
      {{"env", "ANTHROPIC_MODEL"}, json::value("base"), json::value("mine")},
      {{"env", "B"}, json::value("b0"), json::value("b1")},
      {{"env", "C"}, std::nullopt, std::nullopt},  // absent everywhere: no conflict
  };
  JsonEditorInput refuse{edits, ConflictPolicy::Refuse, std::nullopt};
  auto e = catch_patch_error([&] { apply_json_editor_save(refuse, kFile, std::string_view(live)); });
  EXPECT_EQ(e.kind(), LivePatchError::Kind::EditConflict);
  EXPECT_EQ(e.into_app_error().display(),
            R"({"code":"LIVE_EDIT_CONFLICT","path":"/cfg/settings.json","keys":["env.ANTHROPIC_MODEL"]})");

  JsonEditorInput theirs{edits, ConflictPolicy::KeepTheirs, std::nullopt};
  EXPECT_EQ(apply_json_editor_save(theirs, kFile, std::string_view(live)),
            "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"theirs\",\n    \"B\": \"b1\"\n  }\n}\n");
  JsonEditorInput mine{edits, ConflictPolicy::KeepMine, set_patch({"p"}, 1)};
  EXPECT_EQ(apply_json_editor_save(mine, kFile, std::string_view(live)),
            "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"mine\",\n    \"B\": \"b1\"\n  },\n  \"p\": 1\n}\n");
  // Live value already equal to the draft: no conflict.
  json::value two(2);
  EXPECT_FALSE(editor_edit_conflict({{"a"}, json::value(1), json::value(2)}, &two));
}

TEST(GeminiProtectedPaths, Strip) {
  EXPECT_FALSE(strip_protected_paths({"security"}, J(R"({"auth": {"selectedType": "x"}})")));
  EXPECT_EQ(json::to_compact(*strip_protected_paths({"security"}, J(R"({"auth": {"selectedType": "x", "k": 1}})"))),
            R"({"auth":{"k":1}})");
  EXPECT_FALSE(strip_protected_paths({"model", "name"}, J("\"anything\"")));
  EXPECT_EQ(json::to_compact(*strip_protected_paths({"ui"}, J(R"({"a":1})"))), R"({"a":1})");
}

TEST(EnterpriseConfig, OnlyEmptyObjectDropped) {
  EXPECT_EQ(patch_json_text_drop_empty_enterprise_config({}, kFile, std::string_view(R"({"enterpriseConfig": {}, "a": 1})")),
            "{\n  \"a\": 1\n}");
  EXPECT_EQ(patch_json_text_drop_empty_enterprise_config({}, kFile, std::string_view(R"({"enterpriseConfig": {"x": 1}})")),
            "{\n  \"enterpriseConfig\": {\n    \"x\": 1\n  }\n}");
}

// ---- guarded JSON edits ----

TEST(GuardedJsonEdit, GuardsThenPatchKeepLayout) {
  const std::string live = "{\r\n\t\"env\": {\r\n\t\t\"GEMINI_MODEL\": \"c\"\r\n\t}\r\n}";
  GuardedJsonEdit edit;
  edit.guards = {{{"env", "GEMINI_MODEL"}, json::value("a"), json::value("b")}};
  edit.policy = ConflictPolicy::Refuse;
  auto e = catch_patch_error([&] { render_guarded_json_edit(edit, kFile, std::string_view(live)); });
  EXPECT_EQ(e.keys(), std::vector<std::string>{"env.GEMINI_MODEL"});
  edit.policy = ConflictPolicy::KeepMine;
  EXPECT_EQ(render_guarded_json_edit(edit, kFile, std::string_view(live)),
            "{\r\n\t\"env\": {\r\n\t\t\"GEMINI_MODEL\": \"b\"\r\n\t}\r\n}");
  edit.policy = ConflictPolicy::KeepTheirs;
  EXPECT_EQ(render_guarded_json_edit(edit, kFile, std::string_view(live)), live);
}

TEST(GuardedJsonEdit, GeminiProviderPathsAreNotConflictsAndSurvive) {
  const std::string live = R"({"model": {"name": "live-model", "maxTurns": 3}})";
  GeminiGuardedSettingsEdit edit;
  edit.guards = std::vector<EditorEdit>{
      {{"model"}, J(R"({"maxTurns": 3})"), J(R"({"maxTurns": 5, "name": "editor-model"})")}};
  EXPECT_EQ(render_gemini_guarded_settings_edit(edit, kFile, std::string_view(live)),
            "{\n  \"model\": {\n    \"maxTurns\": 5,\n    \"name\": \"live-model\"\n  }\n}");
}

}  // namespace
