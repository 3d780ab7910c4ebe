#include "core/file_io.h"

#include "core/error.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace vellmar::fs {

namespace {
struct StdioCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, StdioCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    throw AppError::io(path, std::error_code(err, std::generic_category()));
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
    bytes.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(file.get())) {
        int err = errno != 0 ? errno : EIO;
        throw AppError::io(path, std::error_code(err, std::generic_category()));
      }
      break;
    }
  }
  return bytes;
}

void remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (err == ENOENT) return;
  throw AppError::io(path, std::error_code(err, std::generic_category()));
}

}  // namespace vellmar::fs
