#include "live/live_file_routines.h"

#include "core/text.h"

namespace vellmar::live {

namespace {
bool blank(const json::value& v) {
  if (v.is_null()) return true;
  return v.is_string() && text::trim(std::string_view(v.get_string())).empty();
}
}  // namespace

json::array workbuddy_model_row(const json::array& rows, const json::value& settings, std::string_view provider_id) {
  json::array out;
  for (const json::value& row : rows) {
    if (!row.is_object()) continue;
    const json::object& src = row.get_object();
    json::object obj;
    if (auto it = src.find("id"); it != src.end()) obj.emplace("id", it->value());
    for (const auto& kv : src) {
      if (kv.key() == "id" || kv.key() == "zqVarnelProviderId") continue;
      obj.emplace(kv.key(), kv.value());
    }
    if (settings.is_object()) {
      for (std::string_view key : {"vendor", "url", "apiKey", "api"}) {
        if (obj.contains(key)) continue;
        auto it = settings.get_object().find(key);
        if (it != settings.get_object().end() && !blank(it->value())) obj.emplace(key, it->value());
      }
    }
    auto name = obj.find("name");
    if (name == obj.end() || blank(name->value())) {
      auto vendor = obj.find("vendor");
      if (vendor != obj.end() && !blank(vendor->value())) {
        obj.insert_or_assign("name", json::value(vendor->value()));
      } else if (name != obj.end()) {
        obj.erase(name);  // the last member takes the freed place
      }
    }
    obj.insert_or_assign("zqVarnelProviderId", json::bj::string(provider_id));
    out.emplace_back(std::move(obj));
  }
  return out;
}

json::object keep_tools_and_timeout(const json::object& entry) {
  json::object out;
  for (const auto& kv : entry)
    if (kv.key() == "tools" || kv.key() == "timeout") out.emplace(kv.key(), kv.value());
  return out;
}

}  // namespace vellmar::live
