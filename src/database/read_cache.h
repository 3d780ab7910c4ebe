// Read caches of the database layer, kept coherent by generations.
//
// Each cache has a 64-bit generation counter that every write to the tables it covers raises (from the
// SQLite update and rollback hooks and the authorizer, see database.cpp). An entry remembers the
// generation at which its load began and is valid only while that generation is still current, so
// invalidation is one atomic increment and never takes a lock. A value loaded while a write happened is
// returned to its caller but not stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/proxy_config.h"

namespace vellmar::model {
struct Provider;
struct ModelPricingInfo;
}  // namespace vellmar::model

namespace vellmar::database {

template <class V>
class GenerationCache {
 public:
  static constexpr std::size_t max_entries = 512;

  // A copy of the valid entry for `key`, or nothing. A poisoned lock reads as a miss.
  std::optional<V> get(const std::string& key) const {
    const std::uint64_t gen = generation_.load(std::memory_order_acquire);
    std::shared_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::nullopt;
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != gen) return std::nullopt;
    return it->second.value;
  }

  // The cached value, else the loader's value (stored only when no invalidation happened during the
  // load). The loader takes the connection itself; no cache lock is held while it runs. A loader error
  // propagates and nothing is stored.
  template <class Loader>
  V get_or_load(const std::string& key, Loader&& loader) {
    if (auto hit = get(key)) return std::move(*hit);
    const std::uint64_t gen = generation_.load(std::memory_order_acquire);
    V value = loader();
    if (generation_.load(std::memory_order_acquire) == gen) store(key, gen, value);
    return value;
  }

  void invalidate() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // Marks the lock as poisoned, as a writer that failed while holding it would leave it: lookups then
  // miss, stores still go ahead.
  void mark_poisoned() { poisoned_.store(true, std::memory_order_relaxed); }
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  std::size_t size() const {
    std::shared_lock lock(mu_);
    return entries_.size();
  }

  // Removes every entry stored at another generation than `gen`.
  void evict_stale(std::uint64_t gen) {
    std::unique_lock lock(mu_);
    evict_stale_locked(gen);
  }

 private:
  struct Entry {
    V value;
    std::uint64_t generation;
  };

  void evict_stale_locked(std::uint64_t gen) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.generation != gen) it = entries_.erase(it);
      else ++it;
    }
  }

  // Dead entries go first; a map still holding `max_entries` is emptied (no eviction order).
  void store(const std::string& key, std::uint64_t gen, const V& value) {
    std::unique_lock lock(mu_);
    try {
      evict_stale_locked(gen);
      if (entries_.size() >= max_entries) entries_.clear();
      entries_.insert_or_assign(key, Entry{value, gen});
    } catch (...) {
      mark_poisoned();
      throw;
    }
  }

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> poisoned_{false};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Values that stand for "the provider record" and "the price row": shared, immutable, null when the
// row does not exist. The record types are defined by the data access layer.
using ProviderPtr = std::shared_ptr<const model::Provider>;
using ProviderListPtr = std::shared_ptr<const std::vector<model::Provider>>;
using ModelPricingPtr = std::shared_ptr<const model::ModelPricingInfo>;

// The provider cache behind `ProviderTable::get_provider_by_id`: key "{app}:{provider id}", and a null
// pointer is a cached "no such provider".
using ProviderCache = GenerationCache<ProviderPtr>;

// The eight read caches of one database. Keys: application id, settings key, requested model id, or
// "{app}:{provider id}".
struct DbReadCaches {
  GenerationCache<AppProxyConfig> proxy_config_by_app;
  GenerationCache<std::string> pricing_model_source_by_app;
  GenerationCache<std::optional<std::string>> settings_by_key;
  GenerationCache<ModelPricingPtr> model_pricing_by_model;
  ProviderCache provider_by_key;
  GenerationCache<bool> provider_exists_by_key;
  GenerationCache<std::optional<std::string>> current_provider_by_app;
  GenerationCache<ProviderListPtr> failover_queue_by_app;

  // Raises the generations of the caches that read `table` (exact, case-sensitive name).
  void invalidate_table(std::string_view table) {
    if (table == "proxy_config") {
      proxy_config_by_app.invalidate();
      pricing_model_source_by_app.invalidate();
    } else if (table == "settings") {
      settings_by_key.invalidate();
    } else if (table == "model_pricing") {
      model_pricing_by_model.invalidate();
    } else if (table == "providers" || table == "provider_endpoints") {
      provider_by_key.invalidate();
      provider_exists_by_key.invalidate();
      current_provider_by_app.invalidate();
      failover_queue_by_app.invalidate();
    }
  }

  void invalidate_all() {
    invalidate_table("proxy_config");
    invalidate_table("settings");
    invalidate_table("model_pricing");
    invalidate_table("providers");
  }
};

// Cache key of a provider: "{app}:{id}".
inline std::string provider_cache_key(std::string_view app, std::string_view id) {
  std::string key;
  key.reserve(app.size() + 1 + id.size());
  key.append(app).append(":").append(id);
  return key;
}

}  // namespace vellmar::database
