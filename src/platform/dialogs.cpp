#include "platform/dialogs.h"

namespace vellmar::platform {

void ScriptedDialogs::push_retry_exit(RetryExit answer) {
  std::lock_guard lock(mutex_);
  retry_exit_.push_back(answer);
}

void ScriptedDialogs::push_path(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(answer));
}

std::vector<std::string> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

RetryExit ScriptedDialogs::ask_retry_exit(const std::string& title, const std::string&) {
  std::lock_guard lock(mutex_);
  asked_.push_back("retry_exit: " + title);
  if (retry_exit_.empty()) return RetryExit::Exit;
  RetryExit a = retry_exit_.front();
  retry_exit_.pop_front();
  return a;
}

std::optional<std::filesystem::path> ScriptedDialogs::next_path(std::string question) {
  std::lock_guard lock(mutex_);
  asked_.push_back(std::move(question));
  if (paths_.empty()) return std::nullopt;
  auto a = std::move(paths_.front());
  paths_.pop_front();
  return a;
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_directory(const std::optional<std::filesystem::path>&) {
  return next_path("pick_directory");
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const std::string& default_name,
                                                                const std::vector<FileFilter>&) {
  return next_path("save_file: " + default_name);
}

std::optional<std::filesystem::path> ScriptedDialogs::open_file(const std::vector<FileFilter>&) {
  return next_path("open_file");
}

namespace {
std::mutex dialogs_mutex;
std::shared_ptr<Dialogs> current_dialogs;
}  // namespace

Dialogs& dialogs() {
  std::lock_guard lock(dialogs_mutex);
  if (!current_dialogs) current_dialogs = std::make_shared<ScriptedDialogs>();
  return *current_dialogs;
}

void set_dialogs(std::shared_ptr<Dialogs> d) {
  std::lock_guard lock(dialogs_mutex);
  current_dialogs = std::move(d);
}

}  // namespace vellmar::platform
