#include "tools/dsh/dsh_provider_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "support/scoped_env.h"
#include "tools/dsh/dsh_credentials.h"

namespace vellmar::tools {
namespace {

std::string entry_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return std::string(AppError::kind_name(e.kind())) + ": " + e.text();
  }
  return "<no error>";
}

TEST(DshProviderSettings, ValidationRefusesInOrder) {
  struct Case {
    const char* id;
    const char* settings;
    const char* error;
  };
  const Case cases[] = {
      {"deepseek-official", "{}", "ids must be lowercase"},
      {"a--b", "{}", "ids must be lowercase"},
      {"-a", "{}", "ids must be lowercase"},
      {"Relay", "{}", "ids must be lowercase"},
      {"r", "[]", "Select a supported DeepSeek Harness API protocol"},
      {"r", R"({"api":"openai"})", "Select a supported"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"ftp://h/"}})", "Enter a valid DeepSeek Harness endpoint URL"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"https://h","apiKey":"  "}})",
       "Enter an API key or retain a native credential reference"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"https://h"},"apiKeyEnv":"K","models":{}})",
       "Add at least one DeepSeek Harness model"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"https://h"},"apiKeyEnv":"K","models":{" ":{}}})",
       "Invalid DeepSeek Harness model"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"https://h"},"apiKeyEnv":"K","models":{"m":{"limit":{"output":0}}}})",
       "Model capacities must be positive integers"},
      {"r", R"({"api":"anthropic-messages","options":{"baseURL":"https://h"},"apiKeyEnv":"K","models":{"m":{"limit":{"context":1.5}}}})",
       "Model capacities must be positive integers"},
      {"r-2", R"({"api":"anthropic-messages","options":{"baseURL":"https://h"},"apiKeyEnv":"K","models":{"m":{"limit":{"context":null}}}})",
       ""},
      {"", "{}", "ids must be lowercase"},
      {"a-", "{}", "ids must be lowercase"},
      // Everything valid but the protocol.
      {"r", R"({"options":{"baseURL":"https://h","apiKey":"k"},"models":{"m":{}}})", "Select a supported"},
      {"r", R"({"api":"openai-responses","options":{"baseURL":"localhost:8080","apiKey":"k"},"models":{"m":{}}})",
       "Enter a valid DeepSeek Harness endpoint URL"},
      {"r", R"({"api":"openai-responses","options":{"baseURL":"http://","apiKey":"k"},"models":{"m":{}}})",
       "Enter a valid DeepSeek Harness endpoint URL"},
      {"r", R"({"api":"openai-responses","options":{"baseURL":"https://h","apiKey":" "},"apiKeyEnv":"","models":{"m":{}}})",
       "Enter an API key or retain a native credential reference"},
      {"r", R"({"api":"openai-responses","options":{"baseURL":"https://h","apiKey":"k"},"models":{"m":{"limit":{"context":-4}}}})",
       "Model capacities must be positive integers"},
      // Models are checked one after the other: the first model's capacity decides before the second's key.
      {"r", R"({"api":"openai-responses","options":{"baseURL":"https://h","apiKey":"k"},"models":{"m":{"limit":{"output":0}}," ":{}}})",
       "Model capacities must be positive integers"},
      {"r", R"({"api":"openai-responses","options":{"baseURL":"https://h","apiKey":"k"},"models":{"m":[],"n":{"limit":{"output":0}}}})",
       "Invalid DeepSeek Harness model"},
      {"relay-2x", R"({"api":"openai-completions","options":{"baseURL":"http://10.1.2.3:8080/v1","apiKey":" "},"apiKeyEnv":"REF","models":{"m":{"limit":{"context":128000,"output":4096}}}})",
       ""},
  };
  for (const Case& c : cases) {
    std::string error = entry_error_of([&] { validate_dsh_provider_settings(c.id, json::parse(c.settings)); });
    if (*c.error == '\0') {
      EXPECT_EQ(error, "<no error>") << c.settings;
    } else {
      EXPECT_EQ(error.rfind("InvalidInput: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.id << " " << c.settings << " -> " << error;
    }
  }
}

TEST(DshProviderSettings, ReasoningEffortsNormalise) {
  struct Case {
    const char* in;
    const char* out;  // "" for none
  };
  const Case cases[] = {
      {"false", "false"},
      {"true", ""},
      {"null", ""},
      {R"({"false":null})", R"({"off":null})"},
      {R"({"off":"o","false":null})", R"({"off":"o"})"},
      {R"({"false":null,"off":"o"})", R"({"off":"o"})"},
      {R"({"low":"l","bogus":"x","high":3,"max":null})", R"({"low":"l","max":null})"},
      {R"({"low":1})", ""},
  };
  for (const Case& c : cases) {
    std::optional<json::value> got = normalize_reasoning_efforts(json::parse(c.in));
    EXPECT_EQ(got ? json::to_compact(*got) : std::string(), c.out) << c.in;
  }
}

TEST(DshProviderSettings, EntryOfSettingsConvertsModelsAndStoresTheKey) {
  json::value settings = json::parse(R"({
    "name": "Relay", "api": "openai-completions", "kind": "x", "enabled": true, "custom": 1,
    "options": {"baseURL": "https://relay.example/v1", "apiKey": " sk-1 ", "headers": {"X-A": "b"}},
    "models": {
      "m1": {"limit": {"context": 1000, "output": null}, "modalities": {"input": ["text", "audio", "image"]},
             "reasoning": true},
      "m2": {"reasoning": false, "reasoningEfforts": {"low": "low"}, "input": ["text"]},
      "m3": {"input": ["audio"], "reasoningEfforts": {"false": null, "high": "high", "n": 1}}
    }
  })");
  DshProviderEntry got = dsh_provider_entry_from_settings("my-relay", settings, "");
  EXPECT_EQ(got.entry, json::parse(R"({
    "api": "openai-completions", "custom": 1, "displayName": "Relay", "baseURL": "https://relay.example/v1",
    "headers": {"X-A": "b"}, "apiKeyEnv": "ZQ_VARNEL_DSH_MY_RELAY",
    "models": [
      {"id": "m1", "contextWindow": 1000, "input": ["text", "image"],
       "reasoningEfforts": {"off": null, "low": "low", "medium": "medium", "high": "high"}},
      {"id": "m2", "reasoningEfforts": false, "input": ["text"]},
      {"id": "m3", "reasoningEfforts": {"off": null, "high": "high"}}
    ]
  })")) << json::to_compact(got.entry);
  EXPECT_EQ(got.credentials, "version: 1\nrefs:\n  ZQ_VARNEL_DSH_MY_RELAY: \" sk-1 \"\nrecords: {}\n");

  // The key goes in untrimmed beside the document's other references, which stay.
  const std::string existing = "version: 1\nrefs:\n  OTHER: x\nrecords: {}\nextra: [1]\n";
  got = dsh_provider_entry_from_settings("my-relay", settings, existing);
  EXPECT_EQ(got.credentials,
            "version: 1\nrefs:\n  OTHER: x\n  ZQ_VARNEL_DSH_MY_RELAY: \" sk-1 \"\nrecords: {}\nextra:\n  - 1\n");

  // A settings "apiKeyEnv" whose reference already holds the key: the document is not rewritten.
  json::value kept = settings;
  kept.as_object()["apiKeyEnv"] = "OTHER";
  kept.as_object()["options"].as_object()["apiKey"] = "x";
  got = dsh_provider_entry_from_settings("my-relay", kept, existing);
  EXPECT_EQ(got.credentials, existing);
  EXPECT_EQ(got.entry.as_object().at("apiKeyEnv"), "OTHER");

  // The same through the environment.
  testing::ScopedEnv env{"DSH_TEST_RELAY_KEY", "from-env"};
  kept.as_object()["apiKeyEnv"] = "DSH_TEST_RELAY_KEY";
  kept.as_object()["options"].as_object()["apiKey"] = "from-env";
  EXPECT_EQ(dsh_provider_entry_from_settings("my-relay", kept, existing).credentials, existing);

  // A blank key leaves the document alone and keeps the settings' own reference.
  kept.as_object()["options"].as_object()["apiKey"] = "   ";
  got = dsh_provider_entry_from_settings("my-relay", kept, "not: [valid");
  EXPECT_EQ(got.credentials, "not: [valid");
  EXPECT_EQ(got.entry.as_object().at("apiKeyEnv"), "DSH_TEST_RELAY_KEY");
}

