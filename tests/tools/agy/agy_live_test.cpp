// The Antigravity gateway projection, the routed and listing forms built from it, the config.json patch
// and the editor's live view.
#include "tools/agy/agy_live.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

std::string projection_text(const AgyGatewayProjection& p) {
  return json::to_compact(json::value(p.gateway_config_)) + " | " + json::to_compact(json::value(p.ca_config_)) + " | " +
         (p.model_catalog_ ? json::to_compact(json::value(*p.model_catalog_)) : "none");
}

std::string projected(std::string_view settings, bool official = false) {
  return projection_text(agy_project_gateway(J(settings), official));
}

TEST(AgyLive, BaseUrlNormalisation) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://g.example/v1beta/", "https://g.example"},
      {"https://g.example/v1/", "https://g.example"},
      {"https://g.example/v1beta/v1", "https://g.example/v1beta"},
      {"https://g.example/v1/v1beta", "https://g.example/v1"},
      {"  https://g.example/api//  ", "https://g.example/api"},
      {"https://g.example/v1beta//", "https://g.example"},
      {"https://g.example/v2", "https://g.example/v2"},
      {"https://g.example/xv1", "https://g.example/xv1"},
      {"https://g.example/v1//v1beta", "https://g.example/v1"},
      {"/", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_agy_base_url(in), want) << in;
}

TEST(AgyLive, EmptyProjection) {
  const std::string empty = "{} | {} | none";
  const char* gateway = R"(,"gateway":{"models":["a"],"caCertPath":"/ca.pem"}})";
  EXPECT_EQ(projected(std::string(R"({"env":{})") + gateway), empty);
  EXPECT_EQ(projected(std::string(R"({"env":{"GEMINI_API_KEY":" \t"})") + gateway), empty);
  EXPECT_EQ(projected(std::string(R"({"env":{"GEMINI_API_KEY":"k"})") + gateway, true), empty);
  EXPECT_EQ(projected("null"), empty);
}

TEST(AgyLive, GatewayProjection) {
  // genai, no endpoint: the public origin and the key header; models without variants, CA path trimmed
  EXPECT_EQ(projected(R"({"env":{"GEMINI_API_KEY":" k "},"gateway":{"caCertPath":" /ca.pem ","models":["m"],
      "modelOptions":{"m":{"effortVariants":["low","high"]}}}})"),
            R"({"gateway":{"enabled":true,"url":"https://generativelanguage.googleapis.com","apiKey":"k","wireProtocol":"genai",)"
            R"("customHeaders":{"x-goog-api-key":"k"}},"models":{"defaultModelId":"m","list":[{"modelId":"m"}]}} | )"
            R"j({"caCertPath":"/ca.pem"} | {"defaultModelId":"m@high","list":[{"modelId":"m@low","displayName":"m (Low)"},)j"
            R"j({"modelId":"m@high","displayName":"m (High)"}]})j");

  // a header named like the key header in another case replaces it; blank names and values are dropped; a
  // name repeated after trimming keeps its first place and its last value
  EXPECT_EQ(projected(R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://g.example/v1beta/"},
      "gateway":{"customHeaders":{"X-A":"1"," ":"v","X-Goog-Api-Key":"mine","E":" ","X-A ":"2"}}})"),
            R"({"gateway":{"enabled":true,"url":"https://g.example","apiKey":"k","wireProtocol":"genai",)"
            R"("customHeaders":{"X-A":"2","X-Goog-Api-Key":"mine"}}} | {} | none)");

  // openai adds no header, and no headers write no "customHeaders"
  EXPECT_EQ(projected(R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://o.example/v1"},
      "gateway":{"wireProtocol":"openai"}})"),
            R"({"gateway":{"enabled":true,"url":"https://o.example","apiKey":"k","wireProtocol":"openai"}} | {} | none)");
}

