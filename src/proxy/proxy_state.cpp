#include "proxy/proxy_state.h"

namespace vellmar::proxy {

void CircuitBreakerTable::remove(std::string_view app_id, std::string_view provider_id) {
  std::unique_lock lock(mutex);
  std::string key;
  key.append(app_id).append(":").append(provider_id);
  breakers.erase(key);
}

void CircuitBreakerTable::remove_app(std::string_view app_id) {
  std::string prefix(app_id);
  prefix += ':';
  std::unique_lock lock(mutex);
  for (auto it = breakers.lower_bound(prefix); it != breakers.end() && it->first.starts_with(prefix);)
    it = breakers.erase(it);
}

std::vector<std::string> CircuitBreakerTable::keys() const {
  std::shared_lock lock(mutex);
  std::vector<std::string> out;
  for (const auto& [key, breaker] : breakers) out.push_back(key);
  return out;
}

ProxyState build_proxy_state(ProxyServerConfig config, database::Database db, std::shared_ptr<AppHandle> app_handle) {
  auto live = std::make_shared<Locked<ProxyServerConfig>>();
  live->value = config;
  return ProxyState{
      std::move(app_handle),
      std::move(db),
      std::move(live),
      std::make_shared<Locked<model::ProxyStatus>>(),
      std::make_shared<Locked<std::optional<std::chrono::steady_clock::time_point>>>(),
      std::make_shared<ActiveTargetTable>(),
      std::make_shared<CircuitBreakerTable>(),
      std::move(config),
  };
}

}  // namespace vellmar::proxy
