#include "live/first_write_backup.h"

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/hashing.h"

namespace vellmar::live {

namespace sfs = std::filesystem;

sfs::path live_first_write_backup_dir(const sfs::path& app_data_dir) {
  return app_data_dir / "backups" / "live-first-write";
}

namespace {
// The last component as the platform names it: trailing "/" and "/." do not count; none for "", "/", "."
// and "..".
std::string final_component(std::string_view text) {
  for (;;) {
    if (text.size() > 1 && text.back() == '/') {
      text.remove_suffix(1);
    } else if (text.size() > 2 && text.substr(text.size() - 2) == "/.") {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  auto slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "file";
  return std::string(last);
}
}  // namespace

std::string first_write_backup_name(const sfs::path& live_path) {
  std::string text = path_display(live_path);
  return hashing::sha256_hex(text).substr(0, 12) + "-" + final_component(text);
}

void backup_live_first_write(const sfs::path& app_data_dir, const sfs::path& live_path,
                             std::optional<std::string_view> bytes) {
  sfs::path dir = live_first_write_backup_dir(app_data_dir);
  std::string name = first_write_backup_name(live_path);
  sfs::path marker = dir / (name + ".source");
  std::error_code ec;
  sfs::file_status st = sfs::status(marker, ec);
  if (!ec && sfs::exists(st)) return;

  // Live files carry credentials: the backups (and the folders created for them) are the owner's only.
  if (bytes) fs::atomic_write(dir / name, *bytes, 0600);
  fs::atomic_write(marker, path_display(live_path), 0600);
}

}  // namespace vellmar::live
