#include "tools/pi/pi_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/text.h"
#include "formats/json_patch.h"
#include "tools/pi/pi_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view kPiModelsLabel = "Pi models";
// The catalogue holds API keys: a new file is private to its owner.
constexpr mode_t kPiModelsFileMode = 0600;

std::error_code pi_errno_code(int err) { return std::error_code(err, std::generic_category()); }

// Whether a failed stat or open says only that the file is not there.
bool pi_is_missing_errno(int err) { return err == ENOENT || err == ENOTDIR; }

AppError pi_too_large(std::string_view label, const sfs::path& path) {
  return AppError::invalid_input(fmt::format("{} file exceeds the 1 MiB limit: {}", label, path_display(path)));
}

// Reads an open descriptor up to one byte past the limit; closes it.
std::string pi_read_fd_limited(int fd, const sfs::path& path, std::string_view label) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw AppError::io(path, pi_errno_code(err));
  }
  if (static_cast<std::uint64_t>(st.st_size) > PI_MAX_FILE_BYTES) {
    ::close(fd);
    throw pi_too_large(label, path);
  }
  std::string out;
  std::array<char, 65536> buf{};
  while (out.size() <= PI_MAX_FILE_BYTES) {
    std::size_t want = std::min(buf.size(), PI_MAX_FILE_BYTES + 1 - out.size());
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw AppError::io(path, pi_errno_code(err));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > PI_MAX_FILE_BYTES) throw pi_too_large(label, path);
  return out;
}

// The file's bytes, none when it does not exist; any other failure is Io.
std::optional<std::string> read_pi_file_if_exists(const sfs::path& path, std::string_view label) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (pi_is_missing_errno(err)) return std::nullopt;
    throw AppError::io(path, pi_errno_code(err));
  }
  return pi_read_fd_limited(fd, path, label);
}

std::string pi_utf8_error_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = text::utf8_sequence_length(bytes, i);
    if (n == 0) return fmt::format("invalid UTF-8 sequence at byte {}", i);
    i += n;
  }
  return "invalid UTF-8";
}

std::string pi_current_fingerprint(const sfs::path& path) {
  std::optional<std::string> bytes = read_pi_file_if_exists(path, kPiModelsLabel);
  return bytes ? hashing::sha256_hex(*bytes) : std::string(PI_MISSING_FINGERPRINT);
}

bool pi_entries_equal(const json::value& a, const json::value& b) { return formats::json_values_equal(a, b); }

// Removes a member without disturbing the order of the others (boost's own erase moves the last member
// into the gap).
void pi_erase_in_order(json::object& object, std::string_view key) {
  json::object kept(object.storage());
  kept.reserve(object.size());
  for (const auto& member : object)
    if (member.key() != key) kept.emplace(member.key(), member.value());
  object = std::move(kept);
}

// The frame of the editing operations: lock, read with the fingerprint, hand the document and its
// providers to `decide`, which answers whether it changed them; write with the check when it did.
template <typename Decide>
void edit_pi_models(const sfs::path& path, Decide&& decide) {
  live::with_file_ops_lock(pi_models_lock(), [&] {
    PiModelsFile read = read_pi_models_with_fingerprint(path);
    json::value document = read.value;
    json::object& providers = pi_providers_object_mut(document, path);
    if (decide(providers)) write_pi_models_checked(path, read, document);
  });
}

template <typename Fn>
auto read_pi_providers(const sfs::path& path, Fn&& fn) {
  return live::with_file_ops_lock(pi_models_lock(), [&] {
    json::object providers = pi_parse_models(read_pi_models(path), path);
    return fn(providers);
  });
}

}  // namespace

live::FileOpsLock& pi_models_lock() {
  static live::FileOpsLock lock;
  return lock;
}

sfs::path get_pi_models_path() { return get_pi_agent_dir() / "models.json"; }

std::string read_pi_file_limited(const sfs::path& path, std::string_view label) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io(path, pi_errno_code(errno));
  return pi_read_fd_limited(fd, path, label);
}

