#include "tools/dsh/dsh_mcp_entries.h"

#include <gtest/gtest.h>

#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {
namespace {

using formats::yaml::Value;

json::value definition(std::string_view text) { return json::parse(text); }

std::string dsh_entry_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return std::string(AppError::kind_name(e.kind())) + ": " + (e.kind() == AppError::Kind::Localized ? e.en() : e.text());
  }
  return "<no error>";
}

std::vector<std::string> keys_of(const Value& mapping) {
  std::vector<std::string> keys;
  for (const auto& p : mapping.pairs()) keys.push_back(p.key.text());
  return keys;
}

const Value& only_entry(std::string_view text, std::string_view id) {
  static std::optional<Value> kept;
  kept = dsh_find_mcp_entry(text, id);
  EXPECT_TRUE(kept) << text;
  return *kept;
}

TEST(DshMcpValidate, NameTransportAndSpecRules) {
  const json::value stdio = definition(R"({"command":"npx"})");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server(std::string(32, 'a') , stdio); }), "<no error>");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("Az09-_", stdio); }), "<no error>");
  for (std::string bad : {std::string(33, 'a'), std::string(), std::string("a b"), std::string("a.b"), std::string("é")}) {
    EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server(bad, stdio); }),
              "InvalidInput: DeepSeek Harness MCP names must contain 1–32 letters, digits, '-' or '_'")
        << bad;
  }
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("s", definition(R"({"type":"sse","url":"https://h/sse"})")); }),
            "InvalidInput: DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("s", definition(R"({"type":"http","url":" "})")); }),
            "McpValidation: http 类型的 MCP 服务器缺少 url 字段");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("s", definition(R"({"type":"ws"})")); }),
            "McpValidation: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("s", definition("[]")); }), "McpValidation: MCP 服务器连接定义必须为 JSON 对象");
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_validate_mcp_server("s", definition(R"({"type":5})")); }),
            "McpValidation: stdio 类型的 MCP 服务器缺少 command 字段");
}

TEST(DshMcpUpsert, NewServerInEmptyOrNullProfile) {
  const json::value s = definition(R"({"type":"stdio","command":"npx","args":["-y","pkg"],"env":{"K":"v"},"timeout":30})");
  const std::string expected =
      "- insert:\n"
      "    - id: zq-varnel-mcp-fs\n"
      "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
      "      config:\n"
      "        command: npx\n"
      "        args:\n"
      "          - \"-y\"\n"
      "          - pkg\n"
      "        env:\n"
      "          K: v\n"
      "        timeout: 30\n"
      "        serverName: fs\n"
      "        transport: stdio\n";
  EXPECT_EQ(dsh_upsert_mcp_entry("", "fs", &s), expected);
  EXPECT_EQ(dsh_upsert_mcp_entry("null\n", "fs", &s), expected);
  EXPECT_EQ(dsh_upsert_mcp_entry("# my profile\n", "fs", &s), "# my profile\n" + expected);
}

