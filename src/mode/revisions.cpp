#include "mode/revisions.h"

#include <array>
#include <atomic>

namespace vellmar::mode {
namespace {

std::array<std::atomic<std::uint64_t>, model::app_type_count>& revision_counters() {
  static std::array<std::atomic<std::uint64_t>, model::app_type_count> counters{};
  return counters;
}

}  // namespace

void bump_app_revision(model::AppType app) {
  revision_counters()[static_cast<std::size_t>(app)].fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t app_revision(model::AppType app) {
  return revision_counters()[static_cast<std::size_t>(app)].load(std::memory_order_acquire);
}

}  // namespace vellmar::mode