json::value parse_pi_json_file(const sfs::path& path, std::string_view label, std::string_view bytes) {
  if (!text::is_valid_utf8(bytes))
    throw AppError::config(fmt::format("{} file must be UTF-8 ({}): {}", label, path_display(path), pi_utf8_error_text(bytes)));
  try {
    return formats::json5_parse(bytes);
  } catch (const formats::Json5Error& e) {
    throw AppError::config(
        fmt::format("{} file is not valid JSON/JSONC ({}): {}", label, path_display(path), e.display()));
  }
}

PiModelsFile read_pi_models_with_fingerprint(const sfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (pi_is_missing_errno(err)) return PiModelsFile{json::object(), std::nullopt, std::string(PI_MISSING_FINGERPRINT)};
    throw AppError::io(path, pi_errno_code(err));
  }
  std::string bytes = read_pi_file_limited(path, kPiModelsLabel);
  PiModelsFile out;
  out.fingerprint = hashing::sha256_hex(bytes);
  out.value = parse_pi_json_file(path, kPiModelsLabel, bytes);
  // The tree of the same text, for an edit that keeps the user's layout.
  formats::Json5Parsed parsed = formats::json5_read(bytes);
  formats::JsoncDocument doc;
  doc.text = std::move(bytes);
  doc.tree = std::move(parsed.tree);
  doc.read_value = parsed.value;
  doc.current = std::move(parsed.value);
  out.source = std::move(doc);
  return out;
}

json::value read_pi_models(const sfs::path& path) { return read_pi_models_with_fingerprint(path).value; }

json::object& pi_providers_object_mut(json::value& document, const sfs::path& path) {
  if (!document.is_object())
    throw AppError::config(fmt::format("Pi models root must be an object: {}", path_display(path)));
  json::object& root = document.get_object();
  if (!root.contains("providers")) root["providers"] = json::object();
  json::value& providers = root["providers"];
  if (!providers.is_object())
    throw AppError::config(fmt::format("Pi models 'providers' must be an object: {}", path_display(path)));
  return providers.get_object();
}

json::object pi_parse_models(const json::value& document, const sfs::path& path) {
  if (!document.is_object())
    throw AppError::config(fmt::format("Pi models root must be an object: {}", path_display(path)));
  const json::value* providers = document.get_object().if_contains("providers");
  if (!providers) return json::object();
  if (!providers->is_object())
    throw AppError::config(fmt::format("Pi models 'providers' must be an object: {}", path_display(path)));
  return providers->get_object();
}

void write_pi_models_checked(const sfs::path& path, const PiModelsFile& read, const json::value& document) {
  std::string bytes;
  if (read.source) {
    formats::JsoncDocument doc = *read.source;
    formats::jsonc_set_value(doc, document);
    bytes = formats::serialize_jsonc_checked(doc);
  } else {
    bytes = json::to_pretty(document, true);
  }
  if (!path.has_parent_path() || path.parent_path().empty())
    throw AppError::config(fmt::format("Pi models path has no parent directory: {}", path_display(path)));
  std::error_code ec;
  sfs::create_directories(path.parent_path(), ec);
  if (ec) throw AppError::io(path.parent_path(), ec);
  if (pi_current_fingerprint(path) != read.fingerprint)
    throw AppError::conflict(fmt::format("Pi models.json changed outside ZQ Varnel: {}", path_display(path)));
  fs::atomic_write(path, bytes, kPiModelsFileMode);
}

void validate_pi_provider_entry(std::string_view key, const json::value& entry) {
  if (text::trim(key).empty()) throw AppError::invalid_input("Pi provider key cannot be empty");
  if (!entry.is_object()) throw AppError::invalid_input("Pi provider configuration must be an object");
}

json::object load_pi_state() { return load_pi_state(get_pi_models_path()); }

json::object load_pi_state(const sfs::path& path) {
  return read_pi_providers(path, [](json::object& providers) { return std::move(providers); });
}

bool pi_add_provider(std::string_view key, const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  return pi_add_provider(get_pi_models_path(), key, entry);
}

