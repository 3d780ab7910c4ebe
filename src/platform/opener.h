// Opening links and folders in the user's own programs. Links must be http or https; anything else is
// refused before a program is started, and the link is passed as one argument, never through a shell.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::platform {

// The link, checked: an absolute http/https URL with a host. Throws AppError (InvalidInput) otherwise.
std::string checked_open_url(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  virtual void open_url(std::string_view url) = 0;  // throws AppError
  virtual void open_path(const std::filesystem::path& path) = 0;
};

// `xdg-open URL` / `xdg-open PATH`.
class XdgOpener : public Opener {
 public:
  void open_url(std::string_view url) override;
  void open_path(const std::filesystem::path& path) override;
};

// Keeps what it was asked to open (tests, headless runs without a desktop).
class RecordingOpener : public Opener {
 public:
  void open_url(std::string_view url) override;
  void open_path(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

Opener& opener();
void set_opener(std::shared_ptr<Opener> opener);

}  // namespace vellmar::platform
