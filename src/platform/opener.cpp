#include "platform/opener.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/process.h"

namespace vellmar::platform {

std::string checked_open_url(std::string_view url) {
  auto r = boost::urls::parse_uri(url);
  if (!r) throw AppError::invalid_input(fmt::format("无效的链接: {}", url));
  std::string scheme = text::to_lower_ascii(r->scheme());
  if (scheme != "http" && scheme != "https")
    throw AppError::invalid_input(fmt::format("只能打开 http 或 https 链接: {}", scheme));
  if (r->encoded_host().empty()) throw AppError::invalid_input(fmt::format("无效的链接: {}", url));
  return std::string(url);
}

void XdgOpener::open_url(std::string_view url) { spawn_detached({"xdg-open", checked_open_url(url)}); }

void XdgOpener::open_path(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) throw AppError::invalid_input(fmt::format("路径不存在: {}", path.string()));
  spawn_detached({"xdg-open", std::filesystem::absolute(path).string()});
}

void RecordingOpener::open_url(std::string_view url) {
  std::string checked = checked_open_url(url);
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(checked));
}

void RecordingOpener::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path.string());
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

namespace {
std::mutex opener_mutex;
std::shared_ptr<Opener> current_opener;
}  // namespace

Opener& opener() {
  std::lock_guard lock(opener_mutex);
  if (!current_opener) current_opener = std::make_shared<XdgOpener>();
  return *current_opener;
}

void set_opener(std::shared_ptr<Opener> o) {
  std::lock_guard lock(opener_mutex);
  current_opener = std::move(o);
}

}  // namespace vellmar::platform