TEST(DshMcpUpsert, TransportFollowsTheUrlKey) {
  struct Case {
    const char* definition;
    const char* transport;
  } cases[] = {
      {R"({"type":"http","url":"https://h/mcp","headers":{"A":"b"}})", "streamable-http"},
      {R"({"command":"x","url":null})", "streamable-http"},
      {R"({"command":"x"})", "stdio"},
  };
  for (const auto& c : cases) {
    json::value s = definition(c.definition);
    std::string text = dsh_upsert_mcp_entry("", "srv", &s);
    const Value& config = *only_entry(text, "srv").get("config");
    EXPECT_EQ(config.get("transport")->text(), c.transport) << c.definition;
    EXPECT_EQ(config.get("type"), nullptr);
  }
}

TEST(DshMcpUpsert, KeyOrderAcrossUpdates) {
  const json::value s = definition(R"({"command":"c","args":[],"env":{}})");
  std::string text = dsh_upsert_mcp_entry("", "k", &s);
  EXPECT_EQ(keys_of(*only_entry(text, "k").get("config")),
            (std::vector<std::string>{"command", "args", "env", "serverName", "transport"}));
  text = dsh_upsert_mcp_entry(text, "k", &s);
  EXPECT_EQ(keys_of(*only_entry(text, "k").get("config")),
            (std::vector<std::string>{"serverName", "command", "args", "env", "transport"}));
  std::string again = dsh_upsert_mcp_entry(text, "k", &s);
  EXPECT_EQ(again, text);
}

constexpr const char* profile_with_comments =
    "# DeepSeek Harness web profile\n"
    "- id: llm-pi-ai   # the providers\n"
    "  config:\n"
    "    providers: {a: 'x'}\n"
    "\n"
    "# the MCP servers\n"
    "- insert:\n"
    "    - id: zq-varnel-mcp-fs\n"
    "      name: '@deepseek-ai/dsh-mcp-client'\n"
    "      disabled: true\n"
    "      note: mine\n"
    "      config:\n"
    "        serverName: fs\n"
    "        command: old\n"
    "        cwd: /old\n"
    "        timeout: 5\n"
    "        keepme: yes\n"
    "- id: last\n"
    "  value: \"untouched\"   # trailing comment\n";

TEST(DshMcpUpsert, UpdateRewritesOnlyItsItemAndKeepsForeignKeys) {
  const json::value s = definition(R"({"command":"new","timeout":9})");
  std::string text = dsh_upsert_mcp_entry(profile_with_comments, "fs", &s);
  std::string_view before(profile_with_comments);
  std::size_t head = before.find("- insert:");
  std::size_t tail = before.find("- id: last");
  EXPECT_EQ(text.substr(0, head), before.substr(0, head));
  EXPECT_EQ(text.substr(text.size() - (before.size() - tail)), before.substr(tail));

  const Value& entry = only_entry(text, "fs");
  EXPECT_EQ(entry.get("disabled"), nullptr);
  EXPECT_EQ(entry.get("note")->text(), "mine");
  EXPECT_EQ(entry.get("id")->text(), "zq-varnel-mcp-fs");
  const Value& config = *entry.get("config");
  EXPECT_EQ(config.get("command")->text(), "new");
  EXPECT_EQ(config.get("cwd"), nullptr);
  EXPECT_EQ(*config.get("timeout"), Value::integer(9));
  EXPECT_EQ(config.get("keepme")->text(), "yes");
  EXPECT_EQ(config.get("transport")->text(), "stdio");
}

TEST(DshMcpUpsert, Removal) {
  // The only element of an "insert" item: the whole item goes, with its other keys.
  std::string one = "- a: 1\n- insert:\n    - name: \"@deepseek-ai/dsh-mcp-client\"\n      id: p\n"
                    "      config: {serverName: fs}\n  extra: key\n- b: 2\n";
  EXPECT_EQ(dsh_upsert_mcp_entry(one, "fs", nullptr), "- a: 1\n- b: 2\n");
  // One of two elements: the item stays with the other.
  std::string two = "- insert:\n    - {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}}\n"
                    "    - {id: q, name: other}\n";
  std::string removed = dsh_upsert_mcp_entry(two, "fs", nullptr);
  std::vector<Value> items = parse_dsh_patch_sequence(removed);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].get("insert")->items().size(), 1u);
  EXPECT_EQ(items[0].get("insert")->items()[0].get("id")->text(), "q");
  // A top-level entry is removed in place; the last one leaves "[]".
  std::string top = "# c\n- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}}\n";
  EXPECT_EQ(dsh_upsert_mcp_entry(top, "fs", nullptr), "# c\n[]\n");
  // Absent: byte for byte.
  std::string other = "# x\n- {id: q}   \n";
  EXPECT_EQ(dsh_upsert_mcp_entry(other, "fs", nullptr), other);
}

TEST(DshMcpUpsert, TopLevelEntryIsUpdatedInPlace) {
  std::string text = "- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: a}}\n- b\n";
  const json::value s = definition(R"({"command":"z"})");
  std::string out = dsh_upsert_mcp_entry(text, "fs", &s);
  std::vector<Value> items = parse_dsh_patch_sequence(out);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].get("config")->get("command")->text(), "z");
  EXPECT_EQ(items[0].get("id")->text(), "p");
  EXPECT_EQ(out.substr(out.size() - 4), "- b\n");
}