// The wire protocol is read trimmed: " openai " is openai everywhere it matters, so such a provider keeps
// its catalogue when routed and gets no key header; "OpenAI" is not openai.
TEST(AgyLive, TrimmedWireProtocolRoutesAsOpenai) {
  const char* settings = R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://o.example"},
      "gateway":{"wireProtocol":" openai ","models":["gpt"],"modelOptions":{"gpt":{"effortVariants":["max"],"supportsImages":true}}}})";
  AgyGatewayProjection p = build_agy_live_settings(J(settings), false);
  EXPECT_EQ(json::to_compact(p.gateway_config_.at("gateway").at("wireProtocol")), R"("openai")");
  EXPECT_FALSE(p.gateway_config_.at("gateway").as_object().contains("customHeaders"));
  AgyGatewayProjection routed = agy_project_routed_gateway(p, "http://127.0.0.1:15721//", "PROXY_MANAGED");
  EXPECT_EQ(projection_text(routed),
            R"({"gateway":{"enabled":true,"url":"http://127.0.0.1:15721/agy","apiKey":"PROXY_MANAGED","wireProtocol":"openai"},)"
            R"j("models":{"defaultModelId":"gpt@max","list":[{"modelId":"gpt@max","displayName":"gpt (Max)"}]}} | {} | none)j");

  // the settings check refuses "OpenAI"; the projection itself reads it as genai
  AgyGatewayProjection genai = agy_project_gateway(J(R"({"env":{"GEMINI_API_KEY":"k"},
      "gateway":{"wireProtocol":"OpenAI","models":["g"]}})"), false);
  EXPECT_EQ(json::to_compact(genai.gateway_config_.at("gateway").at("wireProtocol")), R"("genai")");
  EXPECT_EQ(projection_text(agy_project_routed_gateway(genai, "http://127.0.0.1:1", "PROXY_MANAGED")),
            R"({"gateway":{"enabled":true,"url":"http://127.0.0.1:1/agy","apiKey":"PROXY_MANAGED","wireProtocol":"genai"}} | {} | none)");
  EXPECT_THROW(build_agy_live_settings(J(R"({"gateway":{"wireProtocol":"OpenAI"}})"), false), AppError);
}

TEST(AgyLive, EffortLabelsAndBaseIds) {
  const std::tuple<std::string, std::string, std::string> names[] = {
      {"Pro (High)", "Pro", " (High)"}, {"Pro (xhigh)", "Pro", " (xhigh)"}, {"Pro (Ultra)", "Pro (Ultra)", ""},
      {" (High)", " (High)", ""},       {"Pro(High)", "Pro(High)", ""},    {"A (Low) (Max)", "A (Low)", " (Max)"},
  };
  for (const auto& [name, base, suffix] : names) {
    EXPECT_EQ(strip_agy_effort_label(name), std::make_pair(base, suffix)) << name;
  }
  const std::pair<std::optional<std::string>, std::optional<std::string>> ids[] = {
      {"m@high", "m"}, {"a@b@max", "a@b"}, {"m@High", "m@High"}, {"@low", "@low"}, {"m@", "m@"}, {std::nullopt, std::nullopt},
  };
  for (const auto& [id, want] : ids) EXPECT_EQ(agy_base_model_id(id), want) << id.value_or("none");
}

TEST(AgyLive, ModelListingPutsTheDefaultModelFirst) {
  auto listing = agy_models_listing(J(R"({"gateway":{"models":["a","b","c"],"defaultModel":"b",
      "modelOptions":{"a":{"maxTokens":100,"maxOutputTokens":10},"b":{"displayName":"Bee","effortVariants":["low","high"],
      "supportsThinking":true}}}})"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(json::to_compact(json::value(*listing)),
            R"({"models":[)"
            R"j({"name":"models/b@low","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"],"displayName":"Bee (Low)","thinking":true},)j"
            R"j({"name":"models/b@high","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"],"displayName":"Bee (High)","thinking":true},)j"
            R"({"name":"models/a","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"],"inputTokenLimit":100,"outputTokenLimit":10},)"
            R"({"name":"models/c","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]}]})");
  EXPECT_FALSE(agy_models_listing(J(R"({"gateway":{"models":[]}})")));
  EXPECT_FALSE(agy_models_listing(J(R"({"env":{"GEMINI_API_KEY":"k"}})")));
}

TEST(AgyLive, StackMemberEntries) {
  auto routed = [](std::string_view model) { return "zqv-k1--" + std::string(model); };
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"modelId":"m@high","displayName":"Pro (High)","maxTokens":5})j",
       "{\"modelId\":\"zqv-k1--m@high\",\"displayName\":\"Pro\xEF\xBC\x88Team\xEF\xBC\x89 (High)\",\"maxTokens\":5}"},
      {R"({"modelId":"m","maxTokens":5})", "{\"modelId\":\"zqv-k1--m\",\"maxTokens\":5,\"displayName\":\"m\xEF\xBC\x88Team\xEF\xBC\x89\"}"},
      {R"({"modelId":7})", "none"},
      {R"("m")", "none"},
  };
  for (const auto& [entry, want] : cases) {
    auto out = agy_stack_member_entry(J(entry), routed, "Team");
    EXPECT_EQ(out ? json::to_compact(json::value(*out)) : "none", want) << entry;
  }
  EXPECT_EQ(collect_model_ids(J(R"([{"modelId":"a"},{"x":1},"b",{"modelId":2},{"modelId":"c"}])").as_array()),
            (std::vector<std::string>{"a", "c"}));
}