TEST(DshCredentialsDocument, ParsesOnlyVersionOne) {
  struct Case {
    const char* text;
    const char* error;  // "" when it reads
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"version: 1\n", ""},
      {"version: 1\nrefs: null\n", ""},
      {"version: 1\nrefs: !t {A: b}\n", ""},
      {"version: 2\n", "Config: Unsupported DeepSeek Harness credential document; migrate it in DeepSeek Harness first"},
      {"version: 1.0\n", "Config: Unsupported"},
      {"version: '1'\n", "Config: Unsupported"},
      {"refs: {}\n", "Config: Unsupported"},
      {"version: 1\nrefs: [a]\nrecords: {}\n", "Config: Unsupported"},
      {"- version: 1\n", "Config: Unsupported"},
      {"version: [1\n", "Config: Invalid DeepSeek Harness credentials YAML"},
  };
  for (const Case& c : cases) {
    std::string error = entry_error_of([&] { parse_dsh_credentials(c.text); });
    if (*c.error == '\0') {
      EXPECT_EQ(error, "<no error>") << c.text;
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    }
  }
  EXPECT_EQ(formats::yaml::emit_document(parse_dsh_credentials("")), "version: 1\nrefs: {}\nrecords: {}\n");
}

TEST(DshProviderEntryEdits, PutAndRemoveKeepTheRestOfTheProfile) {
  const json::value entry = json::parse(R"({"displayName":"A","baseURL":"https://a"})");

  // No override yet: one is appended holding only the provider.
  EXPECT_EQ(dsh_put_provider_entry("# mine\n- {id: other}\n", "a", &entry, false),
            "# mine\n- {id: other}\n- id: llm-pi-ai\n  config:\n    providers:\n      a:\n        displayName: A\n"
            "        baseURL: \"https://a\"\n");

  const std::string three =
      "# providers\n"
      "- id: llm-pi-ai   # keep this\n"
      "  config:\n"
      "    providers:\n"
      "      a: {displayName: A}\n"
      "      b: {displayName: B}\n"
      "      c: {displayName: C}\n"
      "- id: after\n";
  // The last provider takes the removed one's place; the other items keep their bytes.
  EXPECT_EQ(dsh_put_provider_entry(three, "a", nullptr, false),
            "# providers\n- id: llm-pi-ai\n  config:\n    providers:\n      c:\n        displayName: C\n      b:\n"
            "        displayName: B\n- id: after\n");
  EXPECT_EQ(entry_error_of([&] { dsh_put_provider_entry(three, "b", &entry, true); }),
            "Conflict: DeepSeek Harness provider 'b' already exists");

  // Removing an id that is not there returns the bytes, whatever else is wrong with them.
  const std::string odd = "- id: llm-pi-ai\n  config:\n    providers: &p\n      b: {x: 1}\n";
  EXPECT_EQ(dsh_put_provider_entry(odd, "zz", nullptr, false), odd);
  EXPECT_EQ(entry_error_of([&] { dsh_put_provider_entry(odd, "zz", &entry, false); })
                .rfind("Config: This DeepSeek Harness profile entry uses YAML tags", 0),
            0u);
  EXPECT_EQ(entry_error_of([&] { dsh_put_provider_entry("- id: llm-pi-ai\n- id: llm-pi-ai\n", "zz", nullptr, false); }),
            "Config: Duplicate llm-pi-ai overrides");
  EXPECT_EQ(entry_error_of([&] { dsh_put_provider_entry("- id: llm-pi-ai\n  config: ~\n", "a", &entry, false); }),
            "Config: Invalid DeepSeek Harness llm-pi-ai configuration");
  EXPECT_EQ(entry_error_of([&] { dsh_put_provider_entry("- id: llm-pi-ai\n  config: {providers: []}\n", "a", &entry, false); }),
            "Config: Invalid DeepSeek Harness providers mapping");
  EXPECT_EQ(entry_error_of([&] {
              dsh_set_plugin_entry("- id: credentials\n- id: credentials\n", "credentials", formats::yaml::Value::mapping());
            }),
            "Config: Duplicate DeepSeek Harness plugin id 'credentials'");
}

}  // namespace
}  // namespace vellmar::tools