TEST(DshMcpUpsert, Refusals) {
  const json::value s = definition(R"({"command":"z"})");
  const std::string entry = "{name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}";
  struct Case {
    std::string text;
    bool with_spec;
    std::string error;
  } cases[] = {
      {"- " + entry + "}\n", true, "Config: Assign an id to this native MCP entry before editing it in ZQ Varnel"},
      {"- " + entry + ", id: 5}\n", false, "Config: Assign an id to this native MCP entry before editing it in ZQ Varnel"},
      {"- " + entry + ", id: a}\n- insert: [" + entry + ", id: b}]\n", true, "Config: Duplicate DeepSeek Harness MCP server 'fs'"},
      {"- {id: zq-varnel-mcp-fs, name: something-else}\n", true,
       "Conflict: DeepSeek Harness plugin id 'zq-varnel-mcp-fs' is already in use"},
      {"- " + entry + ", id: a}\n- insert: [{id: a}]\n", false, "Conflict: DeepSeek Harness plugin id 'a' is already in use"},
      {"- {id: a, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}}\n", true, "<no error>"},
      {"- insert:\n    - {id: a, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}}\n    - {id: b, f: !!js x}\n",
       true,
       "Config: This DeepSeek Harness profile entry uses YAML tags (such as !!js), anchors or aliases; edit it in "
       "cordis.patch.yml directly"},
      {"- insert:\n    - {id: a, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs}}\n    - {id: b, f: !!js x}\n",
       false,
       "Config: This DeepSeek Harness profile entry uses YAML tags (such as !!js), anchors or aliases; edit it in "
       "cordis.patch.yml directly"},
      {"key: value\n", true, "Config: DeepSeek Harness profile must be a YAML sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dsh_entry_error_text([&] { dsh_upsert_mcp_entry(c.text, "fs", c.with_spec ? &s : nullptr); }), c.error) << c.text;
  }
  // Removing the only element of a tagged item's neighbour-free "insert" needs no scan.
  std::string only = "- insert:\n    - {id: a, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, f: !!js x}}\n";
  EXPECT_EQ(dsh_upsert_mcp_entry(only, "fs", nullptr), "[]\n");
}

TEST(DshMcpInsert, ReferenceEntryCopiedOrRefused) {
  Value reference = parse_dsh_patch_sequence(
      "- {id: custom, name: \"@deepseek-ai/dsh-mcp-client\", extra: 1, config: {serverName: fs, command: c}}\n")[0];
  std::string out = dsh_edit_mcp_profile("- {id: x}\n", "fs", nullptr, &reference);
  EXPECT_EQ(out, "- {id: x}\n");  // a removal only removes

  const json::value s = definition(R"({"command":"d"})");
  out = dsh_edit_mcp_profile("- {id: x}\n", "fs", &s, &reference);
  const Value& entry = only_entry(out, "fs");
  EXPECT_EQ(entry.get("id")->text(), "custom");
  EXPECT_EQ(*entry.get("extra"), Value::integer(1));
  EXPECT_EQ(entry.get("config")->get("command")->text(), "d");

  EXPECT_EQ(dsh_entry_error_text([&] { dsh_edit_mcp_profile("- {id: custom}\n", "fs", &s, &reference); }),
            "Conflict: DeepSeek Harness plugin id 'custom' is already in use");

  Value dynamic = Value::mapping({formats::yaml::Pair{Value::mapping(), Value::integer(1)}});
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_insert_mcp_entry("not: [valid", dynamic); }),
            "Config: This DeepSeek Harness MCP entry contains dynamic YAML; edit it in DeepSeek Harness");
}

TEST(DshMcpDivergence, ReferenceAndRefusal) {
  std::vector<std::filesystem::path> paths{"/d/profiles/web/cordis.patch.yml", "/d/profiles/desktop/cordis.patch.yml",
                                           "/d/profiles/acp/cordis.patch.yml"};
  const std::string a = "- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: a}}\n";
  const std::string a_reordered = "- {config: {command: a, serverName: fs}, name: \"@deepseek-ai/dsh-mcp-client\", id: p}\n";
  const std::string a_disabled = "- {id: p, disabled: false, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: a}}\n";
  const std::string b = "- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: b}}\n";

  EXPECT_FALSE(dsh_check_mcp_divergence(paths, {"", "", ""}, 0, "fs"));
  auto ref = dsh_check_mcp_divergence(paths, {"", a, a_reordered}, 0, "fs");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->get("config")->get("command")->text(), "a");

  EXPECT_EQ(dsh_entry_error_text([&] { dsh_check_mcp_divergence(paths, {"", a, b}, 0, "fs"); }),
            "Localized: MCP server 'fs' differs between the 'acp' and 'desktop' profiles; writing would discard your "
            "changes in 'acp'. Make them identical in DeepSeek Harness, or edit profiles/acp/cordis.patch.yml directly.");
  // The preferred profile is the reference even when a later position holds it.
  try {
    dsh_check_mcp_divergence(paths, {a, a_disabled, a}, 2, "fs");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "dsh.mcp_diverged");
    EXPECT_EQ(e.zh(), "MCP 服务器 'fs' 在 profile 'desktop' 里的配置与 'acp' 不同；改写会覆盖你在 DeepSeek Harness 里对 "
                      "'desktop' 做的修改。请先在 DeepSeek Harness 里把两者改成一致，或手动编辑 "
                      "profiles/desktop/cordis.patch.yml。");
  }
  EXPECT_EQ(dsh_entry_error_text([&] { dsh_check_mcp_divergence(paths, {a, "- [", a}, 0, "fs"); }).rfind("Config: Invalid DeepSeek Harness profile YAML: ", 0),
            0u);
}

TEST(DshMcpPluginIds, CountedEverywhere) {
  std::vector<Value> items = parse_dsh_patch_sequence("- {id: a}\n- {id: b, insert: [{id: a}, {id: c, name: z}]}\n- {id: 1}\n");
  EXPECT_EQ(dsh_count_plugin_id(items, "a"), 2u);
  EXPECT_TRUE(dsh_plugin_id_in_use(items, "c"));
  EXPECT_FALSE(dsh_plugin_id_in_use(items, "1"));
}

}  // namespace
}  // namespace vellmar::tools