AgyGatewayProjection agy_built(std::string_view settings) { return build_agy_live_settings(J(settings), false); }

TEST(AgyLive, ConfigFilePatch) {
  const auto previous = agy_built(R"({"env":{"GEMINI_API_KEY":"old"},"gateway":{"caCertPath":"/old.pem","models":["o"]}})");
  const auto next = agy_built(R"({"env":{"GEMINI_API_KEY":"new"}})");
  const std::filesystem::path file = "/nowhere/config.json";

  // the previous CA path goes while it is unchanged; "models" always goes; the user's members stay in place
  auto out = render_agy_live_config(previous, next, file,
                                    std::string("{\n  \"theme\": 1,\n  \"models\": {},\n  \"caCertPath\": \"/old.pem\",\n"
                                                "  \"gateway\": {\"apiKey\": \"x\"}\n}\n"));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "{\n  \"theme\": 1,\n  \"gateway\": {\n    \"enabled\": true,\n    \"url\": "
                  "\"https://generativelanguage.googleapis.com\",\n    \"apiKey\": \"new\",\n    \"wireProtocol\": \"genai\",\n"
                  "    \"customHeaders\": {\n      \"x-goog-api-key\": \"new\"\n    }\n  }\n}\n");
  // a CA path the user changed stays
  out = render_agy_live_config(previous, next, file, std::string(R"({"caCertPath":"/mine.pem"})"));
  EXPECT_EQ(json::to_compact(J(*out).at("caCertPath")), R"("/mine.pem")");

  // an empty projection makes no file, but still cleans an existing one
  const AgyGatewayProjection empty;
  EXPECT_EQ(render_agy_live_config(previous, empty, file, std::nullopt), std::nullopt);
  EXPECT_EQ(render_agy_live_config(previous, empty, file, std::string(R"({"gateway":{},"caCertPath":"/old.pem","a":1})")),
            "{\n  \"a\": 1\n}");
  EXPECT_THROW(render_agy_live_config(std::nullopt, next, file, std::string("[]")), formats::LivePatchError);

  // a provider applied over itself: its members are only set, never also named for removal
  EXPECT_TRUE(agy_owned_key_paths(previous, previous).remove_if_equals.empty());

  vellmar::testing::TempHome home;
  live::LiveFileEdit edit = agy_live_file_edit(previous, next);
  EXPECT_EQ(edit.path_, home / ".gemini" / "config" / "config.json");
  EXPECT_TRUE(edit.private_);  // the key lives there
  EXPECT_EQ(edit.edit_(edit.path_, std::nullopt), render_agy_live_config(previous, next, edit.path_, std::nullopt));
  EXPECT_TRUE(agy_live_config_owned_key("caCertPath"));
  EXPECT_FALSE(agy_live_config_owned_key("Gateway"));
}

std::string agy_edits_text(const AgyEditorSavePlan& plan) {
  std::string out;
  for (const auto& e : plan.edits_) {
    for (const auto& key : e.path) out += "/" + key;
    out += " " + (e.before ? json::to_compact(*e.before) : std::string("none")) + "->" +
           (e.after ? json::to_compact(*e.after) : std::string("none")) + ";";
  }
  return out;
}

TEST(AgyLive, EditorSaveSplitsConfigEditsFromTheStoredSettings) {
  const char* base = R"({"env":{"GEMINI_API_KEY":"k"},"liveConfig":{"gateway":{"enabled":false,"url":"u"},"gone":1,"arr":[1]}})";
  const AgyEditorSavePlan plan = split_agy_editor_save(
      J(R"({"liveConfig":{"arr":[1,2],"gateway":{"enabled":true,"url":"u"},"added":{"x":1}},"env":{"GEMINI_API_KEY":"k2"}})"),
      J(base), formats::ConflictPolicy::KeepMine);
  EXPECT_EQ(agy_edits_text(plan), "/gateway/enabled false->true;/gone 1->none;/arr [1]->[1,2];/added none->{\"x\":1};");
  EXPECT_EQ(plan.policy_, formats::ConflictPolicy::KeepMine);
  EXPECT_EQ(json::to_compact(plan.settings_), R"({"env":{"GEMINI_API_KEY":"k2"}})");

  // a base without a live file gives no edits, but the submitted one is still not stored
  const AgyEditorSavePlan fresh = split_agy_editor_save(J(R"({"a":1,"liveConfig":{"b":2}})"), J("{}"), {});
  EXPECT_TRUE(fresh.edits_.empty());
  EXPECT_EQ(json::to_compact(fresh.settings_), R"({"a":1})");

  for (auto [live, shown] : {std::pair<const char*, const char*>{"5", "5"}, {"null", "null"}, {"[1]", "[1]"}}) {
    AppError e = error_of([&] { split_agy_editor_save(J(std::string(R"({"liveConfig":)") + live + "}"), J(base), {}); });
    EXPECT_EQ(e.key(), "provider.agy.editor.invalid_shape");
    EXPECT_EQ(std::string(e.what()), std::string("config.json 必须是 JSON 对象，现在是：") + shown +
                                         " (config.json must be a JSON object, got: " + shown + ")");
  }
  EXPECT_FALSE(agy_live_config_member(J(R"({"liveConfig":5})")));
  EXPECT_EQ(json::to_compact(strip_agy_live_config(J("[1]"))), "[1]");
}