bool pi_add_provider(const sfs::path& path, std::string_view key, const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  bool written = false;
  edit_pi_models(path, [&](json::object& providers) {
    if (const json::value* stored = providers.if_contains(key)) {
      if (pi_entries_equal(*stored, entry)) return false;
      throw AppError::invalid_input(fmt::format("Pi provider key '{}' already exists in models.json", key));
    }
    providers.emplace(key, entry);
    written = true;
    return true;
  });
  return written;
}

bool pi_has_provider(std::string_view key) { return pi_has_provider(get_pi_models_path(), key); }

bool pi_has_provider(const sfs::path& path, std::string_view key) {
  return read_pi_providers(path, [&](json::object& providers) { return providers.contains(key); });
}

std::optional<json::value> pi_get_provider(std::string_view key) { return pi_get_provider(get_pi_models_path(), key); }

std::optional<json::value> pi_get_provider(const sfs::path& path, std::string_view key) {
  return read_pi_providers(path, [&](json::object& providers) -> std::optional<json::value> {
    if (const json::value* stored = providers.if_contains(key)) return *stored;
    return std::nullopt;
  });
}

std::optional<json::value> pi_update_provider(std::string_view key, const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  return pi_update_provider(get_pi_models_path(), key, entry);
}

std::optional<json::value> pi_update_provider(const sfs::path& path, std::string_view key, const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  std::optional<json::value> previous;
  edit_pi_models(path, [&](json::object& providers) {
    json::value* stored = providers.if_contains(key);
    if (!stored) return false;
    previous = *stored;
    if (pi_entries_equal(*stored, entry)) return false;
    *stored = entry;
    return true;
  });
  return previous;
}

void pi_replace_provider_if_unchanged(std::string_view key, const json::value& expected, const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  pi_replace_provider_if_unchanged(get_pi_models_path(), key, expected, entry);
}

void pi_replace_provider_if_unchanged(const sfs::path& path, std::string_view key, const json::value& expected,
                                      const json::value& entry) {
  validate_pi_provider_entry(key, entry);
  edit_pi_models(path, [&](json::object& providers) {
    json::value* stored = providers.if_contains(key);
    if (!stored) throw AppError::conflict(fmt::format("Pi provider '{}' is no longer present in models.json", key));
    if (!pi_entries_equal(*stored, expected))
      throw AppError::conflict(fmt::format("Pi provider '{}' changed outside ZQ Varnel", key));
    if (pi_entries_equal(*stored, entry)) return false;
    *stored = entry;
    return true;
  });
}

std::optional<json::value> pi_remove_provider(std::string_view key, const json::value* expected) {
  return pi_remove_provider(get_pi_models_path(), key, expected);
}

std::optional<json::value> pi_remove_provider(const sfs::path& path, std::string_view key,
                                              const json::value* expected) {
  std::optional<json::value> removed;
  edit_pi_models(path, [&](json::object& providers) {
    const json::value* stored = providers.if_contains(key);
    if (!stored) return false;
    if (expected && !pi_entries_equal(*stored, *expected))
      throw AppError::conflict(fmt::format("Pi provider '{}' changed outside ZQ Varnel", key));
    removed = *stored;
    pi_erase_in_order(providers, key);
    return true;
  });
  return removed;
}

bool pi_remove_provider_if_present(std::string_view key, const json::value* expected) {
  return pi_remove_provider(key, expected).has_value();
}

bool pi_remove_provider_if_present(const sfs::path& path, std::string_view key, const json::value* expected) {
  return pi_remove_provider(path, key, expected).has_value();
}

void pi_restore_provider(std::string_view key, const json::value& entry) {
  pi_restore_provider(get_pi_models_path(), key, entry);
}

void pi_restore_provider(const sfs::path& path, std::string_view key, const json::value& entry) {
  edit_pi_models(path, [&](json::object& providers) {
    if (const json::value* stored = providers.if_contains(key)) {
      if (pi_entries_equal(*stored, entry)) return false;
      throw AppError::conflict(
          fmt::format("cannot restore Pi provider '{}' because another value now owns the key", key));
    }
    providers.emplace(key, entry);
    return true;
  });
}

}  // namespace vellmar::tools
