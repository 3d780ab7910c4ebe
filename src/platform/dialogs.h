// Blocking dialogs: the start-up Retry/Exit question and the file pickers. Without a desktop front end
// (headless runs, tests) the answers come from a script; an exhausted script answers Exit / cancel.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::platform {

enum class RetryExit { Retry, Exit };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual RetryExit ask_retry_exit(const std::string& title, const std::string& message) = 0;
  virtual std::optional<std::filesystem::path> pick_directory(const std::optional<std::filesystem::path>& start) = 0;
  virtual std::optional<std::filesystem::path> save_file(const std::string& default_name,
                                                         const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) = 0;
};

class ScriptedDialogs : public Dialogs {
 public:
  void push_retry_exit(RetryExit answer);
  void push_path(std::optional<std::filesystem::path> answer);
  // Every question asked so far ("retry_exit: title", "pick_directory", ...).
  std::vector<std::string> asked() const;

  RetryExit ask_retry_exit(const std::string& title, const std::string& message) override;
  std::optional<std::filesystem::path> pick_directory(const std::optional<std::filesystem::path>& start) override;
  std::optional<std::filesystem::path> save_file(const std::string& default_name,
                                                 const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override;

 private:
  std::optional<std::filesystem::path> next_path(std::string question);
  mutable std::mutex mutex_;
  std::deque<RetryExit> retry_exit_;
  std::deque<std::optional<std::filesystem::path>> paths_;
  std::vector<std::string> asked_;
};

Dialogs& dialogs();
void set_dialogs(std::shared_ptr<Dialogs> d);

}  // namespace vellmar::platform
