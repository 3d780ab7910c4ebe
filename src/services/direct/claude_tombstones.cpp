#include "services/direct/claude_tombstones.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/paths.h"
#include "mode/operation.h"
#include "mode/state.h"
#include "tools/claude/claude_dirs.h"
#include "tools/claude/claude_patch_plans.h"

namespace vellmar::services::direct {

namespace {

namespace sfs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto sweep_delay = std::chrono::seconds(10);
constexpr std::uint64_t exit_min_age_ms = 3000;

std::atomic<std::uint64_t> sweep_generation{0};
std::atomic<std::uint64_t> next_sweep_id{0};
std::mutex registry_mutex;
std::vector<std::pair<std::uint64_t, TombstoneSweep>> pending_sweeps;

std::mutex clock_mutex;
std::optional<TombstoneClock> test_clock;

TombstoneClock current_clock() {
  std::lock_guard lock(clock_mutex);
  if (test_clock) return *test_clock;
  return TombstoneClock{
      [] { return steady_clock::now(); },
      [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
      },
      [](steady_clock::time_point t) { std::this_thread::sleep_until(t); }};
}

sfs::path marker_path(const sfs::path& dir) { return dir / "claude-tombstones.json"; }

void write_marker(const sfs::path& dir, const TombstoneMarker& marker) {
  json::array keys;
  for (const std::string& k : marker.keys_) keys.emplace_back(k);
  json::object obj;
  obj.emplace("keys", std::move(keys));
  obj.emplace("writtenAtMs", marker.written_at_ms_);
  fs::atomic_write(marker_path(dir), json::to_pretty(json::sort_keys(json::value(std::move(obj)))));
}

// The document the patch will be applied to: an empty object when the file is unreadable or not an object.
json::value current_settings(const sfs::path& path) {
  try {
    std::optional<std::string> text = fs::read_file_if_exists(path);
    if (!text) return json::object();
    return formats::parse_json_document(path, *text).value;
  } catch (const std::exception&) {
    return json::object();
  }
}

bool is_set_path(const formats::JsonPatch& patch, const std::string& name) {
  for (const auto& [path, value] : patch.set) {
    if (path == formats::KeyPath{"env", name}) return true;
  }
  return false;
}

// The env members whose non-blank value the patch replaces by "" (and does not set itself), in file order.
std::vector<std::string> tombstone_candidates(const formats::JsonPatch& patch, const sfs::path& path) {
  const json::value before = current_settings(path);
  json::value after = before;
  try {
    formats::apply_json_patch(patch, path, after);
  } catch (const std::exception&) {
    return {};
  }
  const json::value* old_env = formats::json_value_at_path(before, {"env"});
  const json::value* new_env = formats::json_value_at_path(after, {"env"});
  if (!old_env || !old_env->is_object() || !new_env || !new_env->is_object()) return {};
  std::vector<std::string> names;
  for (const auto& member : old_env->get_object()) {
    const json::value& old_value = member.value();
    if (old_value.is_null()) continue;
    if (old_value.is_string() && std::string_view(old_value.get_string()).find_first_not_of(" \t\r\n\f\v") ==
                                     std::string_view::npos)
      continue;
    const json::value* now = new_env->get_object().if_contains(member.key());
    if (!now || !now->is_string() || !now->get_string().empty()) continue;
    const std::string name(member.key());
    if (is_set_path(patch, name)) continue;
    names.push_back(name);
  }
  return names;
}

std::uint64_t marker_age_ms(const TombstoneMarker& marker, const TombstoneClock& clock) {
  const std::uint64_t now = clock.wall_ms();
  return now > marker.written_at_ms_ ? now - marker.written_at_ms_ : 0;
}

std::string keys_text(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + json::quote(keys[i]);
  return out + "]";
}

}  // namespace

void set_tombstone_clock(std::optional<TombstoneClock> clock) {
  std::lock_guard lock(clock_mutex);
  test_clock = std::move(clock);
}

std::optional<TombstoneMarker> read_claude_tombstones(const sfs::path& dir) {
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(marker_path(dir));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  try {
    const json::value doc = json::parse(*text);
    const json::value* keys = doc.is_object() ? doc.get_object().if_contains("keys") : nullptr;
    const json::value* at = doc.is_object() ? doc.get_object().if_contains("writtenAtMs") : nullptr;
    if (!keys || !keys->is_array()) throw AppError::message("missing field `keys`");
    if (!at || !(at->is_uint64() || (at->is_int64() && at->get_int64() >= 0)))
      throw AppError::message("missing field `writtenAtMs`");
    TombstoneMarker marker;
    for (const json::value& k : keys->get_array()) {
      if (!k.is_string()) throw AppError::message("`keys` holds a value that is not a string");
      marker.keys_.emplace_back(k.get_string());
    }
    marker.written_at_ms_ = at->is_uint64() ? at->get_uint64() : static_cast<std::uint64_t>(at->get_int64());
    return marker;
  } catch (const std::exception& e) {
    spdlog::warn("[Claude] 墓碑记录读不了，按没有处理: {}", e.what());
    return std::nullopt;
  }
}

void delete_claude_tombstones(const sfs::path& dir) {
  std::error_code ec;
  sfs::remove(marker_path(dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) spdlog::warn("[Claude] 删除墓碑记录失败: {}", ec.message());
}

std::optional<std::vector<std::string>> record_claude_tombstones(const sfs::path& dir, const formats::JsonPatch* patch) {
  if (!patch) return std::nullopt;
  std::vector<std::string> fresh;
  if (!patch->blank_instead_of_remove.empty()) fresh = tombstone_candidates(*patch, tools::get_claude_settings_path());
  const std::optional<TombstoneMarker> old = read_claude_tombstones(dir);
  if (fresh.empty() && !old) return std::nullopt;

  std::vector<std::string> merged;
  auto take = [&](const std::string& name) {
    if (is_set_path(*patch, name)) return;
    if (std::find(merged.begin(), merged.end(), name) != merged.end()) return;
    merged.push_back(name);
  };
  if (old) std::for_each(old->keys_.begin(), old->keys_.end(), take);
  std::for_each(fresh.begin(), fresh.end(), take);
  if (merged.empty()) {
    delete_claude_tombstones(dir);
    return std::nullopt;
  }
  TombstoneMarker marker{merged, !fresh.empty() || !old ? current_clock().wall_ms() : old->written_at_ms_};
  try {
    write_marker(dir, marker);
  } catch (const std::exception& e) {
    spdlog::warn("[Claude] 记录墓碑失败，ZQ Varnel 提前退出时可能留下空值: {}", e.what());
  }
  return merged;
}

void finish_claude_direct_write(bool had_patch, bool ok, bool wrote, const std::optional<std::vector<std::string>>& names) {
  if (!ok) {
    ++sweep_generation;
    return;
  }
  if (!had_patch || !wrote) return;
  const std::uint64_t generation = ++sweep_generation;
  if (!names || names->empty()) return;
  schedule_claude_tombstone_sweep(TombstoneSweep{generation, tools::get_claude_settings_path(), paths::app_data_dir(),
                                                 *names, current_clock().steady_now() + sweep_delay});
}

void schedule_claude_tombstone_sweep(TombstoneSweep request) {
  const std::uint64_t id = ++next_sweep_id;
  const steady_clock::time_point deadline = request.deadline_;
  {
    std::lock_guard lock(registry_mutex);
    pending_sweeps.emplace_back(id, std::move(request));
  }
  try {
    std::thread([id, deadline] {
      pthread_setname_np(pthread_self(), "claude-tombston");
      current_clock().sleep_until(deadline);
      std::optional<TombstoneSweep> taken;
      {
        std::lock_guard lock(registry_mutex);
        auto it = std::find_if(pending_sweeps.begin(), pending_sweeps.end(), [&](const auto& e) { return e.first == id; });
        if (it == pending_sweeps.end()) return;
        taken = std::move(it->second);
        pending_sweeps.erase(it);
      }
      try {
        sweep_claude_tombstones(*taken);
      } catch (const std::exception& e) {
        spdlog::warn("[Claude] 删除切换留下的空值失败，稍后再删: {}", e.what());
      }
    }).detach();
  } catch (const std::exception& e) {
    std::lock_guard lock(registry_mutex);
    std::erase_if(pending_sweeps, [&](const auto& entry) { return entry.first == id; });
    spdlog::warn("[Claude] 无法安排删除切换留下的空值，退出或下次启动时再删: {}", e.what());
  }
}

void sweep_claude_tombstones(const TombstoneSweep& request) {
  mode::AppOperationGuard guard = mode::lock_app_operation("claude");
  if (request.generation_ && *request.generation_ != sweep_generation.load()) return;
  if (mode::read_live_operation_state(request.data_dir_, "claude")) return;
  const std::optional<TombstoneMarker> marker = read_claude_tombstones(request.data_dir_);
  const std::vector<std::string>& names = marker ? marker->keys_ : request.keys_;
  std::error_code ec;
  (void)sfs::status(request.settings_path_, ec);
  if (ec || !sfs::exists(request.settings_path_, ec)) {
    delete_claude_tombstones(request.data_dir_);
    return;
  }
  const formats::JsonPatch patch = tools::claude_settings::claude_tombstone_sweep_plan(names);
  live::LiveFileEdit edit;
  edit.path_ = request.settings_path_;
  edit.private_ = true;
  edit.edit_ = [patch](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    return formats::patch_json_text(patch, file, current);
  };
  mode::execute_live_operation(request.data_dir_, guard, "apply", {edit}, mode::PendingTarget{},
                               [](const mode::PendingTarget&) {});
  delete_claude_tombstones(request.data_dir_);
}

void sweep_claude_tombstones_at_startup() {
  const sfs::path dir = paths::app_data_dir();
  const std::optional<TombstoneMarker> marker = read_claude_tombstones(dir);
  if (!marker) return;
  spdlog::info("[Claude] 上次留下的空值墓碑稍后删除: {}", keys_text(marker->keys_));
  const TombstoneClock clock = current_clock();
  const std::uint64_t age = marker_age_ms(*marker, clock);
  const auto delay = age >= 10000 ? std::chrono::milliseconds(0) : std::chrono::milliseconds(10000 - age);
  schedule_claude_tombstone_sweep(TombstoneSweep{sweep_generation.load(), tools::get_claude_settings_path(), dir,
                                                 marker->keys_, clock.steady_now() + delay});
}

void sweep_claude_tombstones_at_exit() {
  const sfs::path dir = paths::app_data_dir();
  const std::optional<TombstoneMarker> marker = read_claude_tombstones(dir);
  if (!marker) return;
  const TombstoneClock clock = current_clock();
  const std::uint64_t age = marker_age_ms(*marker, clock);
  if (age < exit_min_age_ms) clock.sleep_until(clock.steady_now() + std::chrono::milliseconds(exit_min_age_ms - age));
  try {
    sweep_claude_tombstones(TombstoneSweep{std::nullopt, tools::get_claude_settings_path(), dir, marker->keys_,
                                           clock.steady_now()});
    spdlog::info("[Claude] 退出前删掉了切换留下的空值");
  } catch (const std::exception& e) {
    spdlog::warn("[Claude] 退出前删除切换留下的空值失败，下次启动时再删: {}", e.what());
  }
}

}  // namespace vellmar::services::direct
