// What the mode controller's live-configuration pass hands each direct writer, and the awaited background
// load of the official Codex model list that the pass runs before the Codex writer.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "mode/state.h"
#include "model/provider.h"

namespace vellmar::services::direct {

// The provider being written, as the pass knows it.
struct DirectWriteProvider {
  std::string id_;
  json::value settings_;
  std::map<std::string, json::value> meta_;
  bool flag_ = false;
};

// The operation context of one direct writer call; the writer passes it on to the live operation or drops it.
struct DirectWriteContext {
  std::vector<json::value> pending_;
  std::map<std::string, json::value> map_;
  std::optional<DirectWriteProvider> provider_;
  mode::PendingTarget params_;  // the pass's live-operation parameters, copied unchanged
};

// A fresh context with an empty list and map.
DirectWriteContext direct_write_context_new(const std::optional<DirectWriteProvider>& provider,
                                            const mode::PendingTarget& params);

// Runs `loader` (the process-wide loader of the official Codex model list) on a worker thread and waits for
// it. The loader's own result or AppError comes back unchanged; a crash of the job is AppError Message
// "后台线程异常退出: {}" with its text.
template <typename T>
T load_codex_official_models_blocking(const std::function<T()>& loader);


}  // namespace vellmar::services::direct

#include "core/own_thread.h"

namespace vellmar::services::direct {

template <typename T>
T load_codex_official_models_blocking(const std::function<T()>& loader) {
  return run_on_own_thread<T>(loader, background_job_failure);
}

}  // namespace vellmar::services::direct