class AgyEditorView : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  std::optional<model::Provider> current;
  int asked = 0;

  std::string view(std::string_view settings, std::optional<std::string> category = std::nullopt) {
    return json::to_compact(agy_editor_live_view(J(settings), category, [this] {
      ++asked;
      return current;
    }));
  }
};

TEST_F(AgyEditorView, WithoutAFile) {
  // a view sent back by an earlier session is replaced, never nested; the other members keep their order
  EXPECT_EQ(view(R"({"liveConfig":{"old":1},"env":{"GEMINI_API_KEY":"k"},"z":1})"),
            R"({"env":{"GEMINI_API_KEY":"k"},"z":1,"liveConfig":{"gateway":{"enabled":true,)"
            R"("url":"https://generativelanguage.googleapis.com","apiKey":"k","wireProtocol":"genai",)"
            R"("customHeaders":{"x-goog-api-key":"k"}}}})");
  // settings that are not valid give the cleaned copy without a view, and no error
  EXPECT_EQ(view(R"({"liveConfig":{},"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"openai"}})"),
            R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"openai"}})");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(view("null"), R"({"liveConfig":{}})");
}

TEST_F(AgyEditorView, PreviousProviderMembers) {
  vellmar::testing::write_file(get_agy_config_path(),
                               R"({"theme":1,"caCertPath":"/cur.pem","gateway":{"apiKey":"cur"},"models":{"x":1}})");
  current.emplace().settings_config_ = J(R"({"env":{"GEMINI_API_KEY":"cur"},"gateway":{"caCertPath":"/cur.pem"}})");
  const std::string mine = R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"genai"}})";
  const std::string gateway =
      R"("gateway":{"enabled":true,"url":"https://generativelanguage.googleapis.com","apiKey":"k","wireProtocol":"genai",)"
      R"("customHeaders":{"x-goog-api-key":"k"}})";
  // the current provider's CA path is still in the file: it goes with that provider
  EXPECT_EQ(view(mine), R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"genai"},"liveConfig":{"theme":1,)" + gateway + "}}");

  // the user changed it: it stays
  vellmar::testing::write_file(get_agy_config_path(), R"({"caCertPath":"/mine.pem","gateway":{}})");
  EXPECT_EQ(view(mine), R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"genai"},"liveConfig":{"caCertPath":"/mine.pem",)" + gateway + "}}");

  // no current provider: nothing of another provider is recognised, so the CA path stays
  current.reset();
  vellmar::testing::write_file(get_agy_config_path(), R"({"caCertPath":"/cur.pem"})");
  EXPECT_EQ(view(mine), R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"genai"},"liveConfig":{"caCertPath":"/cur.pem",)" + gateway + "}}");

  // the official sign-in card sets nothing: the owned members go, the user's stay
  vellmar::testing::write_file(get_agy_config_path(), R"({"gateway":{"apiKey":"cur"},"models":{},"a":[1]})");
  EXPECT_EQ(view(mine, "official"), R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"genai"},"liveConfig":{"a":[1]}})");
}

TEST_F(AgyEditorView, UnreadableFileIsAnError) {
  const std::string mine = R"({"env":{"GEMINI_API_KEY":"k"}})";
  vellmar::testing::write_file(get_agy_config_path(), "{oops");
  EXPECT_EQ(error_of([&] { view(mine); }).key(), "live.parse_error");
  vellmar::testing::write_file(get_agy_config_path(), "[1]");
  EXPECT_EQ(error_of([&] { view(mine); }).key(), "live.shape_error");
}

}  // namespace
