// The written forms of command answers: proxy status, session commands and Copilot.
#include <gtest/gtest.h>

#include "model/copilot_records.h"
#include "model/proxy_status.h"
#include "model/session_model.h"
#include "record_check.h"

#include <limits>

using namespace record_check;
using namespace vellmar::model;

TEST(ProxyStatusRecords, Write) {
  ProxyStatus s;
  s.address_ = "127.0.0.1";
  s.port_ = 15721;
  // not running: all fifteen keys, null for each unset text, an empty target list
  EXPECT_EQ(to_text(s),
            R"({"running":false,"address":"127.0.0.1","port":15721,"active_connections":0,"total_requests":0,)"
            R"("success_requests":0,"failed_requests":0,"success_rate":0.0,"uptime_seconds":0,"current_provider":null,)"
            R"("current_provider_id":null,"last_request_at":null,"last_error":null,"failover_count":0,"active_targets":[]})");
  s.running_ = true;
  s.total_requests_ = 20;
  s.success_requests_ = 19;
  s.failed_requests_ = 1;
  s.success_rate_ = 0.95f;  // written in its own shortest form
  s.current_provider_ = "P";
  s.current_provider_id_ = "p";
  s.last_request_at_ = "2026-01-01T00:00:00Z";
  s.last_error_ = "e";
  s.failover_count_ = 18446744073709551615u;
  s.active_targets_.push_back({"claude", "P", "p"});
  round_trips<ProxyStatus>({to_text(s)});
  EXPECT_NE(to_text(s).find(R"("success_rate":0.95,)"), std::string::npos);
  EXPECT_NE(to_text(s).find(R"("active_targets":[{"app_type":"claude","provider_name":"P","provider_id":"p"}])"),
            std::string::npos);
  // a rate that is not a number is written as null; nothing else changes
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ProxyStatus t = s;
    t.success_rate_ = bad;
    std::string text = to_text(t);
    EXPECT_NE(text.find(R"("success_rate":null,)"), std::string::npos);
    EXPECT_EQ(text.substr(0, text.find("success_rate")), to_text(s).substr(0, text.find("success_rate")));
  }
  round_trips<ProxyServerInfo>({R"({"address":"127.0.0.1","port":65535,"started_at":"2026-01-01T00:00:00Z"})"});
}

TEST(SessionAnswerRecords, Write) {
  SessionSearchResponse r;
  r.status_ = {true, 0, 12};
  EXPECT_EQ(to_text(r), R"({"hits":[],"status":{"running":true,"processed":0,"total":12}})");
  round_trips<SessionSearchResponse>({
      R"({"hits":[{"providerId":"codex","sourcePath":"/s.jsonl","snippets":[{"messageIndex":4,"text":"abc",)"
      R"("highlights":[{"start":0,"end":2}]}],"matchCount":1}],"status":{"running":false,"processed":3,"total":3}})",
  });
  EXPECT_EQ(to_text(BlockContentPage{"abc", 10, true, 3}), R"({"text":"abc","totalLen":10,"truncated":true,"nextOffset":3})");
  EXPECT_EQ(to_text(BlockContentPage{"abc", 3, false, std::nullopt}), R"({"text":"abc","totalLen":3,"truncated":false})");
  EXPECT_EQ(to_text(SessionUsageSyncResult{}),
            R"({"imported":0,"skipped":0,"filesScanned":0,"suspectedDuplicates":0,"deferredFiles":0,"errors":[]})");
  round_trips<SessionUsageSyncResult>({
      R"({"imported":4294967295,"skipped":1,"filesScanned":2,"suspectedDuplicates":3,"deferredFiles":4,"errors":["x"]})"});
}

TEST(CopilotAnswerRecords, Write) {
  CopilotModelList list;
  EXPECT_EQ(to_text(list), R"({"models":[],"autoRoutingSupported":false})");
  CopilotModelEntry m;
  m.id_ = "gpt-5";
  m.name_ = "GPT-5";
  m.vendor_ = "OpenAI";
  m.model_picker_enabled_ = true;
  m.context_window_ = 128000;
  m.supported_endpoints_ = {"/responses"};
  m.supports_vision_ = true;
  m.reasoning_effort_ = {ReasoningEffort::Low, ReasoningEffort::Medium, ReasoningEffort::High};
  list.models_.push_back(m);
  list.auto_routing_supported_ = true;
  std::string text = to_text(list);
  EXPECT_EQ(text, R"({"models":[{"id":"gpt-5","name":"GPT-5","vendor":"OpenAI","model_picker_enabled":true,"context_window":128000,)"
                  R"("supported_endpoints":["/responses"],"supports_parallel_tool_calls":false,"supports_vision":true,)"
                  R"("reasoning_effort":["low","medium","high"],"billing":null}],"autoRoutingSupported":true})");
  EXPECT_EQ(from_text<CopilotModelList>(text), list);
  // every level's text, in order
  std::vector<ReasoningEffort> all{ReasoningEffort::None, ReasoningEffort::Minimal, ReasoningEffort::Low, ReasoningEffort::Medium,
                                   ReasoningEffort::High, ReasoningEffort::XHigh,   ReasoningEffort::Max, ReasoningEffort::Ultra};
  EXPECT_EQ(to_text(all), R"(["none","minimal","low","medium","high","xhigh","max","ultra"])");
  EXPECT_EQ(tree_error<ReasoningEffort>(R"("extreme")"),
            "unknown variant `extreme`, expected one of `none`, `minimal`, `low`, `medium`, `high`, `xhigh`, `max`, `ultra`");

  // usage without an access-type SKU: no key at all; a missing telemetry endpoint is null
  round_trips<CopilotUsageResponse>({
      R"({"copilot_plan":"individual","quota_reset_date":"2026-02-01","quota_snapshots":{"chat":null,"completions":null,)"
      R"("premium_interactions":{"entitlement":300.0,"remaining":12.5,"percent_remaining":4.2,"unlimited":false,"has_quota":true}},)"
      R"("endpoints":{"api":"https://api","telemetry":null}})",
      R"({"copilot_plan":"business","access_type_sku":"sku","quota_reset_date":"d","quota_snapshots":{"chat":{"entitlement":0.0,)"
      R"("remaining":0.0,"percent_remaining":100.0,"unlimited":true,"has_quota":false},"completions":null,"premium_interactions":null},)"
      R"("endpoints":{"api":"a","telemetry":"t"}})",
  });
  fails<CopilotUsageResponse>({{R"({"quota_reset_date":"d"})", "missing field `copilot_plan`"}});
}
