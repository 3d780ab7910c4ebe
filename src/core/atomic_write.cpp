#include "core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "core/error.h"

namespace vellmar::fs {

namespace {
std::atomic<unsigned long long> temp_counter{0};
}

void atomic_write(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode) {
  namespace sfs = std::filesystem;
  std::error_code ec;
  sfs::path target = path;
  if (target.has_parent_path()) {
    sfs::create_directories(target.parent_path(), ec);
    if (ec) throw AppError::io(target.parent_path(), ec);
  }
  mode_t final_mode = mode.value_or(0644);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) final_mode = st.st_mode & 07777;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  sfs::path tmp = target;
  tmp += ".tmp." + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "." +
         std::to_string(temp_counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw AppError::io(tmp, std::error_code(errno, std::generic_category()));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw AppError::io(tmp, std::error_code(err, std::generic_category()));
    }
    off += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, final_mode);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw AppError::io(target, std::error_code(err, std::generic_category()));
  }
}

}  // namespace vellmar::fs
