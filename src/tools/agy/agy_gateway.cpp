#include "tools/agy/agy_gateway.h"

#include "database/backup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace vellmar::tools {

namespace {

const json::object* agy_member_object(const json::object* obj, std::string_view key) {
  if (!obj) return nullptr;
  const json::value* v = obj->if_contains(key);
  return v ? v->if_object() : nullptr;
}

// A JSON string trimmed of white space; none when empty or not a string.
std::optional<std::string> agy_text_value(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = database::detail::trim_unicode_space(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> agy_text_member(const json::object* obj, std::string_view key) {
  return obj ? agy_text_value(obj->if_contains(key)) : std::nullopt;
}

// A JSON integer above 0 that fits 64 unsigned bits.
std::optional<std::uint64_t> agy_count(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64() > 0 ? std::optional<std::uint64_t>(v->get_uint64()) : std::nullopt;
  if (v->is_int64() && v->get_int64() > 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

bool agy_is_true(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v && v->is_bool() && v->get_bool();
}

constexpr std::array<std::string_view, 3> genai_efforts = {"low", "medium", "high"};
constexpr std::array<std::string_view, 5> openai_efforts = {"low", "medium", "high", "xhigh", "max"};

std::string_view agy_effort_label(std::string_view level) {
  if (level == "low") return "Low";
  if (level == "medium") return "Medium";
  if (level == "high") return "High";
  if (level == "xhigh") return "XHigh";
  return "Max";
}

bool iequals_ascii_sv(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The display name without a trailing effort label such as " (High)".
std::string_view agy_name_without_effort(std::string_view name) {
  if (name.empty() || name.back() != ')') return name;
  std::size_t open = name.rfind(" (");
  if (open == std::string_view::npos || open == 0) return name;
  std::string_view label = name.substr(open + 2, name.size() - open - 3);
  for (std::string_view known : {"Low", "Medium", "High", "XHigh", "Max"}) {
    if (iequals_ascii_sv(label, known)) return name.substr(0, open);
  }
  return name;
}

}  // namespace

bool is_agy_official_provider(const model::Provider& provider) {
  return provider.is_official() || (provider.meta_ && provider.meta_->provider_type_ == "google-official");
}

std::string agy_wire_protocol(const json::object* gateway) {
  std::optional<std::string> wire = agy_text_member(gateway, "wireProtocol");
  return wire && *wire == "openai" ? "openai" : "genai";
}

std::optional<AgyGatewayConfig> parse_agy_gateway_config(const json::value& settings) {
  const json::object* gateway = agy_member_object(settings.if_object(), "gateway");
  if (!gateway) return std::nullopt;
  return AgyGatewayConfig{agy_wire_protocol(gateway)};
}

std::optional<json::object> agy_project_models(const json::object* gateway, bool expand_variants) {
  if (!gateway) return std::nullopt;
  std::vector<std::string> ids;
  if (const json::value* models = gateway->if_contains("models"); models && models->is_array()) {
    for (const json::value& m : models->get_array()) {
      std::optional<std::string> id = agy_text_value(&m);
      if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
    }
  }
  if (ids.empty()) return std::nullopt;

  std::string default_id = ids.front();
  if (std::optional<std::string> wanted = agy_text_member(gateway, "defaultModel");
      wanted && std::find(ids.begin(), ids.end(), *wanted) != ids.end()) {
    default_id = *wanted;
  }
  const json::object* options = agy_member_object(gateway, "modelOptions");
  const bool openai = agy_wire_protocol(gateway) == "openai";

  json::array list;
  std::string catalogue_default = default_id;
  for (const std::string& id : ids) {
    const json::object* opt = agy_member_object(options, id);
    json::object base;
    base["modelId"] = id;
    if (opt) {
      if (auto name = agy_text_member(opt, "displayName")) base["displayName"] = *name;
      if (auto max = agy_count(opt->if_contains("maxTokens"))) {
        base["maxTokens"] = *max;
        if (auto out = agy_count(opt->if_contains("maxOutputTokens"))) base["maxOutputTokens"] = *out;
      }
      if (agy_is_true(opt, "supportsThinking")) base["supportsThinking"] = true;
      if (!openai && agy_is_true(opt, "supportsImages")) base["supportsImages"] = true;
    }

    std::vector<std::string_view> variants;
    if (expand_variants && opt) {
      const json::value* listed = opt->if_contains("effortVariants");
      if (listed && listed->is_array()) {
        auto offered = [&](std::string_view level) {
          return std::any_of(listed->get_array().begin(), listed->get_array().end(), [&](const json::value& v) {
            return v.is_string() && std::string_view(v.get_string()) == level;
          });
        };
        auto pick = [&](const auto& table) {
          for (std::string_view level : table) {
            if (offered(level)) variants.push_back(level);
          }
        };
        if (openai) pick(openai_efforts); else pick(genai_efforts);
      }
    }
    if (variants.empty()) {
      list.push_back(std::move(base));
      continue;
    }
    if (id == default_id) {
      std::string_view effort = variants.front();
      std::optional<std::string> wanted;
      if (const json::value* d = opt->if_contains("defaultEffort"); d && d->is_string()) wanted = std::string(d->get_string());
      auto has = [&](std::string_view level) { return std::find(variants.begin(), variants.end(), level) != variants.end(); };
      if (wanted && has(*wanted)) effort = *std::find(variants.begin(), variants.end(), *wanted);
      else if (has("medium")) effort = "medium";
      else if (has("high")) effort = "high";
      catalogue_default = id + "@" + std::string(effort);
    }
    const json::value* name = base.if_contains("displayName");
    std::string base_name(agy_name_without_effort(name ? std::string_view(name->get_string()) : std::string_view(id)));
    for (std::string_view level : variants) {
      json::object entry = base;
      entry["modelId"] = id + "@" + std::string(level);
      entry["displayName"] = base_name + " (" + std::string(agy_effort_label(level)) + ")";
      list.push_back(std::move(entry));
    }
  }
  json::object catalogue;
  catalogue["defaultModelId"] = catalogue_default;
  catalogue["list"] = std::move(list);
  return catalogue;
}

std::vector<std::string> agy_model_ids(const json::value& settings) {
  const json::object* obj = settings.if_object();
  if (!agy_text_member(agy_member_object(obj, "env"), "GEMINI_API_KEY")) return {};
  std::optional<json::object> catalogue = agy_project_models(agy_member_object(obj, "gateway"), true);
  std::vector<std::string> out;
  if (!catalogue) return out;
  for (const json::value& entry : catalogue->at("list").get_array()) {
    const json::value* id = entry.get_object().if_contains("modelId");
    if (id && id->is_string()) out.emplace_back(id->get_string());
  }
  return out;
}

bool is_agy_routable(const model::Provider& provider) {
  if (is_agy_official_provider(provider)) return false;
  const json::object* obj = provider.settings_config_.if_object();
  if (!agy_text_member(agy_member_object(obj, "env"), "GEMINI_API_KEY")) return false;
  return !agy_text_member(agy_member_object(obj, "gateway"), "caCertPath");
}

}  // namespace vellmar::tools
