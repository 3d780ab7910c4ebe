// The per-application switch lock: one process-wide lock per application id, created on first use. Every
// operation that changes what an application's live configuration holds (a provider switch, a takeover, an
// MCP toggle or resync of that application) takes it, so two such operations on the same application never
// overlap, while operations on different applications run side by side.
#pragma once

#include <mutex>
#include <string_view>

namespace vellmar::mode {

class SwitchLock {
 public:
  // Held while it lives; released when dropped.
  using Guard = std::unique_lock<std::mutex>;

  // Waits until the lock of `app_id` is free and takes it.
  static Guard acquire(std::string_view app_id);
  // Takes the lock of `app_id` only when it is free now.
  static Guard try_acquire(std::string_view app_id);
};

}  // namespace vellmar::mode
