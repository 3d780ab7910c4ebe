// JSON codec throughput against nlohmann::ordered_json (an insertion-ordered peer), measured in one run:
// a ~150 KB chat request with tools and a long history, and a ~300-byte stream event.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "core/json.h"

namespace {

std::string make_chat_request() {
  namespace json = vellmar::json;
  json::object req;
  req["model"] = "claude-sonnet-4";
  req["max_tokens"] = 8192;
  req["temperature"] = 0.7;
  req["stream"] = true;
  json::array tools;
  for (int i = 0; i < 40; ++i) {
    json::object schema{{"type", "object"},
                        {"properties",
                         json::object{{"path", json::object{{"type", "string"}, {"description", "File path to read"}}},
                                      {"limit", json::object{{"type", "integer"}, {"minimum", 1}}}}},
                        {"required", json::array{"path"}}};
    tools.push_back(json::object{{"name", "tool_" + std::to_string(i)},
                                 {"description", "Reads a file from the workspace and returns its content, line "
                                                 "numbered, with an optional limit."},
                                 {"input_schema", schema}});
  }
  req["tools"] = tools;
  json::array messages;
  int i = 0;
  while (json::to_compact(messages).size() < 140000) {
    json::array content;
    content.push_back(json::object{
        {"type", "text"},
        {"text", "Here is step " + std::to_string(i) +
                     " of the refactoring: move the parser into its own module, keep the \"public\" API, "
                     "and update the tests.\nLine two with unicode: ünïcødé 中文 ✓."}});
    if (i % 3 == 0)
      content.push_back(json::object{{"type", "tool_use"},
                                     {"id", "toolu_" + std::to_string(i)},
                                     {"name", "tool_1"},
                                     {"input", json::object{{"path", "src/core/json.cpp"}, {"limit", 200}}}});
    messages.push_back(json::object{{"role", i % 2 ? "assistant" : "user"}, {"content", content}});
    ++i;
  }
  req["messages"] = messages;
  req["metadata"] = json::object{{"user_id", "u-123"}, {"score", 0.125}};
  return json::to_compact(req);
}

const std::string& chat_request() {
  static const std::string text = make_chat_request();
  return text;
}

const std::string& stream_event() {
  static const std::string text =
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello! I can help you refactor the parser. First, let's look at the current module layout and the \"public\" API."},"usage":{"input_tokens":1250,"output_tokens":37,"cache_read_input_tokens":0}})";
  return text;
}

std::map<std::string, double> results;

void ours(benchmark::State& state, const std::string& text) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto v = vellmar::json::parse(text);
    std::string out = vellmar::json::to_compact(v);
    benchmark::DoNotOptimize(out.data());
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void peer(benchmark::State& state, const std::string& text) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ChatRequest_Ours(benchmark::State& s) { ours(s, chat_request()); }
void BM_ChatRequest_Nlohmann(benchmark::State& s) { peer(s, chat_request()); }
void BM_StreamEvent_Ours(benchmark::State& s) { ours(s, stream_event()); }
void BM_StreamEvent_Nlohmann(benchmark::State& s) { peer(s, stream_event()); }

BENCHMARK(BM_ChatRequest_Ours);
BENCHMARK(BM_ChatRequest_Nlohmann);
BENCHMARK(BM_StreamEvent_Ours);
BENCHMARK(BM_StreamEvent_Nlohmann);

// Records each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("chat request: %zu bytes, stream event: %zu bytes\n", chat_request().size(), stream_event().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* peer_name, const char* ours_name) {
    auto p = reporter.times.find(peer_name), o = reporter.times.find(ours_name);
    if (p == reporter.times.end() || o == reporter.times.end() || o->second == 0) return 0.0;
    return p->second / o->second;
  };
  std::printf("ratio chat request (nlohmann / ours): %.2fx\n", ratio("BM_ChatRequest_Nlohmann", "BM_ChatRequest_Ours"));
  std::printf("ratio stream event (nlohmann / ours): %.2fx\n", ratio("BM_StreamEvent_Nlohmann", "BM_StreamEvent_Ours"));
  return 0;
}
